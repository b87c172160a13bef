// The statement windows as a user meets them: query, comparisons through the prompts, bad and cancelled
// input, the ledger opened by a double-click, print through the test PDF printer, saved widths, and
// pictures of both forms.
#include <gtest/gtest.h>

#include <QDateEdit>
#include <QFontDatabase>
#include <QFontInfo>
#include <QHeaderView>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "TBalanceSheetForm.h"
#include "TProfitLostForm.h"
#include "book_hooks.h"
#include "dialogs.h"
#include "form_factory.h"
#include "form_testing.h"
#include "globals.h"
#include "records.h"
#include "report_printing.h"
#include "stringgrid.h"
#include "support/statement_books.h"
#include "test_clock.h"
#include "TPrintPreviewUForm.h"

using namespace orvex;

namespace {

orvexTDateTime at(const char* text) {
    return parseDateTime(text);
}
// Gives the date part alone, as "2024/02/29". Where the time of day matters, as with a range
// ending at 23:59, a test has to compare timeText() as well.
QString day(const orvexTDateTime& d) {
    return QString::fromStdString(d.shortDateText());
}

// The list is as long as the grid has columns, empty cells included, so an expected row must have
// exactly colCount entries: four on a plain statement, five on a comparison of two periods.
QStringList rowOf(const StringGrid& g, int row) {
    QStringList out;
    for (int c = 0; c < g.colCount(); c++) out << g.cells(c, row);
    return out;
}

// The label has to match the whole first cell, including the leading spaces that indent an
// account, and the first match from the top wins. A missing label records a failure without
// stopping the test; the caller then goes on with row 0.
int rowLabelled(const StringGrid& g, const QString& label) {
    for (int r = 0; r < g.rowCount(); r++)
        if (g.cells(0, r) == label) return r;
    ADD_FAILURE() << "no row " << label.toStdString();
    return 0;
}

// Waits up to a minute for the tool to end and returns what it wrote to standard output. A bad
// exit code is recorded as a failure but the text is still returned, so the caller's own checks
// run too.
QString pdfTool(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(60000);
    EXPECT_EQ(p.exitCode(), 0) << program.toStdString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Counts the width records stored under one grid's number, one for each column saved. Zero means
// that no form with that grid has stored its widths in these books.
int widthRecords(int8_t grid) {
    dbCursor<ColumnWidth> c;
    dbQuery q;
    const int32_t number = grid;
    q = "type=", number;
    return c.selectByQuery(q);
}

// One request to open a ledger, with the arguments the form passed. The start is optional because
// a balance sheet asks for a ledger without one, while the profit and loss statement passes both
// ends of its range.
struct Opened {
    int32_t code;
    std::optional<orvexTDateTime> from;
    orvexTDateTime to;
};

// Holds the books, a scripted set of dialog answers and a clock fixed at 14 May 2024 10:30, on
// which the proposed dates in the tests depend. Members are built in the order they are declared,
// so clock_ must stay above scope_, which is constructed from it. Forms are locals of the test
// bodies and so are gone before the books and the owner widget.
class StatementFormTest : public ::testing::Test {
  protected:
    StatementFormTest() : clock_(QDateTime(QDate(2024, 5, 14), QTime(10, 30))), scope_(clock_) {}

    // Replaces the form's way of opening a ledger with one that only notes the request in opened_,
    // so no ledger window is needed. The hook captures the fixture; a template serves both
    // statement forms.
    template <class Form>
    void recordLedger(Form& form) {
        form.openLedger = [this](QWidget*, int32_t code, std::optional<orvexTDateTime> from,
                                 const orvexTDateTime& to) {
            opened_.push_back(Opened{code, from, to});
        };
    }
    // Finds the button by its object name and sends it a mouse click. The tests read the result as
    // soon as this returns, so the answers to any prompts the click raises must be queued before
    // the call.
    void clickButton(VclForm& form, const char* name) {
        QTest::mouseClick(form.findChild<QPushButton*>(name), Qt::LeftButton);
    }

    // Declared first, so it is destroyed last, after the owner widget.
    TreeBooks books_;
    QWidget owner_;
    ScriptedDialogs dialogs_;
    // Not constant: a test may move it with set() while a form is open, as the February case of
    // the profit and loss test does.
    bookgen::FixedClock clock_;
    ScopedClock scope_;
    std::vector<Opened> opened_;
};

TEST_F(StatementFormTest, BalanceSheetQueryAndMonthlyComparison) {
    TBalanceSheetForm form(&owner_, books_.db());
    recordLedger(form);
    // Nothing can be printed until a query has filled the grid; the single row is that of the
    // empty grid.
    EXPECT_FALSE(form.printAction->isEnabled());
    EXPECT_EQ(form.grid->rowCount(), 1);
    // The default is the end of the clock's day: at 10:30 on 14 May the form proposes 23:59, so
    // that the whole day counts.
    EXPECT_EQ(day(form.date()) + " " + QString::fromStdString(form.date().timeText()), "2024/05/14 23:59");

    form.setDate(at("2024/02/29 23:59"));
    clickButton(form, "queryButton");
    EXPECT_TRUE(form.printAction->isEnabled());
    EXPECT_EQ(form.caption(), "資產負債表");
    EXPECT_EQ(form.subtitle, "截至: 2024/02/29");
    // A plain sheet has no title row: row 0 is already the first line of the statement. A
    // comparison puts its titles there and moves each line down by one.
    EXPECT_EQ(rowOf(*form.grid, 0), (QStringList{"資產", "", "", ""}));
    EXPECT_EQ(rowOf(*form.grid, rowLabelled(*form.grid, "損益")), (QStringList{"損益", "", "600.00", ""}));

    // Answers are used in the order in which the prompts appear: first the number of periods, then
    // the last date.
    dialogs_.answerInput("3");
    dialogs_.answerInput("2024/03/31");
    clickButton(form, "monthButton");
    ASSERT_EQ(dialogs_.calls.size(), 2u);
    EXPECT_EQ(dialogs_.calls[0].message, "請輸入月數: ");
    // The text of a recorded call is what the prompt proposed, not what was answered: two periods,
    // and below, the end of the clock's month, 31 May.
    EXPECT_EQ(dialogs_.calls[0].text, "2");
    EXPECT_EQ(dialogs_.calls[1].message, "請輸入最後日期: ");
    EXPECT_EQ(dialogs_.calls[1].text, "2024/05/31");
    const StringGrid& g = *form.grid;
    // Three months counted back from 31 March end on 31 January, 29 February (2024 is a leap year)
    // and 31 March.
    EXPECT_EQ(rowOf(g, 0), (QStringList{"每月", "至 2024/01/31", "至 2024/02/29", "至 2024/03/31"}));
    EXPECT_EQ(form.caption(), "資產負債月表");
    EXPECT_EQ(form.subtitle, "截至: 2024/03/31");
    EXPECT_EQ(day(form.date()), "2024/02/29");  // the picker as it was
    EXPECT_EQ(g.colWidths(0), 300);
    // Each period column holds the amounts of a plain sheet at its end.
    statements::BalanceSheet rules(books_.db());
    const char* ends[] = {"2024/01/31 23:59", "2024/02/29 23:59", "2024/03/31 23:59"};
    for (int k = 1; k <= 3; k++) {
        const statements::Statement plain = rules.build(at(ends[k - 1]));
        // The line count is the same at all three dates, plus one row for the titles. It must hold
        // before the loop below uses the plain sheet's line numbers as grid rows.
        ASSERT_EQ(int(plain.size()) + 1, g.rowCount());
        for (size_t h = 0; h < plain.size(); h++) {
            // A plain sheet spreads its amounts over several columns, and amountCol tells which
            // one a line uses; a line with none has no amount and stays empty in every period. So
            // the 600.00 of 損益, in column 2 of the plain sheet of 29 February, is expected in
            // whichever column stands for that date, here k = 2.
            const QString expected =
                plain[h].amountCol > 0 ? plain[h].cells[size_t(plain[h].amountCol)] : QString();
            EXPECT_EQ(g.cells(k, int(h) + 1), expected) << k << " " << h;
            EXPECT_EQ(g.cells(0, int(h) + 1), plain[h].cells[0]);
        }
    }

    // The next query brings back the plain sheet and its caption.
    clickButton(form, "queryButton");
    EXPECT_EQ(form.caption(), "資產負債表");
    EXPECT_EQ(form.grid->colCount(), 4);
}

TEST_F(StatementFormTest, BalanceSheetYearlyDefaultsAndTwoPeriodChange) {
    TBalanceSheetForm form(&owner_, books_.db());
    dialogs_.answerInput("2");
    // The two periods are a year apart and end on the day given, hence 31 March 2023 and 31 March
    // 2024. Comparing exactly two periods also adds the difference and the percentage of change.
    dialogs_.answerInput("2024/03/31");  // the latest closing is the proposal
    clickButton(form, "yearButton");
    ASSERT_EQ(dialogs_.calls.size(), 2u);
    EXPECT_EQ(dialogs_.calls[1].text, "2024/03/31");
    const StringGrid& g = *form.grid;
    EXPECT_EQ(rowOf(g, 0), (QStringList{"每年", "至 2023/03/31", "至 2024/03/31", "差額", "改變(%)"}));
    // From 0 to 600.00 the difference is 600.00, but a change from zero has no percentage, so the
    // last cell reads NA. The zero itself is written out as "0".
    EXPECT_EQ(rowOf(g, rowLabelled(g, "     1101 現金")),
              (QStringList{"     1101 現金", "0", "600.00", "600.00", "NA"}));
    // Heading lines carry no amount, so their difference and change stay empty too, instead of
    // reading "0" or NA.
    EXPECT_EQ(rowOf(g, 1), (QStringList{"資產", "", "", "", ""}));
    EXPECT_EQ(rowOf(g, rowLabelled(g, "     1200 流動資產")),
              (QStringList{"     1200 流動資產", "", "", "", ""}));
    EXPECT_EQ(g.colWidths(0), 280);
    // The change column is as wide as its title needs in the header where that is more than its 60 pixels.
    EXPECT_EQ(g.colWidths(4), std::max(60, g.titleWidthToShow("改變(%)")));
    // Makes sure the check above really tests the wider case: with this font the title needs more
    // than 60 pixels.
    EXPECT_GT(g.colWidths(4), 60);
    EXPECT_EQ(form.caption(), "資產負債年表");

    // Without a closing: 31 December of this year; a cancelled date leaves the table.
    {
        dbCursor<YearEnd> closings(dbCursorWritable);
        // The books hold exactly one closing, so removing the selected records leaves none and the
        // form has to fall back on the calendar year.
        ASSERT_EQ(closings.selectAll(), 1);
        closings.removeAllSelected();
        books_.db().commit();
    }
    dialogs_.calls.clear();
    dialogs_.answerInput("2");
    dialogs_.answerNo();
    clickButton(form, "yearButton");
    ASSERT_EQ(dialogs_.calls.size(), 2u);
    EXPECT_EQ(dialogs_.calls[1].text, "2024/12/31");
    // The first period's title still comes from the comparison made before the closing was
    // removed; cancelling at the second prompt did not clear it.
    EXPECT_EQ(g.cells(1, 0), "至 2023/03/31");
}

TEST_F(StatementFormTest, BadOrCancelledInputChangesNothing) {
    TBalanceSheetForm sheet(&owner_, books_.db());
    TProfitLostForm pl(&owner_, books_.db());
    sheet.setDate(at("2024/02/29 23:59"));
    pl.setRange(at("2024/02/01"), at("2024/02/29 23:59"));
    clickButton(sheet, "queryButton");
    clickButton(pl, "queryButton");
    // Each case queues only as many answers as there are prompts to reach: a bad number stops at
    // the first prompt, a bad or cancelled date at the second.
    struct Case {
        std::vector<QString> answers;  // empty text: cancelled
        QString shown;                 // part of the message shown, empty for none
    };
    const Case cases[] = {
        {{"abc"}, "abc"},
        {{"2", "2024/13/45"}, "2024/13/45"},
        {{""}, ""},
        {{"2", ""}, ""},
    };
    // The subtitle is read from the concrete forms, chosen by comparing addresses, while the grid
    // and the caption are reached through the common base.
    for (VclForm* form : {static_cast<VclForm*>(&sheet), static_cast<VclForm*>(&pl)}) {
        StringGrid* grid = form->findChild<StringGrid*>("grid");
        const QString subtitle = form == &sheet ? sheet.subtitle : pl.subtitle;
        const QString caption = form->caption();
        const QStringList before = rowOf(*grid, 1);
        const int rows = grid->rowCount();
        for (const Case& c : cases) {
            dialogs_.calls.clear();
            for (const QString& a : c.answers) a.isEmpty() ? dialogs_.answerNo() : dialogs_.answerInput(a);
            clickButton(*form, "monthButton");
            // A refusal ends with a message as the last dialog; after a cancel the last dialog is
            // the prompt itself. Only the first may show something, and its text must name the
            // input refused.
            const bool showed = !dialogs_.calls.empty() && dialogs_.calls.back().kind == "showInfo";
            EXPECT_EQ(showed, !c.shown.isEmpty()) << c.answers.front().toStdString();
            if (showed) EXPECT_TRUE(dialogs_.calls.back().message.contains(c.shown));
            EXPECT_EQ(grid->rowCount(), rows);
            EXPECT_EQ(rowOf(*grid, 1), before);
            EXPECT_EQ(form->caption(), caption);
            EXPECT_EQ(form == &sheet ? sheet.subtitle : pl.subtitle, subtitle);
        }
    }
    // The date pickers keep the dates set before the first query, whatever was typed into the
    // prompts.
    EXPECT_EQ(day(sheet.date()), "2024/02/29");
    EXPECT_EQ(day(pl.from()) + " " + day(pl.to()), "2024/02/01 2024/02/29");
}

// The last date of a comparison, asked by a prompt, is taken as it is typed: eight digits or with other
// separators; a date that names no day is refused in the form's language and changes nothing.
TEST_F(StatementFormTest, TheLastDatePromptsTakeAWholeTypedDate) {
    TBalanceSheetForm sheet(&owner_, books_.db());
    TProfitLostForm pl(&owner_, books_.db());
    for (VclForm* form : {static_cast<VclForm*>(&sheet), static_cast<VclForm*>(&pl)}) {
        StringGrid* grid = form->findChild<StringGrid*>("grid");
        for (const char* button : {"yearButton", "monthButton", "dayButton"}) {
            for (const char* typed : {"20240331", "2024-03-31", "2024.3.31", " 2024/3/31 "}) {
                SCOPED_TRACE(form->className().toStdString() + " " + button + " " + typed);
                dialogs_.calls.clear();
                dialogs_.answerInput("2");
                dialogs_.answerInput(typed);
                clickButton(*form, button);
                // Exactly two dialogs, the two prompts: a third would be the message that refuses
                // the date.
                ASSERT_EQ(dialogs_.calls.size(), 2u) << dialogs_.calls.back().message.toStdString();
                // Column 2 is the later of the two periods. It ends on the typed date itself for
                // years, months and days alike, so one expected title serves all three buttons.
                EXPECT_EQ(grid->cells(2, 0), "至 2024/03/31");
            }
            SCOPED_TRACE(form->className().toStdString() + " " + button);
            // Taken after the four accepted spellings, so the titles compared below are those of
            // the last good comparison.
            const QStringList before = rowOf(*grid, 0);
            dialogs_.calls.clear();
            dialogs_.answerInput("2");
            // Eight digits in the right shape, but February 2024 has only 29 days.
            dialogs_.answerInput("20240230");
            clickButton(*form, button);
            ASSERT_EQ(dialogs_.calls.size(), 3u);
            EXPECT_EQ(dialogs_.calls.back().kind, "showInfo");
            EXPECT_EQ(dialogs_.calls.back().message, "「20240230」不是有效的日期.");
            EXPECT_EQ(rowOf(*grid, 0), before);
        }
    }
}

TEST_F(StatementFormTest, ProfitLossComparisons) {
    TProfitLostForm form(&owner_, books_.db());
    recordLedger(form);
    EXPECT_EQ(day(form.from()), "2024/01/01");  // the start of the books
    EXPECT_EQ(day(form.to()), "2024/05/14");
    // Set to the whole year so that the later checks can tell the pickers' range from the range of
    // a comparison.
    form.setRange(at("2024/01/01"), at("2024/12/31 23:59"));

    // Yearly defaults in May: the calendar years 2023 and 2024.
    dialogs_.answerInput("2");
    dialogs_.answerInput("2024/12/31");
    clickButton(form, "yearButton");
    ASSERT_EQ(dialogs_.calls.size(), 2u);
    EXPECT_EQ(dialogs_.calls[0].message, "請輸入年數: ");
    EXPECT_EQ(dialogs_.calls[1].text, "2024/12/31");
    EXPECT_EQ(rowOf(*form.grid, 0),
              (QStringList{"每年", "至 2023/12/31", "至 2024/12/31", "差額", "改變(%)"}));
    EXPECT_EQ(form.caption(), "損益年表");
    // The subtitle spans all periods, from the first day of the earliest, 1 January 2023, to the
    // end of the latest.
    EXPECT_EQ(form.subtitle, "由 2023/01/01 至 2024/12/31");
    const StringGrid& g = *form.grid;
    // Each column holds the result of its own year. 2023 has none, so the difference is the whole
    // 1,150.00 and the change has no base: NA.
    EXPECT_EQ(rowOf(g, rowLabelled(g, "淨損益")), (QStringList{"淨損益", "0", "1,150.00", "1,150.00", "NA"}));
    // A comparison keeps the line of 其他支出 although it has no amounts; the plain statement at the
    // end of this test leaves it out.
    EXPECT_EQ(rowOf(g, rowLabelled(g, "其他支出")), (QStringList{"其他支出", "", "", "", ""}));
    EXPECT_EQ(day(form.from()) + " " + day(form.to()), "2024/01/01 2024/12/31");

    // February: April to March years.
    clock_.set(QDateTime(QDate(2024, 2, 14), QTime(9, 0)));
    dialogs_.calls.clear();
    dialogs_.answerInput("2");
    // Only the proposed date matters here, so the comparison is cancelled once the prompt has
    // shown it.
    dialogs_.answerNo();
    clickButton(form, "yearButton");
    EXPECT_EQ(dialogs_.calls.back().text, "2024/03/31");

    // Monthly to 15 March, three periods: no difference columns.
    dialogs_.answerInput("3");
    dialogs_.answerInput("2024/3/15");
    clickButton(form, "monthButton");
    // Only the last period is cut short, at 15 March; those before it run to the ends of their
    // months.
    EXPECT_EQ(rowOf(g, 0), (QStringList{"每月", "至 2024/01/31", "至 2024/02/29", "至 2024/03/15"}));
    // A column holds the movement of its month alone: the sales of February are not carried into
    // March, as a balance would be.
    EXPECT_EQ(rowOf(g, rowLabelled(g, "               4111 門市銷貨")),
              (QStringList{"               4111 門市銷貨", "0", "1,000.00", "0"}));
    EXPECT_EQ(form.subtitle, "由 2024/01/01 至 2024/03/15");

    // Double-clicks: a leaf opens its ledger for the pickers' range; other rows nothing.
    for (const QString& label : {QString("               4111 門市銷貨"), QString("          4110 銷貨"),
                                 QString("收入總額"), QString("每月"), QString("")}) {
        form.grid->selectCell(0, rowLabelled(g, label));
        // The handler is called directly and takes its row from the grid's current cell, so the
        // cell has to be selected first.
        form.gridDblClick();
    }
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0].code, 4111);
    // The table on show ends on 15 March, yet the ledger gets the range of the pickers, to 31
    // December.
    EXPECT_EQ(day(*opened_[0].from) + " " + day(opened_[0].to), "2024/01/01 2024/12/31");

