// The base form: language workbooks created, read by python3-xlrd, translated, extended, kept when
// unreadable; the label rule; captions translated before the derived constructor; the handler guard.
#include "dialogs.h"
#include "support/form_testing.h"
#include "orvex.h"
#include "stringgrid.h"
#include "xlsfile.h"
#include "TSForm.h"
#include "amount.h"
#include "datetime.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// One component of every translated class, and a few of classes that get no row.
struct ComponentSpec {
    // The class name given at registration, expected in column A of the workbook; it also decides
    // which widget testLayout builds.
    const char* cls;
    // The object name, expected in column B and used to find the control again.
    const char* name;
    // The design caption, expected in column C and, until someone translates it, in column D.
    const char* text;
};

// The order here is the row order of a new workbook: testLayout registers the components in this
// sequence and expectedFirstWorkbook lists them the same way. A component with an empty caption,
// such as sPanel1, still has its row.
const ComponentSpec kComponents[] = {
    {"TsLabel", "sLabel1", "帳戶"},          {"TTntLabel", "TntLabel1", "名稱"},
    {"TTntMenuItem", "menuItem1", "檔案"},   {"TsLabelFX", "sLabelFX1", "效果"},
    {"TsBitBtn", "sBitBtn1", "儲存 F4"},     {"TsSpeedButton", "sSpeedButton1", "快"},
    {"TXiButton", "XiButton1", "確定"},      {"TButton", "Button1", "按鈕"},
    {"TsGroupBox", "sGroupBox1", "群組"},    {"TsCheckBox", "sCheckBox1", "勾選"},
    {"TsRadioButton", "sRadioButton1", "選一"}, {"TsMemo", "sMemo1", "第一行\n第二行"},
    {"TsTitleBar", "sTitleBar1", "標題"},    {"TLabel", "Label1", "左標籤"},
    {"TsStickyLabel", "sStickyLabel1", "黏"}, {"TBitBtn", "BitBtn1", "位元"},
    {"TTabSheet", "TabSheet1", "頁一"},      {"TsTabSheet", "sTabSheet1", "頁二"},
    {"TGroupBox", "GroupBox1", "框"},        {"TCheckBox", "CheckBox1", "核取"},
    {"TPanel", "Panel1", "面板"},            {"TsPanel", "sPanel1", ""},
    {"TRadioButton", "RadioButton1", "圓"},  {"TRadioGroup", "RadioGroup1", "選項"},
    {"TMemo", "Memo1", "備忘"},              {"TsButton", "sButton1", "查詢"},
    {"TMenuItem", "MenuItem1", "插入新行"},
};

