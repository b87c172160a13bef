// The closing form: its defaults with a set clock, a closing and a cancel driven by keys with their
// questions and messages, the history command without a closing, and its picture.
#include <gtest/gtest.h>
#include <QPushButton>
#include <QStyle>
#include <QApplication>
#include <QSet>

#include <QComboBox>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "TYearEndForm.h"
#include "TYearEndReportForm.h"
#include "TBalanceSheetForm.h"
#include "cjk_font.h"
#include "date_picker.h"
#include "dialogs.h"
#include "form_factory.h"
#include "form_testing.h"
#include "globals.h"
#include "report_printing.h"
#include "stringgrid.h"
#include "support/ledger_books.h"
#include "test_clock.h"
#include "TPrintPreviewUForm.h"

namespace {

// The same vouchers with no closing yet, so that the form can make the first one and the literal
// figures still hold.
bookgen::SmallBooks openBooks() {
    bookgen::SmallBooks b = handWrittenBooks();
    b.closings.clear();
    return b;
}

}  // namespace

TEST(YearEndFormTest, DefaultsFollowTheClockAndTheLatestClosing) {
    struct Case {
        QDate today;
        std::vector<bookgen::SmallClosing> closings;
        QDate proposed;
        const char* profit;
    };
    // Without a closing the form proposes the last 31 March before today; with one, the date a
    // year after it, where 2024/02/29 becomes 2025/02/28. The profit counts from the latest
    // closing: all vouchers give 630 of income less 335 of expenses = 295, those after 2024/03/31
    // give 80 - 135 = -55, and those after 2024/02/29 give 630 - 135 = 495.
    const Case cases[] = {
        {QDate(2025, 2, 15), {}, QDate(2024, 3, 31), "350.00"},
        {QDate(2025, 4, 1), {}, QDate(2025, 3, 31), "295.00"},
        {QDate(2025, 2, 15), {{"2024/03/31", {}}}, QDate(2025, 3, 31), "-55.00"},
        {QDate(2025, 2, 15), {{"2024/02/29", {}}}, QDate(2025, 2, 28), "495.00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.proposed.toString().toStdString());
        bookgen::FixedClock clock(QDateTime(c.today, QTime(10, 0)));
        // The clock is installed before the form is built, since the form takes its proposed date
        // from it, and is declared first so that it outlives the installation.
        ScopedClock installed(clock);
        bookgen::SmallBooks b = openBooks();
        b.closings = c.closings;
        LedgerBooks books(b);
        TYearEndForm form(nullptr, books.db());
        EXPECT_EQ(form.transDate->date(), c.proposed);
        // The end of the day matters for the profit: voucher 5 stands at 23:59 on 2024/03/31, and
        // without its 50 the first case would show 300.00.
        EXPECT_EQ(form.transDate->value().timeText(), "23:59");
        EXPECT_EQ(form.profitLost->text().toStdString(), c.profit);
        // The account that takes the profit can be chosen only while the books have no closing.
        EXPECT_EQ(form.stock->isEnabled(), c.closings.empty());
        EXPECT_EQ(form.stock->currentText(), QString::fromUtf8("3101 累積盈虧"));
    }
}

TEST(YearEndFormTest, CloseThenCancelThroughTheKeys) {
    bookgen::FixedClock clock(QDateTime(QDate(2025, 2, 15), QTime(10, 0)));
    ScopedClock installed(clock);
    LedgerBooks books(openBooks());
    // A dump of the whole books, compared again after the refused question and after the cancel,
    // shows that neither leaves a trace.
    const std::string before = bookgen::dumpBooks();
    ScriptedDialogs dialogs;
    TYearEndForm form(nullptr, books.db());
    dialogs.answerNo();   // the first closing question
    dialogs.answerYes();  // the second
    dialogs.answerYes();  // the cancel question
    // The script is only queued here and runs inside showModal below. The answers above are used
    // up in the order in which the questions come, so a question added or dropped in the form
    // shifts the ones after it.
    VclForm::pushModalScript([&](VclForm& f) {
        EXPECT_TRUE(renderToPng(f, testOutputFolder("reports") + "/TYearEndForm.png"));
        pressKey(f, Qt::Key_F9);  // no closing yet
        pressKey(f, Qt::Key_F4);
        // The first F4 was answered with No, so nothing may have been written yet.
        EXPECT_EQ(bookgen::dumpBooks(), before);
        pressKey(f, Qt::Key_F4);
        // After the closing the form moves on by itself: the next date is a year later, and the
        // profit is that of the vouchers after 2024/03/31, 80 - 135 = -55.
        EXPECT_EQ(form.transDate->date(), QDate(2025, 3, 31));
        EXPECT_FALSE(form.stock->isEnabled());
        EXPECT_EQ(form.profitLost->text().toStdString(), "-55.00");
        QTest::mouseClick(f.findChild<QPushButton*>("cancelYearEndButton"), Qt::LeftButton);
        // With its only closing cancelled, the form is back at its first proposal and the account
        // can be chosen again.
        EXPECT_EQ(form.transDate->date(), QDate(2024, 3, 31));
        EXPECT_TRUE(form.stock->isEnabled());
        // Ends the modal loop, so that showModal returns and the checks after it run.
        pressKey(f, Qt::Key_Escape);
    });
    form.showModal();
    std::vector<QString> messages;
    for (const auto& call : dialogs.calls) messages.push_back(call.kind + ": " + call.message);
    const std::vector<QString> expected = {
        QString::fromUtf8("showInfo: 沒有以往結帳資料."),
        QString::fromUtf8("askYesNo: 是否決定把 '2024/03/31' 前的所有帳戶結帳, 並把 350.00 的淨損益結轉到 "
                          "'3101 累積盈虧' 帳戶嗎?"),
        QString::fromUtf8("askYesNo: 是否決定把 '2024/03/31' 前的所有帳戶結帳, 並把 350.00 的淨損益結轉到 "
                          "'3101 累積盈虧' 帳戶嗎?"),
        QString::fromUtf8("showInfo: 結帳完成. '2024/03/31' 前的所有傳票已結帳完畢."),
        QString::fromUtf8("askYesNo: 要取消 '2024/03/31' 結帳資料嗎?"),
        QString::fromUtf8("showInfo: 2024/03/31 的結帳已成功被取消."),
    };
    // Comparing the whole list also catches a message too many, one missing or one out of order.
    EXPECT_EQ(messages, expected);
    EXPECT_EQ(bookgen::dumpBooks(), before);
}

TEST(YearEndFormTest, RefusalsAndFailuresShowTheirMessage) {
    bookgen::FixedClock clock(QDateTime(QDate(2025, 2, 15), QTime(10, 0)));
    ScopedClock installed(clock);
    bookgen::SmallBooks b = openBooks();
    b.closings = {{"2024/06/30", {}}};
    LedgerBooks books(b);
    const std::string before = bookgen::dumpBooks();
    ScriptedDialogs dialogs;
    TYearEndForm form(nullptr, books.db());
    // The same day as the existing closing, which is the nearest date that must be refused: a new
    // closing has to be later than the last one.
    form.transDate->setValue(parseDateTime("2024/06/30 0:00"));
    dialogs.answerYes();
    form.YesActionExecute();
    // The question comes before the refusal, so call 0 is the question and call 1 the message.
    ASSERT_EQ(dialogs.calls.size(), 2u);
    EXPECT_EQ(dialogs.calls[1].message, QString::fromUtf8("結帳日期必須在上次結帳之後."));
    // A failing write: the guard rolls back and shows the engine's message; nothing is stored.
    form.transDate->setValue(parseDateTime("2024/12/31 0:00"));
    // The failure comes part way through the writes of the closing, so there is something for the
    // rollback to undo.
    form.service().failAfterWrite(3);
    dialogs.answerYes();
    // Runs the command as a key or button would, not YesActionExecute directly, so that the
    // handling around a command takes part.
    form.command("YesAction")->trigger();
    ASSERT_EQ(dialogs.calls.size(), 4u);
    EXPECT_EQ(dialogs.calls[3].kind, "showInfo");
    EXPECT_EQ(bookgen::dumpBooks(), before);
}

TEST(YearEndFormTest, RegisteredForTheMainWindow) {
    FormFactory factory;
    registerReportForms(factory);
    EXPECT_TRUE(factory.has("TYearEndForm"));
}

TEST(YearEndFormTest, HistoryReportFromTheClosingForm) {
    {
        // The history form is handed no database and reads the books that are open, so this block
        // ends the first books before the next ones are made. Without a closing the grid has its
        // heading row alone.
        LedgerBooks books(openBooks());
        TYearEndReportForm empty(nullptr);
        EXPECT_EQ(empty.grid->rowCount(), 1);
        EXPECT_FALSE(empty.findChild<QPushButton*>("printButton")->isEnabled());
    }
    LedgerBooks books;  // closings 2024/03/31 and 2024/06/30
    ScriptedDialogs dialogs;
    TYearEndForm form(nullptr, books.db());
    // Checks inside a script that never ran would pass unnoticed; the flag shows that the history
    // window did open.
    bool shown = false;
    VclForm::pushModalScript([&](VclForm& f) {
        auto& history = static_cast<TYearEndReportForm&>(f);
        shown = true;
        EXPECT_TRUE(renderToPng(f, testOutputFolder("reports") + "/TYearEndReportForm.png"));
        // Cells are addressed by column, then row. Each closing has a column from 2 on, row 1
        // holds the profit and the accounts start at row 2, so (2, 2) is 1101 at the first
        // closing: 950.00.
        EXPECT_EQ(history.grid->cells(2, 0), "2024/03/31");
        EXPECT_EQ(history.grid->cells(3, 0), "2024/06/30");
        EXPECT_EQ(history.grid->cells(2, 1), "350.00");
        EXPECT_EQ(history.grid->cells(1, 2), QString::fromUtf8("1101 現金"));
        EXPECT_EQ(history.grid->cells(2, 2), "950.00");
        EXPECT_EQ(history.grid->cells(3, 3), "0");  // 1102 is not held by the second closing
        // The profit-and-loss row in the same letters as the account rows, and no cell open for editing.
        EXPECT_EQ(history.grid->shownFont(1, 1), history.grid->shownFont(1, 2));
        for (QWidget* editor : history.grid->findChildren<QLineEdit*>()) EXPECT_FALSE(editor->isVisible());
        history.BitBtn1Click();
    });
    form.historyActionExecute();
    EXPECT_TRUE(shown);
    EXPECT_TRUE(dialogs.calls.empty());
}

// The account column shows every code and name whole in the grid's letters, also a long name.
TEST(YearEndFormTest, HistoryShowsEveryAccountNameWhole) {
    bookgen::SmallBooks b = handWrittenBooks();
    for (bookgen::SmallAccount& a : b.accounts)
        if (a.code == 1102) a.name = u"辦公室設備成本及累計折舊";
    LedgerBooks books(b);
    TYearEndReportForm history(nullptr);
    history.show();
    // Lets the pending show and layout events run before the column is measured.
    QApplication::processEvents();
    EXPECT_TRUE(renderToPng(history, testOutputFolder("reports") + "/TYearEndReportForm_long_name.png"));
    StringGrid& grid = *history.grid;
    const QFontMetrics metrics(grid.font());
    // Qt's item views leave this margin on both sides of a cell's text, so a name is whole only if
    // its width plus twice the margin fits the column.
    const int margin = grid.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &grid) + 1;
    // Makes sure that the long name is in the grid; without it the loop below would prove nothing
    // about long names.
    ASSERT_EQ(grid.cells(1, 3), QString::fromUtf8("1102 辦公室設備成本及累計折舊"));
    for (int r = 1; r < grid.rowCount(); r++)
        EXPECT_LE(metrics.horizontalAdvance(grid.cells(1, r)) + 2 * margin, grid.colWidths(1)) << r;
    // Fitting the names may widen the column but not take it below 160.
    EXPECT_GE(grid.colWidths(1), 160);
    history.hide();
}