    // Daily, seven days; one period: the plain statement with zeros hidden, caption kept.
    dialogs_.answerInput("7");
    dialogs_.answerInput("2024/02/29");
    clickButton(form, "dayButton");
    EXPECT_EQ(g.colCount(), 8);
    // Seven days up to and including 29 February begin on the 23rd: 29 - 6 = 23. With the label
    // column that makes the eight columns checked above.
    EXPECT_EQ(g.cells(1, 0), "至 2024/02/23");
    EXPECT_EQ(rowOf(g, rowLabelled(g, "     6101 租金支出")),
              (QStringList{"     6101 租金支出", "0", "0", "0", "0", "0", "0", "400.00"}));
    // A single period needs one answer only, the count; no last date is queued.
    dialogs_.answerInput("1");
    clickButton(form, "dayButton");
    EXPECT_EQ(form.caption(), "損益日表");
    EXPECT_EQ(g.colCount(), 4);
    EXPECT_EQ(g.cells(0, rowLabelled(g, "淨損益")), "淨損益");
    for (int r = 0; r < g.rowCount(); r++) EXPECT_NE(g.cells(0, r), "其他支出");
}

TEST_F(StatementFormTest, BalanceSheetDoubleClickOpensLeafLedgers) {
    TBalanceSheetForm form(&owner_, books_.db());
    recordLedger(form);
    form.setDate(at("2024/02/29 23:59"));
    clickButton(form, "queryButton");
    const StringGrid& g = *form.grid;
    // Sends a real double-click to the middle of the row's first cell. It goes to the viewport
    // because a Qt item view receives its mouse events there and cellRect is given in the
    // viewport's coordinates.
    auto clickRow = [&](const QString& label) {
        form.grid->selectCell(0, rowLabelled(g, label));
        QTest::mouseDClick(form.grid->viewport(), Qt::LeftButton, {},
                           form.grid->cellRect(0, rowLabelled(g, label)).center());
    };
    for (const char* label :
         {"               1211 甲銀行", "     1200 流動資產", "資產總額", "淨資產", "損益", ""})
        clickRow(label);
    // Of the six rows clicked only 1211 is an account without sub-accounts; the parent account,
    // the totals, the result line and the empty row open nothing.
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0].code, 1211);
    // A sheet shows balances up to a date, so its ledger is opened without a start and runs to the
    // end of the day in the picker.
    EXPECT_FALSE(opened_[0].from.has_value());
    EXPECT_EQ(QString::fromStdString(opened_[0].to.shortDateText() + " " + opened_[0].to.timeText()),
              "2024/02/29 23:59");

    dialogs_.answerInput("2");
    dialogs_.answerInput("2024/03/31");
    clickButton(form, "monthButton");
    // A comparison's account rows open ledgers as those of the plain sheet do, and its totals
    // still open none.
    clickRow("     3101 股本");
    clickRow("股本總額");
    ASSERT_EQ(opened_.size(), 2u);
    EXPECT_EQ(opened_[1].code, 3101);
}

