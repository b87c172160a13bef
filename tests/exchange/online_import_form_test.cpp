// The sales-import settings: the record read and replaced at every close, the account lists, the domain
// resolution, the port check and the password kept sealed; the dialog driven offscreen and rendered.
#include "TOnlineImportForm.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "books_file.h"
#include "books_fixture.h"
#include "common/temp_dir.h"
#include "dialogs.h"
#include "support/form_testing.h"

using namespace orvex;

namespace {

// A plain copy of one settings record. The strings are owned and the two accounts are held as
// codes, so the values stay usable after the cursor that read them is gone and compare directly
// with literals.
struct StoredSettings {
    std::string domain, ip, id, password;
    int32_t port = 0;
    int32_t asset = 0, income = 0;
};

// Gives 0 for a null reference, so a record with no account set reads as 0 instead of being
// followed through the cursor.
int32_t codeOf(dbReference<AccCat> ref) {
    if (ref.isNull()) return 0;
    dbCursor<AccCat> c;
    c.setCurrent(ref);
    return c->accCode;
}

// The reverse of codeOf: looks the account up by code and gives a null reference when no row
// matches.
dbReference<AccCat> refOf(int32_t code) {
    dbCursor<AccCat> c;
    dbQuery q;
    q = "accCode=", code;
    return c.selectByQuery(q) > 0 ? c.currentRef() : dbReference<AccCat>();
}

class OnlineImportSettingsTest : public ::testing::Test {
  protected:
    OnlineImportSettingsTest() {
        books = std::make_unique<bookgen::BooksFile>(dir / "books.orv");
        bookgen::SmallBooks small;
        // Two accounts starting with 1 and two starting with 4, so each list has a first entry to
        // default to and a second one that shows a stored choice was kept.
        small.accounts = {{1110, u"現金"}, {1120, u"銀行存款"}, {4110, u"銷貨收入"}, {4120, u"勞務收入"}};
        bookgen::writeSmallBooks(books->db(), small);
        seams.keyPath = QString::fromStdString(dir / "secret.key");
        // Stands in for the real lookup, so the dialog tests need no network. It notes every host
        // asked for, in order, and answers for one name only; any other name counts as not
        // resolving.
        seams.resolve = [this](const QString& host) -> std::optional<QString> {
            resolved << host;
            if (host == "pos.example") return QString("10.0.0.9");
            return std::nullopt;
        };
    }

    // Returns all the records, not just the first, so that a size of 1 proves a close replaced the
    // record instead of adding another.
    std::vector<StoredSettings> stored() {
        std::vector<StoredSettings> out;
        dbCursor<OnlineImport> o;
        // The loop below reads before it advances, so it must not be entered with an empty
        // selection.
        if (o.selectAll() == 0) return out;
        do {
            out.push_back({o->domain ? o->domain : "", o->ip ? o->ip : "", o->id ? o->id : "",
                           o->password ? o->password : "", o->port, codeOf(o->accCatAsset),
                           codeOf(o->accCatIncome)});
        } while (o.next() != nullptr);
        return out;
    }

    // Writes a record directly, bypassing the form. Port 9100 and income 4120 differ from the
    // first-use values 8000 and 4110, so a test can tell a loaded value from a default.
    void storeRecord(const char* domain, const char* ip, const char* password, int32_t asset) {
        OnlineImport r;
        r.domain = const_cast<char*>(domain);
        r.ip = const_cast<char*>(ip);
        r.port = 9100;
        r.id = const_cast<char*>("SHOP");
        r.password = const_cast<char*>(password);
        r.accCatAsset = refOf(asset);
        r.accCatIncome = refOf(4120);
        insertRecord(r);
        books->db().commit();
    }

    static void closeWithEsc(TOnlineImportForm& f) {
        // The script is queued first because showModal returns only once the dialog has closed;
        // the key press has to come from inside that call.
        VclForm::pushModalScript([](VclForm& shown) { pressKey(shown, Qt::Key_Escape); });
        EXPECT_EQ(f.showModal(), mrCancel);
    }

    // Builds a new form from the seams as they are at the call, so a test changes the key path
    // first and then asks for another form.
    std::unique_ptr<TOnlineImportForm> form() { return std::make_unique<TOnlineImportForm>(nullptr, books->db(), seams); }

    // Declared ahead of the books because members are destroyed in reverse order: the books file
    // goes before the folder that holds it.
    orvex::testing::TempDir dir;
    std::unique_ptr<bookgen::BooksFile> books;
    TOnlineImportForm::Seams seams;
    QStringList resolved;
    ScriptedDialogs dialogs;
};

}  // namespace