// Handed to the TSForm constructor as the layout function, so the controls exist before the body
// of TTestForm's constructor runs. The branches match on the end of the class name, which makes
// their order matter.
void testLayout(TSForm& f) {
    f.setCaption("測試表單");
    f.resize(700, 500);
    auto* menu = new QMenu(&f);
    // The page control is registered under a class that gets no row; its pages have rows of their
    // own.
    auto* tabs = makeComponent<QTabWidget>(f, &f, "PageControl1", "TsPageControl");
    tabs->setGeometry(400, 300, 250, 150);
    for (const auto& c : kComponents) {
        const QString cls = c.cls;
        QObject* o = nullptr;
        if (cls.endsWith("Label") || cls == "TsLabelFX" || cls == "TsStickyLabel") {
            auto* l = makeComponent<QLabel>(f, &f, c.name, c.cls);
            // The labels share one starting rectangle. The width may change with the caption; the
            // test of growth to the left compares the edges afterwards.
            l->setGeometry(200, 20, 80, 20);
            o = l;
        } else if (cls.endsWith("MenuItem")) {
            // A QAction is no widget, so its name and registration are set by hand instead of
            // through makeComponent.
            auto* a = new QAction(menu);
            a->setObjectName(c.name);
            f.registerComponent(a, c.cls);
            menu->addAction(a);
            o = a;
        } else if (cls == "TsSpeedButton") {
            // This must come before the next branch, which would also take "TsSpeedButton" for its
            // ending and build a Button.
            o = makeComponent<QToolButton>(f, &f, c.name, c.cls);
        } else if (cls.endsWith("Btn") || (cls.endsWith("Button") && !cls.contains("Radio"))) {
            // Names containing "Radio" are kept out here because "TRadioButton" also ends in
            // "Button"; they fall through to the QRadioButton branch.
            o = makeComponent<Button>(f, &f, c.name, c.cls);
        } else if (cls.endsWith("GroupBox") || cls == "TRadioGroup") {
            o = makeComponent<QGroupBox>(f, &f, c.name, c.cls);
        } else if (cls.endsWith("CheckBox")) {
            o = makeComponent<QCheckBox>(f, &f, c.name, c.cls);
        } else if (cls.endsWith("RadioButton")) {
            o = makeComponent<QRadioButton>(f, &f, c.name, c.cls);
        } else if (cls.endsWith("Memo")) {
            o = makeComponent<QPlainTextEdit>(f, &f, c.name, c.cls);
        } else if (cls == "TsTitleBar") {
            auto* bar = makeComponent<TitleBar>(f, &f, c.name, c.cls);
            // The first item is the bar's caption and is filled in below. The second has no row,
            // and the translation test expects it unchanged.
            bar->setItems({"", "第二項"});
            o = bar;
        } else if (cls.endsWith("TabSheet")) {
            auto* page = new QWidget;
            page->setObjectName(c.name);
            // The page must be in the tab widget before its caption is set, since a page's caption
            // is shown as the text of its tab.
            tabs->addTab(page, "");
            f.registerComponent(page, c.cls);
            o = page;
        } else if (cls.endsWith("Panel")) {
            o = makeComponent<Panel>(f, &f, c.name, c.cls);
        }
        // Catches a class added to the table without a branch that builds it.
        ASSERT_NE(o, nullptr) << c.cls;
        setCaptionOf(o, c.text);
    }
    // Labels for the alignment rule, and components that get no row.
    auto* centred = makeComponent<QLabel>(f, &f, "Label2", "TLabel");
    centred->setAlignment(Qt::AlignCenter);
    auto* fixed = makeComponent<QLabel>(f, &f, "Label3", "TsLabel");
    // With auto-size off the label must keep its left alignment, yet it still gets a row like
    // other TsLabel components.
    setLabelAutoSize(fixed, false);
    setCaptionOf(fixed, "固定");
    makeComponent<QLineEdit>(f, &f, "edit1", "TsEdit");
    makeComponent<StringGrid>(f, &f, "grid", "TTntStringGrid");
    auto* sub = makeComponent<QLabel>(f, &f, "subLabel", "TsLabelEx");  // a class of its own: no row
    sub->setText("sub");
}

// A form whose constructor records what it finds on entry. The base constructor has by then built
// the layout and applied the workbook, so the two recorded fields show whether translation came
// before derived code ran.
class TTestForm : public TSForm {
public:
    explicit TTestForm(QWidget* owner = nullptr) : TSForm(owner, "TTestForm", "TestForm", testLayout) {
        labelSeenByConstructor = control<QLabel>("sLabel1")->text();
        captionSeenByConstructor = caption();
        // These two calls register the messages "1" and "EXPORT", in this order, for each form a
        // test opens. With a language folder set they become the STRING rows after the components.
        translateText("1", "第一訊息");
        translateText("EXPORT", "匯出");
    }
    QString labelSeenByConstructor;
    QString captionSeenByConstructor;
};

QStringList row(const QString& a, const QString& b, const QString& c, const QString& d) { return {a, b, c, d}; }

// The workbook a first use should write: header, form row, components in registration order, then
// messages. Columns C and D are equal because nothing has been translated yet.
std::vector<QStringList> expectedFirstWorkbook() {
    std::vector<QStringList> rows{row("Component", "Name", "Caption", "Unicode Caption"),
                                  row("Form", "TTestForm", "測試表單", "測試表單")};
    for (const auto& c : kComponents) rows.push_back(row(c.cls, c.name, c.text, c.text));
    // testLayout creates these two after its loop, so they follow the table's components.
    rows.push_back(row("TLabel", "Label2", "", ""));
    rows.push_back(row("TsLabel", "Label3", "固定", "固定"));
    rows.push_back(row("STRING", "1", "第一訊息", "第一訊息"));
    rows.push_back(row("STRING", "EXPORT", "匯出", "匯出"));
    return rows;
}