TEST_F(StatementFormTest, PrintsComparisonsLandscapeOrPortrait) {
    CompanyName = "示範有限公司";
    QTemporaryDir out;
    // The number of periods to type and the page size in points that pdfinfo should report; 595 x
    // 842 is A4 upright. Five periods give six columns and turn the page; two give five, with the
    // difference and the change, and stay upright.
    struct Case {
        const char* count;
        const char* pageSize;
    };
    for (const Case& c : {Case{"5", "842 x 595"}, Case{"2", "595 x 842"}}) {
        const QString pdf = out.path() + "/sheet" + c.count + ".pdf";
        report::PdfFilePrinters printers(pdf);
        TBalanceSheetForm form(&owner_, books_.db(), &printers);
        dialogs_.answerInput(c.count);
        dialogs_.answerInput("2024/05/31");
        clickButton(form, "monthButton");
        // The preview is modal, so trigger() below does not return until it is closed. The script
        // that prints and closes it must therefore be queued beforehand.
        VclForm::pushModalScript([](VclForm& f) {
            auto& preview = static_cast<TPrintPreviewUForm&>(f);
            preview.printButtonClick();
            preview.closeForm();
        });
        form.printAction->trigger();
        // No script left over means that the preview did open and the script ran; otherwise the
        // checks on the PDF would have nothing to read.
        EXPECT_EQ(VclForm::unfinishedModalScripts(), 0);
        EXPECT_EQ(printers.prints, 1);
        // Printing leaves the title row fixed in the grid on screen.
        EXPECT_EQ(form.grid->fixedRows(), 1);
        const QString info = pdfTool("pdfinfo", {pdf});
        EXPECT_TRUE(info.contains(QRegularExpression(QString("Page size:\\s+") + c.pageSize)))
            << info.toStdString();
        const QString text = pdfTool("pdftotext", {pdf, "-"});
        EXPECT_TRUE(text.contains("資產負債月表")) << text.toStdString();
        EXPECT_TRUE(text.contains("截至: 2024/05/31"));
        EXPECT_TRUE(text.contains("示範有限公司"));
    }
}