// With no record stored, the form fills in its own defaults. Esc reports mrCancel, yet the values
// are still written.
TEST_F(OnlineImportSettingsTest, FirstUseShowsTheDefaultsAndEscStoresThem) {
    auto f = form();
    EXPECT_EQ(f->ip->text(), "127.0.0.1");
    EXPECT_EQ(f->port->text(), "8000");
    EXPECT_EQ(f->asset->count(), 2);
    EXPECT_EQ(f->asset->currentText(), QString::fromUtf8("1110 現金"));
    EXPECT_EQ(f->income->currentText(), QString::fromUtf8("4110 銷貨收入"));
    EXPECT_EQ(f->windowTitle(), QString::fromUtf8("線上匯入設定"));
    VclForm::pushModalScript([](VclForm& shown) { pressKey(shown, Qt::Key_Escape); });
    EXPECT_EQ(f->showModal(), mrCancel);
    const auto s = stored();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].ip, "127.0.0.1");
    EXPECT_EQ(s[0].port, 8000);
    EXPECT_EQ(s[0].asset, 1110);
    EXPECT_EQ(s[0].income, 4110);
    EXPECT_EQ(s[0].password, "");
}

TEST_F(OnlineImportSettingsTest, StoredValuesComeBackAndAParentAccountFallsToTheFirstLeaf) {
    struct Case {
        const char* name;
        const char* domain;
        int32_t asset;
        QString ip;
        QString assetText;
    };
    const std::vector<Case> cases = {
        {"domain resolving anew", "pos.example", 1120, "10.0.0.9", "1120 銀行存款"},
        {"domain not resolving", "no-such-host.invalid", 1120, "192.168.1.5", "1120 銀行存款"},
        {"no domain", "", 1120, "192.168.1.5", "1120 銀行存款"},
        {"asset now a parent", "", 1000, "192.168.1.5", "1110 現金"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The close in the previous case left a record behind. It is removed so that each case
            // starts with only its own.
            dbCursor<OnlineImport> o(dbCursorWritable);
            o.selectAll();
            o.removeSelected();
        }
        storeRecord(c.domain, "192.168.1.5", "", c.asset);
        auto f = form();
        EXPECT_EQ(f->domain->text(), c.domain);
        EXPECT_EQ(f->ip->text(), c.ip);
        EXPECT_EQ(f->port->text(), "9100");
        EXPECT_EQ(f->asset->currentText(), QString::fromUtf8(c.assetText.toUtf8()));
        EXPECT_EQ(f->income->currentText(), QString::fromUtf8("4120 勞務收入"));
        closeWithEsc(*f);
        f.reset();
        const auto s = stored();
        ASSERT_EQ(s.size(), 1u);
        // The address found by the lookup is also written back at the close, not merely shown.
        EXPECT_EQ(QString::fromStdString(s[0].ip), c.ip);
    }
    // The real resolver: "localhost" has an IPv4 address; an .invalid name has none.
    EXPECT_EQ(resolveIPv4("localhost"), QString("127.0.0.1"));
    EXPECT_EQ(resolveIPv4("no-such-host.invalid"), std::nullopt);
}

TEST_F(OnlineImportSettingsTest, APortOutsideItsRangeKeepsTheDialogOpen) {
    // Below the range, above it, empty, and not a number. The correction to 65535 then shows that
    // the upper bound itself is accepted.
    for (const char* bad : {"0", "70000", "", "80a"}) {
        SCOPED_TRACE(bad);
        // The recorder is shared by all passes of the loop, so it is emptied for the count below
        // to cover one case.
        dialogs.calls.clear();
        auto f = form();
        VclForm::pushModalScript([&](VclForm& shown) {
            auto& d = static_cast<TOnlineImportForm&>(shown);
            d.port->setText(bad);
            pressKey(d, Qt::Key_F4);
            // The first F4 is refused: the dialog stays up with the focus on the port. Only the
            // second F4, after the correction, ends showModal with mrOk.
            EXPECT_TRUE(d.isVisible());
            EXPECT_EQ(QApplication::focusWidget(), d.port);
            d.port->setText("65535");
            pressKey(d, Qt::Key_F4);
        });
        EXPECT_EQ(f->showModal(), mrOk);
        ASSERT_EQ(dialogs.calls.size(), 1u);
        EXPECT_EQ(dialogs.calls[0].message, QString::fromUtf8("Port 值必須是 1 到 65535."));
        const auto s = stored();
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0].port, 65535);
    }
}