TEST(YearEndFormTest, PrintedHistoryHoldsTheFiguresAndNoObjectIds) {
    LedgerBooks books;  // closings 2024/03/31 and 2024/06/30
    // CompanyName is a global that the printout shows; it is put back right after printing, before
    // an ASSERT can leave the test.
    const QString company = CompanyName;
    CompanyName = "示範有限公司";
    QTemporaryDir out;
    const QString pdf = out.path() + "/history.pdf";
    report::PdfFilePrinters printers(pdf);
    TYearEndReportForm history(nullptr, &printers);
    // Printing opens the preview as a modal window. The script has to be queued before
    // printButtonClick, prints from the preview and closes it so that the call returns.
    VclForm::pushModalScript([](VclForm& f) {
        auto& preview = static_cast<TPrintPreviewUForm&>(f);
        preview.printButtonClick();
        preview.closeForm();
    });
    history.printButtonClick();
    CompanyName = company;
    // A script left over would mean that the preview never opened.
    EXPECT_EQ(VclForm::unfinishedModalScripts(), 0);
    ASSERT_EQ(printers.prints, 1);

    QProcess p;
    p.start("pdftotext", {"-layout", pdf, "-"});
    // Needs the pdftotext program on the path; the wait also fails when it cannot be started or
    // takes more than 30 seconds.
    ASSERT_TRUE(p.waitForFinished(30000));
    const QString text = QString::fromUtf8(p.readAllStandardOutput());
    for (const char* shown : {"示範有限公司", "結帳報表", "2024/03/31", "2024/06/30", "損益", "350.00", "1101 現金",
                              "950.00", "3101 累積盈虧"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(shown))) << shown << "\n" << text.toStdString();
    // Ids are compared with whole words, because a short id such as 12 may well occur inside an
    // amount or a date.
    QStringList words = text.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
    ASSERT_GT(history.grid->rowCount(), 2);
    // Column 0 of the grid holds the object ids, from row 2 on, below the heading and the profit
    // row. The check above makes sure that there is at least one such row to test.
    for (int r = 2; r < history.grid->rowCount(); r++) {
        const QString id = history.grid->cells(0, r);
        ASSERT_FALSE(id.isEmpty());
        EXPECT_FALSE(words.contains(id)) << "object id " << id.toStdString() << " printed\n" << text.toStdString();
    }
}