TEST_F(StatementFormTest, WidthsStoredAtStartUpAndOnEsc) {
    ASSERT_EQ(widthRecords(gridBalanceSheet), 0);
    {
        // A form never shown, as the start-up makes it, stores the defaults; a build on it shows nothing.
        TBalanceSheetForm unseen(&owner_, books_.db());
        unseen.buildBalanceSheet();
        EXPECT_FALSE(unseen.isVisible());
    }
    // A rollback drops whatever was not committed, so the four records found after it prove that
    // the form committed its widths itself.
    books_.db().rollback();
    EXPECT_EQ(widthRecords(gridBalanceSheet), 4);
    EXPECT_TRUE(dialogs_.calls.empty());

    // Esc right after opening either form stores its four widths as they stand.
    {
        TBalanceSheetForm form(&owner_, books_.db());
        // A width unlike the one stored by the unseen form, so that the check below can tell a new
        // save from the earlier one.
        form.grid->setColWidths(1, 133);
        VclForm::pushModalScript([](VclForm& f) { pressKey(f, Qt::Key_Escape); });
        form.showModal();
    }
    // Saving the sheet's widths must not have touched those of the other form's grid.
    ASSERT_EQ(widthRecords(gridProfitLoss), 0);
    {
        TProfitLostForm form(&owner_, books_.db());
        form.grid->setColWidths(0, 345);
        VclForm::pushModalScript([](VclForm& f) { pressKey(f, Qt::Key_Escape); });
        form.showModal();
    }
    books_.db().rollback();
    struct Stored {
        const char* where;
        int width;
    };
    // The numbers are written out on purpose of the check: widths already in a user's books are
    // found by them, 9 for the profit and loss grid and 10 for the balance sheet.
    for (const Stored& w : {Stored{"type=9 and col=0", 345}, Stored{"type=10 and col=1", 133}}) {
        dbCursor<ColumnWidth> c;
        ASSERT_EQ(c.selectWhere(w.where), 1) << w.where;
        EXPECT_EQ(c->width, w.width) << w.where;
    }
    EXPECT_EQ(widthRecords(gridProfitLoss), 4);
    // The sheet's widths were stored twice, by the unseen form and on Esc. Still four records: a
    // save replaces the earlier ones instead of adding to them.
    EXPECT_EQ(widthRecords(gridBalanceSheet), 4);
    books_.db().commit();

    // The program's factory holds both forms, and the start-up's hook makes the sheet's form.
    FormFactory factory;
    registerReportForms(factory);
    EXPECT_TRUE(factory.has("TBalanceSheetForm"));
    EXPECT_TRUE(factory.has("TProfitLostForm"));
    EXPECT_TRUE(bool(bookHooks().makeBalanceSheetForm));
}