TEST_F(OnlineImportSettingsTest, ThePasswordIsStoredSealedAndShownMasked) {
    {
        auto f = form();
        VclForm::pushModalScript([](VclForm& shown) {
            auto& d = static_cast<TOnlineImportForm&>(shown);
            // The upper-case edits fold ASCII letters only.
            d.id->setFocus();
            QTest::keyClicks(d.id, "shop1");
            d.password->setFocus();
            QTest::keyClicks(d.password, "zq7xk9pw");
            pressKey(d, Qt::Key_F4);
        });
        EXPECT_EQ(f->showModal(), mrOk);
        EXPECT_EQ(f->id->text(), "SHOP1");
        EXPECT_EQ(f->password->echoMode(), QLineEdit::Password);
        EXPECT_EQ(f->importSettings().password, "ZQ7XK9PW");
    }
    auto s = stored();
    ASSERT_EQ(s.size(), 1u);
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // the text begins with the prefix.
    EXPECT_EQ(s[0].password.rfind("sb1$", 0), 0u);
    // The books are closed while the raw file is searched for the clear password, and must be
    // reopened before another form can read the record.
    books->close();
    EXPECT_FALSE(fileBytes(QString::fromStdString(books->path())).contains("ZQ7XK9PW"));
    books->reopen();
    EXPECT_EQ(form()->password->text(), "ZQ7XK9PW");

    // Under another key file the sealed value does not open: the field shows empty.
    seams.keyPath = QString::fromStdString(dir / "other.key");
    EXPECT_EQ(form()->password->text(), "");
}

// A stored password without the sb1$ prefix is taken as it stands. Closing, even with Esc,
// rewrites it sealed, and the next form opens it to the same text.
TEST_F(OnlineImportSettingsTest, ALegacyClearPasswordIsReadAndSealedAtTheNextClose) {
    storeRecord("", "127.0.0.1", "OLDPASS1", 1110);
    auto f = form();
    EXPECT_EQ(f->password->text(), "OLDPASS1");
    closeWithEsc(*f);
    f.reset();
    const auto s = stored();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].password.rfind("sb1$", 0), 0u);
    EXPECT_EQ(form()->password->text(), "OLDPASS1");
}

TEST_F(OnlineImportSettingsTest, EnterInTheDomainResolvesAndTheFormRenders) {
    auto f = form();
    f->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.get()));
    f->domain->setFocus();
    QTest::keyClicks(f->domain, "pos.example");
    QTest::keyClick(f->domain, Qt::Key_Return);
    EXPECT_EQ(f->ip->text(), "10.0.0.9");
    EXPECT_EQ(QApplication::focusWidget(), f->ip);
    EXPECT_EQ(f->ip->selectedText(), "10.0.0.9");
    // An unknown name leaves the address.
    f->domain->setText("nowhere.invalid");
    // The earlier Return moved the focus to the address, so it is put back before the key is sent
    // again.
    f->domain->setFocus();
    QTest::keyClick(f->domain, Qt::Key_Return);
    EXPECT_EQ(f->ip->text(), "10.0.0.9");
    // One lookup for each Return, in order; typing or setting the domain text asks for none.
    EXPECT_EQ(resolved, (QStringList{"pos.example", "nowhere.invalid"}));
    f->password->setText("SECRET");
    EXPECT_TRUE(cutCaptions(*f).isEmpty()) << cutCaptions(*f).join(", ").toStdString();
    EXPECT_TRUE(renderToPng(*f, testOutputFolder("exchange") + "/TOnlineImportForm.png"));
    f->hide();
}

// The note above the fields keeps its box and never ends a line between "匯入" and what is brought in.
TEST_F(OnlineImportSettingsTest, TheNoteKeepsItsWordsTogether) {
    auto f = form();
    f->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.get()));
    auto* note = f->findChild<QLabel*>("Label8");
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->geometry(), QRect(20, 10, 475, 44));
    EXPECT_FALSE(note->alignment() & Qt::AlignHCenter);
    // Wraps the text with the label's own font and inner width, so the lines checked follow the
    // label as laid out.
    const QStringList lines = wrappedLines(note->text(), note->font(), note->contentsRect().width());
    EXPECT_LE(lines.size() * note->fontMetrics().height(), note->contentsRect().height());
    // The last line is left out, since nothing follows it to be separated from; a note of one line
    // passes without a check.
    for (int i = 0; i + 1 < lines.size(); i++)
        EXPECT_FALSE(lines[i].trimmed().endsWith(QString::fromUtf8("匯入"))) << lines.join("|").toStdString();
}