// Compares the name in column B and ignores the class, so a message row named like a component
// matches too. The first match is returned, or -1 when there is none.
int rowOf(const std::vector<QStringList>& rows, const QString& name) {
    for (size_t r = 0; r < rows.size(); ++r)
        if (rows[r].size() > 1 && rows[r][1] == name) return static_cast<int>(r);
    return -1;
}

TEST(TSForm, FirstUseCreatesTheWorkbookThatXlrdReads) {
    LangFolderScope lang;
    // Shows that the folder is missing at the start, so the form itself has to create it.
    ASSERT_FALSE(QFileInfo::exists(lang.lang()));
    { TTestForm form; }
    ASSERT_TRUE(QFileInfo::exists(lang.workbook("TTestForm")));
    // The exact listing also catches a stray file left beside the workbook.
    EXPECT_EQ(QDir(lang.lang()).entryList(QDir::Files), QStringList{"TTestForm.xls"});  // no temporary left
    const auto rows = xlrdRows(lang.workbook("TTestForm"));
    const auto expected = expectedFirstWorkbook();
    // The sizes must agree before the loop indexes both lists by the same r.
    ASSERT_EQ(rows.size(), expected.size());
    for (size_t r = 0; r < rows.size(); ++r) EXPECT_EQ(rows[r], expected[r]) << "row " << r;
}

// A process that ends without unwinding writes the workbooks of the forms still open.
TEST(TSForm, OpenFormsWriteTheirWorkbooksOnRequest) {
    LangFolderScope lang;
    TTestForm form;
    // Construction alone writes nothing; in the other tests the workbook appears when the form is
    // destroyed.
    EXPECT_FALSE(QFileInfo::exists(lang.workbook("TTestForm")));
    TSForm::writeOpenWorkbooks();
    ASSERT_TRUE(QFileInfo::exists(lang.workbook("TTestForm")));
    const auto rows = xlrdRows(lang.workbook("TTestForm"));
    const auto expected = expectedFirstWorkbook();
    ASSERT_EQ(rows.size(), expected.size());
    for (size_t r = 0; r < rows.size(); ++r) EXPECT_EQ(rows[r], expected[r]) << "row " << r;
}

// The first form creates the workbook, Python edits column D, and the second form must show the
// edits without touching the file.
TEST(TSForm, TranslationAppliedAtNextOpeningAndFileLeftAsItIs) {
    LangFolderScope lang;
    { TTestForm form; }
    const QString path = lang.workbook("TTestForm");
    auto rows = xlrdRows(path);
    // Row 1 is the form's own row, directly below the header. The other rows are looked up by
    // name, so this list survives changes to the component table.
    xlwtSetColumnD(path, {{1, "Test form"},
                          {rowOf(rows, "sLabel1"), "Account"},
                          {rowOf(rows, "Button1"), "按鈕😀€"},   // 8-bit control: Big5 has the euro, not the emoji
                          {rowOf(rows, "sCheckBox1"), "核取😀"},  // wide control keeps it
                          {rowOf(rows, "TabSheet1"), "Page one"},
                          {rowOf(rows, "sTitleBar1"), "Title"},
                          {rowOf(rows, "sMemo1"), "line 1\nline 2"},
                          {rowOf(rows, "menuItem1"), "File"},
                          {rowOf(rows, "1"), "first message"},
                          {rowOf(rows, "EXPORT"), ""}});
    // Taken after the Python edit, because it is that file which the second form must leave alone.
    const QByteArray before = fileBytes(path);
    {
        TTestForm form;
        EXPECT_EQ(form.caption(), "Test form");
        EXPECT_EQ(form.control<QLabel>("sLabel1")->text(), "Account");
        // Seen from inside the constructor: the translated text, not the design text, is already
        // in place.
        EXPECT_EQ(form.labelSeenByConstructor, "Account");
        EXPECT_EQ(form.captionSeenByConstructor, "Test form");
        EXPECT_EQ(form.control<Button>("Button1")->text(), "按鈕?€");
        EXPECT_EQ(form.control<QCheckBox>("sCheckBox1")->text(), "核取😀");
        auto* tabs = form.control<QTabWidget>("PageControl1");
        EXPECT_EQ(tabs->tabText(0), "Page one");
        // Translation replaces the first item alone.
        EXPECT_EQ(form.control<TitleBar>("sTitleBar1")->items(), (QStringList{"Title", "第二項"}));
        EXPECT_EQ(form.control<QPlainTextEdit>("sMemo1")->toPlainText(), "line 1\nline 2");
        EXPECT_EQ(form.control<QAction>("menuItem1")->text(), "File");
        // A different default is passed on purpose: the translation in the workbook wins over
        // whatever the caller supplies.
        EXPECT_EQ(form.translateText("1", "另一個預設"), "first message");
        EXPECT_EQ(form.translateText("EXPORT", "匯出"), "");  // an empty translation empties the text
        EXPECT_EQ(form.control<QLabel>("TntLabel1")->text(), "名稱");  // untouched rows keep the design
        // The table in use holds what the 8-bit control really shows.
        const LangTable& t = form.languageTable();
        EXPECT_EQ(t[rowOf(rows, "Button1")][3], "按鈕?€");
        // Column C keeps the design text; the value read back from the control goes into column D
        // alone.
        EXPECT_EQ(t[rowOf(rows, "Button1")][2], "按鈕");
    }
    // The table in memory now differs from the file in the Button1 row ("?" in place of the
    // emoji), yet the row count is unchanged, so nothing is rewritten.
    EXPECT_EQ(fileBytes(path), before);
}