TEST_F(StatementFormTest, FormsRenderWithChineseText) {
    TBalanceSheetForm sheet(&owner_, books_.db());
    // The offscreen screen is smaller than the form's minimum: shown at its minimum instead of maximised.
    sheet.setWindowState(Qt::WindowNoState);
    sheet.resize(1140, 768);
    sheet.setDate(at("2024/02/29 23:59"));
    clickButton(sheet, "queryButton");
    sheet.show();
    // Lets the event loop lay out and paint the window before captions are measured and the
    // picture is taken.
    QTest::qWait(20);
    EXPECT_TRUE(cutCaptions(sheet).isEmpty()) << cutCaptions(sheet).join("\n").toStdString();
    EXPECT_TRUE(renderToPng(sheet, testOutputFolder("statements") + "/balance_sheet.png"));
    dialogs_.answerInput("2");
    dialogs_.answerInput("2024/03/31");
    clickButton(sheet, "monthButton");
    EXPECT_TRUE(renderToPng(sheet, testOutputFolder("statements") + "/balance_sheet_months.png"));
    sheet.hide();

    TProfitLostForm pl(&owner_, books_.db());
    pl.setWindowState(Qt::WindowNoState);
    pl.resize(1140, 768);
    pl.setRange(at("2024/01/01"), at("2024/05/31 23:59"));
    clickButton(pl, "queryButton");
    pl.show();
    QTest::qWait(20);
    EXPECT_TRUE(cutCaptions(pl).isEmpty()) << cutCaptions(pl).join("\n").toStdString();
    EXPECT_TRUE(renderToPng(pl, testOutputFolder("statements") + "/profit_loss.png"));
    dialogs_.answerInput("3");
    dialogs_.answerInput("2024/05/31");
    clickButton(pl, "monthButton");
    EXPECT_TRUE(renderToPng(pl, testOutputFolder("statements") + "/profit_loss_months.png"));
    pl.hide();
}

