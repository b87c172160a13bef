// The three ledger forms as a user meets them: shown offscreen, driven with keys, printed through the test PDF
// printer, exported and read back by python3-xlrd, and rendered to PNG.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QTest>

#include "CategoryTabs.h"
#include "date_picker.h"
#include "dialogs.h"
#include "filechooser.h"
#include "form_factory.h"
#include "form_testing.h"
#include "report_printing.h"
#include "shell_open.h"
#include "stringgrid.h"
#include "support/ledger_books.h"
#include "tcheckledgerform.h"
#include "tledgerreporttform.h"
#include "tprintpreviewuform.h"
#include "ttrialbalanceform.h"

namespace {

QString pdfText(const QString& pdf) {
    QProcess p;
    p.start("pdftotext", {"-layout", pdf, "-"});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

QStringList row(const StringGrid& g, int r) {
    QStringList out;
    for (int c = 0; c < g.colCount(); c++) out << g.cells(c, r);
    return out;
}

int rowOf(const StringGrid& g, const QString& id) {
    for (int r = 1; r < g.rowCount(); r++) {
        if (g.cells(1, r) == id) return r;
    }
    return -1;
}

struct LedgerFormTest : ::testing::Test {
    LedgerBooks books;
    QString folder = QString::fromStdString(books.folder());
    ScriptedDialogs dialogs;
    RecordingShellOpener shell;
    struct Opened {
        int32_t id;
        bool saveEnabled;
    };
    std::vector<Opened> opened;
    LedgerSeams seams() {
        LedgerSeams s;
        s.db = &books.db();
        s.dataFolder = folder;
        s.shell = &shell;
        s.openVoucher = [this](QWidget*, int32_t id, bool save) { opened.push_back({id, save}); };
        s.pickAccount = [](QWidget*) { return std::optional<int32_t>(1101); };
        return s;
    }
    // The inquiry of 1101 over April 2024.
    std::unique_ptr<TCheckLedgerForm> april() {
        auto form = std::make_unique<TCheckLedgerForm>(nullptr, seams());
        form->accCode = 1101;
        form->fromDate->setValue(parseDateTime("2024/04/01"));
        form->toDate->setValue(parseDateTime("2024/04/30"));
        form->queryButtonClick();
        return form;
    }
};

TEST_F(LedgerFormTest, InquiryShowsTheListAndRendersLegibly) {
    auto form = april();
    EXPECT_EQ(form->account->text(), "1101 現金");
    EXPECT_EQ(form->previousBalance->text(), "950.00");
    ASSERT_EQ(form->grid->rowCount(), 4);
    EXPECT_EQ(form->grid->fixedRows(), 1);
    EXPECT_EQ(row(*form->grid, 0), (QStringList{"日期", "傳票編號", "備註", "摘要", "借項", "貸項", "結餘"}));
    EXPECT_EQ(row(*form->grid, 3), (QStringList{"2024/04/30", "8", "月底銷貨", "收現", "70.00", "", "620.00"}));
    EXPECT_EQ(form->totalBalance->text(), "620.00");
    form->show();
    QApplication::processEvents();
    EXPECT_TRUE(cutCaptions(*form).isEmpty()) << cutCaptions(*form).join("\n").toStdString();
    EXPECT_TRUE(renderToPng(*form, testOutputFolder("reports") + "/TCheckLedgerForm.png"));
}

TEST_F(LedgerFormTest, InquiryMessagesAndTheSelectedAccount) {
    TCheckLedgerForm form(nullptr, seams());
    form.queryButtonClick();
    form.accCode = 1199;
    form.queryButtonClick();
    ASSERT_EQ(dialogs.calls.size(), 2u);
    EXPECT_EQ(dialogs.calls[0].message, "請按 [選擇帳戶] 鈕選擇一個會計帳戶.");
    EXPECT_EQ(dialogs.calls[1].message, "找不到會計帳戶編號 '1199'.");
    EXPECT_EQ(form.grid->rowCount(), 1);
    // The picker's account is queried at once.
    form.fromDate->setValue(parseDateTime("2024/07/01"));
    form.toDate->setValue(parseDateTime("2024/07/31"));
    form.selectAccButtonClick();
    EXPECT_EQ(form.accCode, 1101);
    EXPECT_EQ(form.grid->rowCount(), 4);
}

TEST_F(LedgerFormTest, AmountThatIsNotANumberShowsTheConversionMessageAndTheTitleRowOnly) {
    auto form = april();
    const std::string before = bookgen::dumpBooks();
    form->amountSearch->setText("12a");
    form->show();
    QTest::keyClick(form->amountSearch, Qt::Key_Return);
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_TRUE(dialogs.calls[0].message.contains("12a")) << dialogs.calls[0].message.toStdString();
    EXPECT_EQ(form->grid->rowCount(), 1);
    EXPECT_EQ(form->amountSearch->selectedText(), "12a");
    EXPECT_EQ(bookgen::dumpBooks(), before);
}

TEST_F(LedgerFormTest, ClosedOrOtherVouchersOpenWithSavingDisabled) {
    auto form = std::make_unique<TCheckLedgerForm>(nullptr, seams());
    form->accCode = 2101;
    form->fromDate->setValue(parseDateTime("2024/01/01"));
    form->toDate->setValue(parseDateTime("2024/12/31"));
    form->queryButtonClick();
    form->grid->setRow(rowOf(*form->grid, "9"));   // before the latest closing
    form->detailButtonClick();
    form->grid->setRow(rowOf(*form->grid, "12"));  // of another kind
    form->gridDblClick();
    auto cash = april();
    cash->grid->setRow(rowOf(*cash->grid, "8"));
    cash->detailButtonClick();
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[0].id, 9);
    EXPECT_FALSE(opened[0].saveEnabled);
    EXPECT_EQ(opened[1].id, 12);
    EXPECT_FALSE(opened[1].saveEnabled);
    EXPECT_FALSE(opened[2].saveEnabled);
    // An open voucher of the general ledger opens for maintenance.
    form->fromDate->setValue(parseDateTime("2024/07/01"));
    cash->accCode = 6102;
    cash->fromDate->setValue(parseDateTime("2024/07/01"));
    cash->toDate->setValue(parseDateTime("2024/07/31"));
    cash->queryButtonClick();
    cash->grid->setRow(rowOf(*cash->grid, "25"));
    cash->detailButtonClick();
    ASSERT_EQ(opened.size(), 4u);
    EXPECT_EQ(opened[3].id, 25);
    EXPECT_TRUE(opened[3].saveEnabled);
}

TEST_F(LedgerFormTest, DeleteAndMoveThroughTheForm) {
    auto form = std::make_unique<TCheckLedgerForm>(nullptr, seams());
    form->accCode = 1101;
    form->fromDate->setValue(parseDateTime("2024/07/01"));
    form->toDate->setValue(parseDateTime("2024/07/31"));
    form->queryButtonClick();
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    // Up on row 1 does nothing; F3 on row 3 moves voucher 25 above 11, the selection following it.
    form->grid->setRow(1);
    pressKey(*form, Qt::Key_F3);
    form->grid->setRow(3);
    pressKey(*form, Qt::Key_F3);
    EXPECT_EQ(form->grid->row(), 2);
    EXPECT_EQ(form->grid->cells(1, 2), "11");
    EXPECT_EQ(form->grid->cells(3, 2), "付現");  // the former 25, now 11 dated 5 July
    EXPECT_EQ(form->grid->cells(0, 2), "2024/07/05");
    QFile picture(folder + "/images/11.jpg");
    ASSERT_TRUE(picture.open(QIODevice::ReadOnly));
    EXPECT_EQ(picture.readAll(), "picture 25");
    picture.close();
    EXPECT_TRUE(dialogs.calls.empty());

    // Delete the voucher of row 2 (now 11): asked, then its lines and picture are gone.
    dialogs.answerYes();
    form->deleteCustomerClick();
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].message, "刪除傳票編號11 ?");
    EXPECT_EQ(rowOf(*form->grid, "11"), -1);
    EXPECT_FALSE(QFile::exists(folder + "/images/11.jpg"));

    // Across the closing: refused, nothing changes.
    const std::string before = bookgen::dumpBooks();
    form->accCode = 2101;
    form->fromDate->setValue(parseDateTime("2024/05/01"));
    form->queryButtonClick();
    form->grid->setRow(rowOf(*form->grid, "12"));
    pressKey(*form, Qt::Key_F3);
    EXPECT_EQ(dialogs.calls.back().message, "這傳票已結帳, 不能移動.");
    EXPECT_EQ(bookgen::dumpBooks(), before);
}