// One new key makes the table a row longer than the file, so the form rewrites the workbook on
// closing. The rewrite must carry over the translations made in between.
TEST(TSForm, NewKeyAddsARowAndKeepsTranslations) {
    LangFolderScope lang;
    { TTestForm form; }
    const QString path = lang.workbook("TTestForm");
    auto rows = xlrdRows(path);
    xlwtSetColumnD(path, {{rowOf(rows, "sLabel1"), "Account"}, {rowOf(rows, "1"), "first message"}});
    {
        TTestForm form;
        // An unknown key returns its default and takes a row with that text in columns C and D.
        EXPECT_EQ(form.translateText("NEW", "新的訊息"), "新的訊息");
        EXPECT_EQ(form.translateText("NEW", "別的"), "新的訊息");  // the first registration fixes it
    }
    const auto after = xlrdRows(path);
    ASSERT_EQ(after.size(), rows.size() + 1);
    // The new message goes to the end, leaving the earlier rows in their order.
    EXPECT_EQ(after.back(), row("STRING", "NEW", "新的訊息", "新的訊息"));
    EXPECT_EQ(after[rowOf(after, "sLabel1")], row("TsLabel", "sLabel1", "帳戶", "Account"));
    EXPECT_EQ(after[rowOf(after, "1")], row("STRING", "1", "第一訊息", "first message"));
}

TEST(TSForm, RowsOfAnEditedWorkbookAreReadAsTheyStand) {
    LangFolderScope lang;
    // A translator's workbook: rows reordered, an unknown row, a duplicated key, columns after D,
    // a message key named like a component, numbers as keys.
    XlsSheet sheet;
    // The form row stands fifth here, and the message row "sLabel1" comes before the component row
    // of the same name. Both orders matter to the checks below.
    const std::vector<std::vector<std::u16string>> cells = {
        {u"Component", u"Name", u"Caption", u"Unicode Caption", u"Notes"},
        {u"STRING", u"1", u"第一訊息", u"one", u"extra"},
        {u"STRING", u"1", u"第一訊息", u"second one"},
        {u"TsLabel", u"gone", u"舊", u"old"},
        {u"Form", u"TTestForm", u"測試表單", u"Form!"},
        {u"STRING", u"sLabel1", u"", u"label from a message row"},
        {u"TsLabel", u"sLabel1", u"帳戶", u"label row"},
    };
    for (size_t r = 0; r < cells.size(); ++r)
        for (size_t c = 0; c < cells[r].size(); ++c) sheet.setText(int(r), int(c), cells[r][c]);
    QDir().mkpath(lang.lang());
    // writeXls returns an error text, and an empty one means success.
    ASSERT_EQ(writeXls(lang.workbook("TTestForm").toStdString(), sheet), "");
    {
        TTestForm form;
        EXPECT_EQ(form.caption(), "Form!");
        EXPECT_EQ(form.control<QLabel>("sLabel1")->text(), "label from a message row");  // first match wins
        // Key "1" occurs twice with "one" first, so the later "second one" is not used for the
        // lookup.
        EXPECT_EQ(form.translateText("1", "x"), "one");
    }
    // Rewritten (row count differs): the table in use, columns after D dropped, unknown rows not kept.
    const auto rows = xlrdRows(lang.workbook("TTestForm"));
    // No component of the form is called "gone", so its row is not written back.
    EXPECT_EQ(rowOf(rows, "gone"), -1);
    for (const auto& r : rows) EXPECT_EQ(r.size(), 4) << r.join("|").toStdString();
    // The form row is back directly below the header, wherever the translator had moved it.
    EXPECT_EQ(rows[1], row("Form", "TTestForm", "測試表單", "Form!"));
    const int first = rowOf(rows, "1");
    ASSERT_GT(first, 0);
    // Messages keep their order from the file, duplicates included: "one", "second one", then the
    // "sLabel1" row.
    EXPECT_EQ(rows[first + 1], row("STRING", "1", "第一訊息", "second one"));
    EXPECT_EQ(rows[first + 2], row("STRING", "sLabel1", "", "label from a message row"));
    // The edited file had no EXPORT row. The constructor registers that message, so it is appended
    // last.
    EXPECT_EQ(rows.back(), row("STRING", "EXPORT", "匯出", "匯出"));
}