// The texts of a comparison that do not fit their columns: "column,row: text" for each. Titles (row 0) are
// written in the header's room beside its margins and keep an amount's margin free on either side, in the
// font the header writes them in; the row texts have the room the style leaves beside text, amounts their
// margins.
QStringList cutCells(StringGrid& grid) {
    QStringList cut;
    const QFontMetrics metrics(grid.font());
    // Qt's common style draws an item's text this far from the cell's edge: the focus frame's
    // margin plus one pixel.
    const int textMargin = grid.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &grid) + 1;
    QHeaderView& header = *grid.horizontalHeader();
    const int titleMargin =
        header.style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, &header) + StringGrid::kAmountMargin;
    for (int c = 0; c < grid.colCount(); c++) {
        for (int r = 0; r < grid.rowCount(); r++) {
            const QString text = grid.cells(c, r);
            const QFont font = r == 0
                                   ? grid.model()->headerData(c, Qt::Horizontal, Qt::FontRole).value<QFont>()
                                   : grid.font();
            const int margin = r == 0 ? titleMargin : c == 0 ? textMargin : StringGrid::kAmountMargin;
            // The margin is taken off on both sides: a column of 60 pixels with a margin of 4 has
            // room for 52. Text of exactly that width still counts as fitting.
            const int room = grid.colWidths(c) - 2 * margin;
            if (QFontMetrics(font).horizontalAdvance(text) > room)
                cut << QStringLiteral("%1,%2: %3").arg(c).arg(r).arg(text);
        }
    }
    return cut;
}

