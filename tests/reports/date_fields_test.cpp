// Every date field of every form, as a bookkeeper reaches it from the keyboard: Tab or Shift+Tab into the
// field, a whole date typed, Tab out. Whatever section the field puts the cursor on, the date typed is the
// date taken, and nothing is said. Each form is built as its opener builds it and shown offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QStackedWidget>
#include <QTest>

#include <functional>
#include <memory>
#include <set>

#include "TAccCatForm.h"
#include "TAnalyseForm.h"
#include "TBalanceSheetForm.h"
#include "TCheckLedgerForm.h"
#include "TGeneralLedgerForm.h"
#include "TGeneralLedgerListForm.h"
#include "TLedgerReporttForm.h"
#include "TProfitLostForm.h"
#include "TSampleForm.h"
#include "TTrialBalanceForm.h"
#include "TYearEndForm.h"
#include "date_edit.h"
#include "dialogs.h"
#include "form_testing.h"
#include "support/ledger_books.h"

// Dates in failure messages as the field shows them.
inline void PrintTo(const QDate& date, std::ostream* os) { *os << date.toString("yyyy/MM/dd").toStdString(); }

namespace {

struct FormDates {
    const char* form;
    std::function<std::unique_ptr<TSForm>(LedgerBooks&)> build;
    std::set<QString> fields;  // every date field the form has that the keyboard reaches
};

LedgerSeams seamsOf(LedgerBooks& books) {
    LedgerSeams s;
    s.db = &books.db();
    s.dataFolder = QString::fromStdString(books.folder());
    return s;
}

const std::vector<FormDates>& formDates() {
    static const std::vector<FormDates> forms = {
        {"TGeneralLedgerForm",
         [](LedgerBooks& b) { return std::make_unique<TGeneralLedgerForm>(nullptr, b.db()); }, {"transDate"}},
        {"TGeneralLedgerListForm",
         [](LedgerBooks& b) { return std::make_unique<TGeneralLedgerListForm>(nullptr, b.db()); },
         {"fromDate", "toDate"}},
        {"TAccCatForm", [](LedgerBooks& b) { return std::make_unique<TAccCatForm>(nullptr, b.db()); },
         {"beginDate"}},
        {"TSampleForm", [](LedgerBooks& b) { return std::make_unique<TSampleForm>(nullptr, b.db()); },
         {"fromDate", "toDate"}},
        {"TCheckLedgerForm",
         [](LedgerBooks& b) { return std::make_unique<TCheckLedgerForm>(nullptr, seamsOf(b)); },
         {"fromDate", "toDate"}},
        {"TLedgerReporttForm",
         [](LedgerBooks& b) { return std::make_unique<TLedgerReporttForm>(nullptr, seamsOf(b)); },
         {"fromDate", "toDate"}},
        {"TTrialBalanceForm",
         [](LedgerBooks& b) { return std::make_unique<TTrialBalanceForm>(nullptr, seamsOf(b)); }, {"toDate"}},
        {"TBalanceSheetForm",
         [](LedgerBooks& b) { return std::make_unique<TBalanceSheetForm>(nullptr, b.db()); }, {"toDate"}},
        {"TProfitLostForm", [](LedgerBooks& b) { return std::make_unique<TProfitLostForm>(nullptr, b.db()); },
         {"fromDate", "toDate"}},
        {"TYearEndForm", [](LedgerBooks& b) { return std::make_unique<TYearEndForm>(nullptr, b.db()); },
         {"transDate"}},
        {"TAnalyseForm", [](LedgerBooks& b) { return std::make_unique<TAnalyseForm>(nullptr, b.db()); },
         {"fromDate", "toDate"}},
    };
    return forms;
}

// Brings the page that holds the field to the front (a field on a tab page the form does not show first).
void showPageOf(QWidget* field) {
    for (QWidget* w = field; w != nullptr && !w->isWindow(); w = w->parentWidget())
        if (auto* pages = qobject_cast<QStackedWidget*>(w->parentWidget())) pages->setCurrentWidget(w);
}

// Puts the focus on the field as a key does: from the control before it with Tab, or from the control after
// it with Shift+Tab. False when the keys do not come back to the field.
bool enterByKey(DateEdit* field, bool backwards) {
    field->setFocus();
    const Qt::Key away = backwards ? Qt::Key_Tab : Qt::Key_Backtab;
    const Qt::Key back = backwards ? Qt::Key_Backtab : Qt::Key_Tab;
    QTest::keyClick(field, away, away == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
    QWidget* neighbour = QApplication::focusWidget();
    if (neighbour == nullptr || neighbour == field) return false;
    QTest::keyClick(neighbour, back, back == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
    return QApplication::focusWidget() == field;
}

TEST(DateFields, EveryDateFieldTakesAWholeDateTypedAfterTabOrShiftTab) {
    LangFolderScope lang;
    LedgerBooks books;
    ScriptedDialogs dialogs;
    // Two whole dates, one without separators and one with, each over a date that differs in every section.
    const std::pair<const char*, QDate> typed[] = {{"20250301", QDate(2025, 3, 1)},
                                                   {"2024/03/15", QDate(2024, 3, 15)}};
    for (const FormDates& f : formDates()) {
        SCOPED_TRACE(f.form);
        std::unique_ptr<TSForm> form = f.build(books);
        books.db().commit();
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        // The table names every date field of the form.
        std::set<QString> found;
        for (DateEdit* d : form->findChildren<DateEdit*>())
            if (d->isEnabled()) found.insert(d->objectName());
        EXPECT_EQ(found, f.fields);
        for (const QString& name : f.fields) {
            auto* field = form->findChild<DateEdit*>(name);
            ASSERT_NE(field, nullptr) << name.toStdString();
            showPageOf(field);
            for (const bool backwards : {false, true}) {
                for (const auto& [keys, date] : typed) {
                    const std::string what =
                        name.toStdString() + (backwards ? " Shift+Tab " : " Tab ") + keys;
                    field->setDate(QDate(2026, 12, 31));
                    dialogs.calls.clear();
                    ASSERT_TRUE(enterByKey(field, backwards)) << what;
                    QTest::keyClicks(field, keys);
                    QTest::keyClick(field, Qt::Key_Tab);
                    EXPECT_NE(QApplication::focusWidget(), field) << what;
                    EXPECT_EQ(field->date(), date) << what;
                    EXPECT_EQ(dialogs.messagesOf("showInfo"), std::vector<QString>{}) << what;
                }
            }
        }
        form.reset();
        books.db().rollback();
    }
}

// An impossible day typed into a form's date field is refused in the form's own words: a message key of its
// workbook, Chinese by default, which a translator may change.
TEST(DateFields, AnImpossibleDayIsRefusedInTheFormsLanguage) {
    LangFolderScope lang;
    LedgerBooks books;
    ScriptedDialogs dialogs;
    const auto refuse = [&] {
        TGeneralLedgerForm form(nullptr, books.db());
        books.db().commit();
        form.show();
        form.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
        auto* field = form.findChild<DateEdit*>("transDate");
        field->setDate(QDate(2026, 12, 31));
        EXPECT_TRUE(enterByKey(field, true));
        dialogs.calls.clear();
        QTest::keyClicks(field, "20250229");
        QTest::keyClick(field, Qt::Key_Tab);
        EXPECT_EQ(field->date(), QDate(2026, 12, 31));
        return dialogs.messagesOf("showInfo");
    };
    EXPECT_EQ(refuse(), std::vector<QString>{"「2025/02/29」不是有效的日期."});
    const QString path = lang.workbook("TGeneralLedgerForm");
    const auto rows = xlrdRows(path);
    int row = -1;
    for (size_t r = 0; r < rows.size(); r++)
        if (rows[r].size() > 3 && rows[r][0] == "STRING" && rows[r][1] == "GUARD_DATE")
            row = static_cast<int>(r);
    ASSERT_GE(row, 0);
    EXPECT_EQ(rows[size_t(row)][2], "「%1」不是有效的日期.");
    xlwtSetColumnD(path, {{row, "%1: no such day"}});
    EXPECT_EQ(refuse(), std::vector<QString>{"2025/02/29: no such day"});
}

}  // namespace