TEST(TSForm, UnreadableWorkbookStaysByteIdentical) {
    LangFolderScope lang;
    const QString path = lang.workbook("TTestForm");
    // Three kinds of damage: plain text, a valid signature followed by junk, and an empty file.
    // Each must count as unreadable, not as a missing workbook to be created anew.
    const std::vector<QByteArray> damaged = {
        QByteArray("not a workbook at all"),
        QByteArray::fromHex("d0cf11e0a1b11ae1") + QByteArray(600, '\x01'),  // compound file header, cut short
        QByteArray(),
    };
    for (const QByteArray& bytes : damaged) {
        writeFileBytes(path, bytes);
        {
            TTestForm form;
            EXPECT_TRUE(form.workbookUnreadable());
            EXPECT_EQ(form.control<QLabel>("sLabel1")->text(), "帳戶");
            // The form stays usable: design captions show and messages return their defaults. The
            // new key would normally cause a rewrite, which makes the byte comparison below a real
            // test.
            EXPECT_EQ(form.translateText("NEW", "新的"), "新的");
        }
        // Compared after the form is gone, since closing is when a workbook would be written.
        EXPECT_EQ(fileBytes(path), bytes);
    }
}

// A language workbook is read at every form's construction, start-up included, so it may be no larger than
// such a file ever is: one above its limit is refused unread (even a well-formed one the import's reader
// takes), left as it is, and the warning names it and says why; one of the limit's very size is read (and
// here found to be no workbook).
TEST(TSForm, ALanguageWorkbookLargerThanAnyIsRefusedUnread) {
    LangFolderScope lang;
    const QString path = lang.workbook("TTestForm");
    QStringList warnings;
    // Qt's message handler is a plain function pointer, so the lambda may not capture anything. It
    // reaches the local list through this static pointer, which needs no capture.
    static QStringList* sink = nullptr;
    sink = &warnings;
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type == QtWarningMsg) sink->push_back(text);
        });
    // A well-formed workbook a little above the limit: a form row and rows of long messages.
    XlsSheet big;
    big.setText(0, 0, u"Form");
    big.setText(0, 1, u"TTestForm");
    // Were this file read, the form's caption would become "Too big"; the check below expects the
    // design caption instead.
    big.setText(0, 3, u"Too big");
    const std::u16string text(60, u'字');
    // Adds 500 rows at a time and measures the whole workbook between batches, so it ends at most
    // one batch past the limit. The bound of 12000 stops the loop if the size never gets there.
    // Row k ends in its own character, so no two rows hold equal text that could be stored once.
    for (int r = 1; r < 12000 && xlsBytes(big).size() <= size_t(fileread::kLanguageWorkbookLimit); r += 500)
        for (int k = r; k < r + 500; k++) big.setText(k, 3, text + std::u16string(1, char16_t(0x4e00 + k)));
    QDir().mkpath(lang.lang());
    ASSERT_EQ(writeXls(path.toStdString(), big), "");
    // These two checks fix the premise: the file is over the limit and readXls accepts it, so its
    // size is what is left to explain the refusal.
    ASSERT_GT(QFileInfo(path).size(), fileread::kLanguageWorkbookLimit);
    ASSERT_TRUE(readXls(path.toStdString()).ok());
    const QByteArray bytes = fileBytes(path);
    {
        TTestForm form;
        EXPECT_TRUE(form.workbookUnreadable());
        EXPECT_EQ(form.caption(), "測試表單");
    }
    EXPECT_EQ(fileBytes(path), bytes);
    // Exactly one warning is expected for one opening of the form.
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].contains(path)) << warnings[0].toStdString();
    EXPECT_TRUE(warnings[0].contains(
        QString("bytes, more than the %1 such a file may have").arg(fileread::kLanguageWorkbookLimit)))
        << warnings[0].toStdString();

    warnings.clear();
    // A file of exactly the limit must pass the size check. Its content is no workbook, so the
    // warning changes from the size text to the "not a readable workbook" text, which shows that
    // the limit itself is still allowed.
    writeFileBytes(path, QByteArray(fileread::kLanguageWorkbookLimit, 'x'));
    {
        TTestForm form;
        EXPECT_TRUE(form.workbookUnreadable());
    }
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].contains("not a readable workbook")) << warnings[0].toStdString();
    qInstallMessageHandler(previous);
}