// The families the header writes its titles in, once each: a title's own font, else the header's.
QStringList titleFamilies(StringGrid& grid) {
    QStringList families;
    for (int c = 0; c < grid.colCount(); c++) {
        // Invalid when the title has no font of its own; the header's font is then the one in use.
        const QVariant own = grid.model()->headerData(c, Qt::Horizontal, Qt::FontRole);
        // QFontInfo names the family Qt really picked, which may differ from the one the font
        // asked for when that is not installed.
        const QString family =
            QFontInfo(own.isValid() ? own.value<QFont>() : grid.horizontalHeader()->font()).family();
        if (!families.contains(family)) families << family;
    }
    return families;
}

// Two periods compared (year, month, day) add the difference and the change: every title and every cell
// shows whole, in both statements.
TEST_F(StatementFormTest, ComparisonsShowEveryColumnWhole) {
    TBalanceSheetForm sheet(&owner_, books_.db());
    sheet.setWindowState(Qt::WindowNoState);
    sheet.resize(1140, 768);
    sheet.setDate(at("2024/02/29 23:59"));
    sheet.show();
    TProfitLostForm pl(&owner_, books_.db());
    pl.setWindowState(Qt::WindowNoState);
    pl.resize(1140, 768);
    pl.setRange(at("2024/01/01"), at("2024/05/31 23:59"));
    pl.show();
    // Both forms are held by their common base, so one loop can click the buttons and find the
    // grid by object name.
    const std::pair<TSForm*, const char*> forms[] = {{&sheet, "balance_sheet"}, {&pl, "profit_loss"}};
    for (const auto& [form, name] : forms) {
        for (const char* unit : {"year", "month", "day"}) {
            dialogs_.answerInput("2");
            dialogs_.answerInput("2024/05/31");
            clickButton(*form, (std::string(unit) + "Button").c_str());
            StringGrid& grid = *form->findChild<StringGrid*>("grid");
            // The label, two periods, the difference and the change. With more periods the last
            // two columns, and so their titles, would not be there to measure.
            ASSERT_EQ(grid.colCount(), 5) << name << " " << unit;
            EXPECT_TRUE(cutCells(grid).isEmpty()) << name << " " << unit << ":\n"
                                                  << cutCells(grid).join("\n").toStdString();
            // One font for the whole title row, one that writes Chinese: "至 2024/05/31" is not written
            // half in a Latin font.
            const QStringList families = titleFamilies(grid);
            // Must hold before families[0] is used below.
            ASSERT_EQ(families.size(), 1) << families.join(", ").toStdString();
            EXPECT_TRUE(
                QFontDatabase::writingSystems(families[0]).contains(QFontDatabase::TraditionalChinese))
                << families[0].toStdString();
            EXPECT_TRUE(renderToPng(*form, testOutputFolder("statements") + "/" + name + "_" + unit + "s_two.png"));
        }
    }
}

}  // namespace

// Before the first query the sheets show no row of titles without text.
TEST_F(StatementFormTest, NoUntitledTitlesBeforeTheQuery) {
    TBalanceSheetForm sheet(&owner_, books_.db());
    TProfitLostForm profit(&owner_, books_.db());
    using statementkit::StatementForm;
    for (StatementForm* form : {static_cast<StatementForm*>(&sheet), static_cast<StatementForm*>(&profit)}) {
        form->show();
        // Showing the form may leave events waiting; they are handled first so that the header's
        // visibility is the final one.
        QApplication::processEvents();
        const bool titles = form->grid->horizontalHeader()->isVisible();
        // A hidden header passes at once, since the loop does not run; a visible one must have a
        // text in every column.
        for (int c = 0; titles && c < form->grid->colCount(); c++)
            EXPECT_FALSE(form->grid->cells(c, 0).isEmpty()) << form->className().toStdString() << " column " << c;
        form->hide();
    }
}