// One sans family draws Latin letters and digits in every window, whatever font a form asks for, and the
// CJK font draws the Chinese: the closing window and its history ask for "細明體", the balance sheet for
// nothing in particular.
TEST(ProgramFont, LatinInOneSansFamilyChineseInTheCjkFont) {
    LedgerBooks books;
    TYearEndForm closing(nullptr, books.db());
    TYearEndReportForm history(nullptr);
    TBalanceSheetForm sheet(nullptr, books.db());
    std::vector<QWidget*> widgets = {&closing, &history, history.grid, &sheet, sheet.grid};
    for (QWidget* form : {static_cast<QWidget*>(&closing), static_cast<QWidget*>(&history)})
        for (QPushButton* b : form->findChildren<QPushButton*>()) widgets.push_back(b);
    // One set collects the Latin families of all the widgets, so its size of 1 at the end means
    // that they share a family, not merely that each uses a single one. The Chinese is checked
    // widget by widget, and names are compared in lower case so that spelling alone makes no
    // difference.
    QSet<QString> latin;
    for (QWidget* w : widgets) {
        const QString name = w->objectName();
        for (const QString& family : familiesDrawing("F1 Esc 2026/04/01", w->font())) latin << family.toLower();
        QStringList chinese = familiesDrawing(QString::fromUtf8("說明關閉損益"), w->font());
        for (QString& family : chinese) family = family.toLower();
        EXPECT_EQ(chinese, QStringList{QString::fromLatin1(report::kCjkFamily).toLower()}) << name.toStdString();
    }
    EXPECT_EQ(latin.size(), 1) << QStringList(latin.values()).join(", ").toStdString();
    // A CJK font has Latin letters of its own, so a single shared family is not enough: it must
    // also be a different one.
    EXPECT_FALSE(latin.contains(QString::fromLatin1(report::kCjkFamily).toLower()));
}