TEST(TSForm, OldLayoutWorkbookIsRenamedAndStillTranslatesTheCaption) {
    LangFolderScope lang;
    { TTestForm form; }
    const QString path = lang.workbook("TTestForm");
    auto rows = xlrdRows(path);
    // The older layout: named after the component name, the form row naming it too.
    xlwtSetColumnD(path, {{1, "Old caption"}});
    // The old-style file is made from the current one: cell B2 changes from TTestForm to TestForm,
    // and the result is saved under the component name.
    XlsReadResult read = readXls(path.toStdString());
    ASSERT_TRUE(read.ok());
    read.sheet.setText(1, 1, u"TestForm");
    ASSERT_EQ(writeXls((lang.lang() + "/TestForm.xls").toStdString(), read.sheet), "");
    // With the current name gone, the old-style file is the one candidate left for the next form.
    QFile::remove(path);
    {
        TTestForm form;
        EXPECT_EQ(form.caption(), "Old caption");
        // The form already reports the new path while it is open, so the rename does not wait for
        // closing.
        EXPECT_EQ(form.langFile(), path);
    }
    EXPECT_FALSE(QFileInfo::exists(lang.lang() + "/TestForm.xls"));
    ASSERT_TRUE(QFileInfo::exists(path));
    // Both names present: the rename fails quietly and the class-name workbook is used.
    const QByteArray current = fileBytes(path);
    // The content is deliberately no workbook: if the form took this file over the current one,
    // the comparisons below would show it.
    writeFileBytes(lang.lang() + "/TestForm.xls", "older");
    { TTestForm form; }
    EXPECT_EQ(fileBytes(lang.lang() + "/TestForm.xls"), "older");
    EXPECT_EQ(fileBytes(path), current);
}

// The language folder is set but holds no workbook yet. The rule still applies, whereas with an
// empty LangFolder, tested further down, the labels stay left-aligned.
TEST(TSForm, LabelRuleAppliesWithoutWorkbook) {
    LangFolderScope lang;
    TTestForm form;
    auto horizontal = [&](const char* name) {
        // alignment() also carries vertical flags, so they are masked off before comparing.
        return form.control<QLabel>(name)->alignment() & Qt::AlignHorizontal_Mask;
    };
    EXPECT_EQ(horizontal("Label1"), Qt::AlignRight);  // auto-sized, left: right-justified
    EXPECT_EQ(horizontal("sLabel1"), Qt::AlignRight);
    EXPECT_EQ(horizontal("Label2"), Qt::AlignHCenter);  // centred stays
    EXPECT_EQ(horizontal("Label3"), Qt::AlignLeft);     // not auto-sized stays
    EXPECT_EQ(horizontal("subLabel"), Qt::AlignLeft);   // not one of the classes
}