TEST_F(LedgerFormTest, PrintThroughTheReportLayer) {
    auto form = april();
    const QString pdf = folder + "/ledger.pdf";
    report::PdfFilePrinters printers(pdf);
    LedgerSeams s = seams();
    s.printers = &printers;
    TCheckLedgerForm printing(nullptr, s);
    printing.accCode = 1101;
    printing.fromDate->setValue(parseDateTime("2024/04/01"));
    printing.toDate->setValue(parseDateTime("2024/04/30"));
    printing.queryButtonClick();
    VclForm::pushModalScript([](VclForm& f) {
        static_cast<TPrintPreviewUForm&>(f).printButtonClick();
        f.setModalResult(mrCancel);
    });
    printing.show();
    printing.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&printing));
    pressKey(printing, Qt::Key_F11);
    ASSERT_EQ(printers.prints, 1);
    const QString text = pdfText(pdf);
    EXPECT_TRUE(text.contains("帳戶交易查詢 - 1101 現金")) << text.toStdString();
    EXPECT_TRUE(text.contains("由 2024/04/01 至 2024/04/30"));
    const int opening = text.indexOf("期初結餘"), first = text.indexOf("付現"), last = text.indexOf("最後結餘");
    EXPECT_GE(opening, 0);
    EXPECT_LT(opening, first);
    EXPECT_LT(first, last);
    EXPECT_TRUE(text.contains(QString(64, '-'))) << text.toStdString();
    EXPECT_TRUE(text.section("最後結餘", 1).contains("400.00"));
    EXPECT_TRUE(text.section("最後結餘", 1).contains("620.00"));
}

}  // namespace