// The first form supplies the reference rectangle and, on closing, the workbook to edit. With a
// longer caption the right edge must stay put while the left edge moves out.
TEST(TSForm, RightJustifiedAutoSizeLabelGrowsToTheLeft) {
    LangFolderScope lang;
    QRect designed;
    {
        TTestForm form;
        designed = form.control<QLabel>("Label1")->geometry();
    }
    const QString path = lang.workbook("TTestForm");
    xlwtSetColumnD(path, {{rowOf(xlrdRows(path), "Label1"), "a much longer translated label text"}});
    TTestForm form;
    const QRect translated = form.control<QLabel>("Label1")->geometry();
    EXPECT_EQ(translated.right(), designed.right());
    EXPECT_GT(translated.width(), designed.width());
    EXPECT_LT(translated.left(), designed.left());
}

TEST(TSForm, WithoutLanguageFolderNothingIsReadOrWritten) {
    LangFolderScope lang;
    // Cleared after the scope has saved the earlier value, so the scope's destructor still
    // restores that one.
    LangFolder.clear();
    {
        TTestForm form;
        // The constructor has already passed another default for "1". Getting this call's own
        // default back shows that without a folder the first registration is not remembered.
        EXPECT_EQ(form.translateText("1", "預設"), "預設");
        EXPECT_EQ(form.langFile(), "");
        EXPECT_EQ(form.control<QLabel>("Label1")->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
    }
    // Checked after closing, so the write on destruction is covered as well.
    EXPECT_FALSE(QFileInfo::exists(lang.lang()));
}

TEST(TSForm, CtrlAltLShowsTheWorkbookPath) {
    LangFolderScope lang;
    // Stands in for real message boxes and records the calls, so the test does not block on a
    // dialog.
    ScriptedDialogs dialogs;
    TTestForm form;
    form.show();
    form.activateWindow();
    // pressKey goes by the focus widget, so the window has to be active before the key is sent.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    pressKey(form, Qt::Key_L, Qt::ControlModifier | Qt::AltModifier);
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].kind, "showMessage");
    EXPECT_EQ(dialogs.calls[0].message, lang.workbook("TTestForm"));
}

// The guard: a failing command rolls back before its message shows.
class OrderedDialogs : public ScriptedDialogs {
public:
    explicit OrderedDialogs(std::vector<QString>& log) : log_(log) {}
    // Logs first and then passes the call on, so the base class still records it.
    void showInfo(const QString& message, QWidget* owner) override {
        log_.push_back("message: " + message);
        ScriptedDialogs::showInfo(message, owner);
    }

private:
    // Refers to the test's own list, which the rollback hook and the handlers also write to; one
    // shared list is what makes their order comparable.
    std::vector<QString>& log_;
};

// Three failures take the same path: a database error in a command, an ordinary exception in a
// command, and a handler wrapped by guarded().
TEST(TSForm, FailingHandlerRollsBackThenShowsTheMessage) {
    LangFolderScope lang;
    std::vector<QString> log;
    OrderedDialogs dialogs(log);
    auto savedHook = RollbackHook;
    // The hook is global and refers to the local log, so the old one is put back before the
    // comparison.
    RollbackHook = [&] { log.push_back("rollback"); };
    {
        TTestForm form;
        form.addCommand("failAction", "fail", Qt::Key_F9, [&] {
            log.push_back("change");
            throw orvex::dbException(orvex::dbDeadlock);
        });
        // An exception that has nothing to do with the database must cause a rollback too.
        form.addCommand("convertAction", "convert", Qt::Key_F10, [&] { throw std::runtime_error("'x' is bad"); });
        form.show();
        form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
        pressKey(form, Qt::Key_F9);
        pressKey(form, Qt::Key_F10);
        // Handlers of other signals run in the same guard.
        auto handler = form.guarded([&](int n) { throw orvex::dbException(orvex::dbFileError, "disk full", n); });
        // Called directly, without a signal. The argument passes through the guard to the handler,
        // and the exception must not reach the test.
        handler(3);
    }
    RollbackHook = savedHook;
    // The first handler logs "change" before it throws; each failure then gives a rollback
    // followed by its message. The first exception carries no text of its own and shows as
    // "Deadlock".
    EXPECT_EQ(log, (std::vector<QString>{"change", "rollback", "message: Deadlock", "rollback",
                                         "message: 'x' is bad", "rollback", "message: disk full"}));
}

TEST(TSForm, GuardMessagesAreChineseByDefaultAndTranslatable) {
    // Throws and catches for real because std::current_exception() returns the exception only
    // while it is being handled. The thrower is a generic parameter, so each case can be a small
    // lambda.
    auto failure = [](TSForm& form, auto thrower) {
        try {
            thrower();
        } catch (...) {
            return form.failureMessage(std::current_exception());
        }
        return QString("nothing thrown");
    };
    auto unknown = [] { throw 42; };
    // A code passed without a text: the message falls back to a general one that includes the
    // number, "資料庫錯誤 99".
    auto noText = [] { throw orvex::dbException(99); };
    auto notANumber = [] { parseAmount("１２元"); };
    const QString saved = LangFolder;
    // With no language folder the texts come from the program's defaults, whatever workbooks
    // exist.
    LangFolder.clear();
    {
        TTestForm form;
        EXPECT_EQ(failure(form, unknown), "未知的錯誤.");
        EXPECT_EQ(failure(form, noText), "資料庫錯誤 99");
        EXPECT_EQ(failure(form, notANumber), "「１２元」不是有效的數值.");
        // 2025 is no leap year, so 29 February is rejected though the text is well formed. The
        // next case reaches the same message by building the date from numbers.
        EXPECT_EQ(failure(form, [] { parseDateTime("2025/02/29"); }), "「2025/02/29」不是有效的日期.");
        EXPECT_EQ(failure(form, [] { orvexTDateTime(2023, 2, 29, 0, 0, 0); }), "「2023/02/29」不是有效的日期.");
        EXPECT_EQ(failure(form, [] { throw orvex::dbException(orvex::dbFileError, "disk full"); }), "disk full");
    }
    // Must come before the LangFolderScope below, which would otherwise save the empty value and
    // restore that at the end.
    LangFolder = saved;
    // The texts come through the form's workbook like its own messages.
    LangFolderScope lang;
    { TTestForm form; failure(form, unknown); }
    int row = -1;
    const auto rows = xlrdRows(lang.workbook("TTestForm"));
    for (size_t r = 0; r < rows.size(); ++r)
        if (rows[r].value(1) == "GUARD_UNKNOWN") row = int(r);
    // Row 0 is the header, so a found message has an index above 0. The row exists because the
    // form above asked for this text once and was then closed.
    ASSERT_GT(row, 0);
    EXPECT_EQ(rows[row].value(2), "未知的錯誤.");
    xlwtSetColumnD(lang.workbook("TTestForm"), {{row, "Unknown error."}});
    TTestForm form;
    // A new form reads the edited column D, so the same failure now gives the translated text.
    EXPECT_EQ(failure(form, unknown), "Unknown error.");
}

TEST(TSForm, WrittenWorkbookColumnsAreWideEnoughForTheirTexts) {
    LangFolderScope lang;
    // Used as a message default, so this text lands in both column C and column D.
    const QString longCaption = QString(40, QChar(0x5E33));  // 40 Chinese characters
    {
        TTestForm form;
        form.translateText("LONG", longCaption);
        // Shares the caption columns with the Chinese text and is far longer in letters, which
        // puts the upper limit to the test.
        form.translateText("VERYLONG", QString(200, 'x'));
    }
    const XlsReadResult read = readXls(lang.workbook("TTestForm").toStdString());
    ASSERT_TRUE(read.ok()) << read.error;
    const std::vector<int>& widths = read.sheet.columnWidths;
    ASSERT_GE(widths.size(), 4u);
    // Names stay at the table's width; captions widen to about their longest text, and no further than a cap.
    EXPECT_NEAR(widths[0], 100, 2);
    EXPECT_NEAR(widths[1], 100, 2);
    for (int c : {2, 3}) {
        // At 14 for each of the 40 characters the caption needs at least 560. The upper bound of
        // 610 leaves little above that, so the 200-letter text cannot widen the column without
        // limit.
        EXPECT_GE(widths[c], 40 * 14) << c;
        EXPECT_LE(widths[c], 610) << c;
    }
}

}  // namespace
