// The quick-entry sheet as its user meets it: shown offscreen and driven with keys. The grid keys with the
// account lookups, date and sum completion, double-clicks in the category grids, the save through F4 and the
// close, the workbook export and import, the print, the saved column widths, and a picture of a filled sheet.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

#include "TQuickForm.h"
#include "amount.h"
#include "books_fixture.h"
#include "dialogs.h"
#include "filechooser.h"
#include "form_factory.h"
#include "globals.h"
#include "report_printing.h"
#include "shell_open.h"
#include "support/form_testing.h"
#include "support/voucher_books.h"
#include "test_clock.h"
#include "TPrintPreviewUForm.h"

using namespace orvex;

namespace {

QString u8(const char* s) {
    return QString::fromUtf8(s);
}

class RecordingOpener : public ShellOpener {
  public:
    bool openFile(const QString& path) override {
        opened.push_back(path);
        return true;
    }
    bool openUrl(const QUrl&) override { return false; }
    bool startProgram(const QString&, const QStringList&) override { return false; }
    QStringList opened;
};

QString runTool(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(120000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

class QuickForm : public ::testing::Test {
  protected:
    QuickForm() : clock(QDateTime(QDate(2024, 5, 20), QTime(9, 0))), scope(clock) {
        books.addSettings(2);
        DecimalPlaces = 2;
        setNextNumber(books.db(), 120);
    }
    ~QuickForm() override { form.reset(); }

    TQuickForm& open(bool show = true) {
        form = std::make_unique<TQuickForm>(nullptr, books.db(), &opener, &printers);
        form->loadAccountGrids();
        form->pickAccount = [this]() -> std::optional<std::pair<dbReference<AccCat>, QString>> {
            if (pick == 0) return std::nullopt;
            const auto a = accountRef(pick);
            dbCursor<AccCat> c;
            c.moveTo(a);
            return std::pair{a, QString::number(pick) + " " + QString::fromUtf16(c->chinese)};
        };
        books.db().commit();
        form->setWindowState(Qt::WindowNoState);
        form->resize(1024, 738);
        if (show) {
            form->show();
            QApplication::setActiveWindow(form.get());
            EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
            form->grid->setFocus();
            form->grid->selectCell(0, 1);
            form->grid->showEditor();
        }
        return *form;
    }

    void choose(int32_t code) {
        pick = code;
        form->searchCustomerButtonClick(form->searchCustomerButton);
    }

    // "\n" presses Enter, "\t" Tab, anything else is typed into the focused control.
    void play(const std::vector<const char*>& script) {
        for (const char* step : script) {
            const std::string s = step;
            if (s == "\n")
                pressKey(*form, Qt::Key_Return);
            else if (s == "\t")
                pressKey(*form, Qt::Key_Tab);
            else
                QTest::keyClicks(QApplication::focusWidget(), u8(step));
        }
    }

    void at(int col, int row) {
        form->grid->setFocus();
        form->grid->selectCell(col, row);
        form->grid->showEditor();
    }

    QString cell(int col, int row) const { return form->grid->cells(col, row); }

    void setRow(int r, const char* code, const char* name, const char* date, const char* pay,
                const char* dep) {
        const char* texts[] = {code, name, date, "d", pay, dep};
        for (int c = 0; c < 6; c++) form->grid->setCells(c, r, u8(texts[c]));
    }

    bookgen::FixedClock clock;
    ScopedClock scope;
    LangFolderScope lang;
    ChartBooks books;
    ScriptedDialogs dialogs;
    RecordingOpener opener;
    QTemporaryDir out;
    report::PdfFilePrinters printers{out.path() + "/print.pdf"};
    int32_t pick = 1210;
    std::unique_ptr<TQuickForm> form;
};

}  // namespace

TEST_F(QuickForm, KeysWalkARowAndCompleteItsCells) {
    open();
    choose(1210);
    form->remark->setText(u8("零用金"));
    at(0, 1);
    play({"6100", "\n"});
    EXPECT_EQ(cell(0, 1), "6100");
    EXPECT_EQ(cell(1, 1), u8("租金"));
    EXPECT_EQ(cell(2, 1), "2024/05/20");  // today
    EXPECT_EQ(form->grid->col(), 2);
    play({"\n"});
    EXPECT_EQ(cell(3, 1), u8("零用金"));  // the remark
    EXPECT_EQ(form->grid->col(), 3);
    play({"\n", "100+20.5+1,000", "\n"});
    EXPECT_EQ(cell(4, 1), "1,120.50");
    EXPECT_EQ(form->grid->col(), 0);
    EXPECT_EQ(form->grid->row(), 2);
    EXPECT_EQ(cell(0, 2), "6100");  // the next row starts with the same account
    EXPECT_EQ(cell(6, 1), "-1,120.50");
    EXPECT_EQ(form->closeBalance->text(), "-1,120.50");

    // A typed date is kept when the code is entered (fill A); a short form completes from the row above.
    form->grid->setCells(2, 2, "2024/05/01");
    play({"\n"});
    EXPECT_EQ(cell(2, 2), "2024/05/01");
    form->grid->setCells(2, 2, "7");
    play({"\n"});
    EXPECT_EQ(cell(2, 2), "2024/05/07");
    EXPECT_EQ(cell(3, 2), u8("零用金"));  // the description above

    // An amount that does not read stops the key: the cell and the selection stay.
    play({"\n", "12x", "\n"});
    EXPECT_EQ(cell(4, 2), "12x");
    EXPECT_EQ(form->grid->col(), 4);
    // So does an amount beyond the limit, with the limit's message shown at the cell.
    const size_t messages = dialogs.calls.size();
    form->grid->setCells(4, 2, "");
    at(4, 2);
    play({"99999999999999.99", "\n"});
    ASSERT_EQ(dialogs.calls.size(), messages + 1);
    EXPECT_EQ(dialogs.calls.back().message, u8("金額超出範圍 (最大 999,999,999,999.99)"));
    EXPECT_EQ(cell(4, 2), "99999999999999.99");
    EXPECT_EQ(form->grid->col(), 4);
    EXPECT_EQ(form->grid->row(), 2);
    QApplication::processEvents();
    ASSERT_TRUE(renderToPng(*form, testOutputFolder("ledger") + "/quick_amount_beyond_limit.png"));

    // The income tab sends Tab from the description to the deposit; an empty deposit writes the zero.
    at(0, 3);
    form->grid->setCells(0, 3, "");
    play({"4100", "\t", "\t"});
    EXPECT_EQ(form->accPageControl->currentIndex(), 3);
    play({"\t"});
    EXPECT_EQ(form->grid->col(), 5);
    play({"\n"});
    EXPECT_EQ(cell(5, 3), QString::fromStdString(formatAmount(0)));
    EXPECT_EQ(form->grid->row(), 4);

    // Enter on an empty code clears the row's first four cells and goes to the save button.
    form->grid->setCells(0, 4, "");
    form->grid->setCells(2, 4, "2024/05/09");
    form->grid->setCells(3, 4, "x");
    at(0, 4);
    play({"\n"});
    for (int c = 0; c < 4; c++) EXPECT_EQ(cell(c, 4), "") << c;
    EXPECT_EQ(QApplication::focusWidget(), form->YesButton);
}

// A whole date typed into the date cell is that date, whatever the row above holds; a decimal comma in an
// amount is refused at the cell in the form's words, never booked as a hundred times the amount.
TEST_F(QuickForm, AWholeTypedDateIsTakenAndADecimalCommaRefused) {
    open();
    choose(1210);
    at(0, 1);
    play({"6100", "\n"});
    EXPECT_EQ(form->grid->col(), 2);
    for (const char* whole : {"20250706", "2025/7/6", "2025-07-06"}) {
        SCOPED_TRACE(whole);
        form->grid->setCells(2, 1, whole);
        at(2, 1);
        play({"\n"});
        EXPECT_EQ(cell(2, 1), "2025/07/06");
        EXPECT_EQ(form->grid->col(), 3);
    }
    play({"\n"});
    ASSERT_EQ(form->grid->col(), 4);
    const size_t before = dialogs.calls.size();
    play({"12,50", "\n"});
    ASSERT_EQ(dialogs.calls.size(), before + 1);
    EXPECT_EQ(dialogs.calls.back().message, u8("「12,50」不是有效的數值."));
    EXPECT_EQ(cell(4, 1), "12,50");
    EXPECT_EQ(form->grid->col(), 4);
    EXPECT_EQ(form->grid->row(), 1);
    form->grid->setCells(4, 1, "1,250.5");
    at(4, 1);
    play({"\n"});
    EXPECT_EQ(cell(4, 1), "1,250.50");
    EXPECT_EQ(dialogs.calls.size(), before + 1);
    // Saved as typed: the date of the row, the amount of the cell.
    pressKey(*form, Qt::Key_F4);
    EXPECT_EQ(dialogs.calls.size(), before + 1);
    dbCursor<GeneralLedger> g;
    dbQuery q;
    const int32_t first = 120;
    q = "id=", first;
    ASSERT_EQ(g.selectByQuery(q), 1);
    EXPECT_EQ(g->transDate.shortDateText(), "2025/07/06");
}

TEST_F(QuickForm, AccountLookups) {
    {
        dbCursor<AccCat> a(dbCursorWritable);
        dbQuery q;
        const int32_t code = 6620;
        q = "accCode=", code;
        ASSERT_EQ(a.selectByQuery(q), 1);
        a->searchKey = const_cast<char*>("WATER");
        a.update();
        books.db().commit();
    }
    open();
    choose(1210);
    // Typing highlights: "11" shows the asset tab with the first 11xx account.
    at(0, 1);
    play({"11"});
    EXPECT_EQ(form->accPageControl->currentIndex(), 0);
    StringGrid* g = form->activeAccountGrid();
    EXPECT_EQ(g->cells(0, g->row()), "1111");
    // "9" changes nothing; "119" goes on to the first code after it.
    play({"9"});
    EXPECT_EQ(g->cells(0, g->row()), "1210");
    form->grid->setCells(0, 1, "");
    at(0, 1);
    play({"9"});
    EXPECT_EQ(form->accPageControl->currentIndex(), 0);
    EXPECT_EQ(g->cells(0, g->row()), "1210");
    form->grid->setCells(0, 1, "");
    at(0, 1);
    play({"11"});

    const struct {
        const char* typed;
        const char* code;
        const char* name;
        int tab;
    } cases[] = {
        {"ATE", "6620", "水費", 5},             // a search-key fragment
        {"%'", "6620", "水費", 5},              // matches nothing: the highlighted account stays
        {"1999", "1111", "辦公室設備成本", 0},  // no such code: the first 1xxx by code order
        {"1200", "1200", "流動資產", 0},        // any account by its code, a group too
        {"62", "6200", "佣金及費用", 5},        // the first code at or after "62"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        form->grid->setCells(0, 1, "");
        form->grid->setCells(1, 1, "");
        at(0, 1);
        play({c.typed, "\n"});
        EXPECT_EQ(cell(0, 1), u8(c.code));
        EXPECT_EQ(cell(1, 1), u8(c.name));
        EXPECT_EQ(form->accPageControl->currentIndex(), c.tab);
        EXPECT_EQ(form->grid->col(), 2);
    }
    EXPECT_TRUE(dialogs.calls.empty());

    // A tab without accounts has nothing highlighted to take: the typed code stays, no title comes in.
    form->accPageControl->accountGridAt(0)->setRowCount(1);
    form->grid->setCells(0, 1, "");
    form->grid->setCells(1, 1, "");
    at(0, 1);
    play({"1999", "\n"});
    EXPECT_EQ(cell(0, 1), "1999");
    EXPECT_EQ(cell(1, 1), "");
}

TEST_F(QuickForm, DoubleClicksChooseTheSheetAccountThenFillRows) {
    open();
    form->accPageControl->setCurrentIndex(0);
    StringGrid* assets = form->activeAccountGrid();
    int cashRow = -1;
    for (int r = 1; r < assets->rowCount(); r++)
        if (assets->cells(0, r) == "1210") cashRow = r;
    ASSERT_GT(cashRow, 0);
    const auto doubleClick = [assets](int row) {
        const QPoint p = assets->cellRect(0, row).center();
        QTest::mouseClick(assets->viewport(), Qt::LeftButton, {}, p);
        QTest::mouseDClick(assets->viewport(), Qt::LeftButton, {}, p);
    };
    doubleClick(cashRow);
    EXPECT_EQ(form->account->text(), u8("1210 現金"));
    EXPECT_FALSE(form->chosenAccount.isNull());
    EXPECT_EQ(cell(0, 1), "");  // no row filled
    form->grid->setCells(1, 1, u8("已有"));
    form->grid->setCells(2, 1, "2024/05/03");
    doubleClick(1);
    EXPECT_EQ(cell(0, 2), "1111");  // the first row without a name
    EXPECT_EQ(cell(2, 2), "2024/05/03");
    EXPECT_EQ(form->grid->row(), 2);
    EXPECT_EQ(form->grid->col(), 2);
}

TEST_F(QuickForm, SaveThroughF4ClosesAndTheRefusalsKeepTheSheet) {
    open();
    // Without an account: the message, and the form stays.
    setRow(1, "4100", "n", "2024/05/01", "", "500");
    pressKey(*form, Qt::Key_F4);
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].message, u8("請選擇帳戶."));
    choose(1210);
    // A zero opening shows as the amounts of the balance beside it do.
    EXPECT_EQ(form->openBalance->text(), "0.00");
    EXPECT_EQ(form->closeBalance->text(), "500.00");
    setRow(2, "9999", "n", "2024/05/01", "", "1");
    const std::string before = bookgen::dumpBooks();
    pressKey(*form, Qt::Key_F4);
    EXPECT_EQ(dialogs.calls.back().message, u8("找不到第2行帳戶編號9999."));
    EXPECT_TRUE(bookgen::dumpBooks() == before);
    EXPECT_TRUE(form->isVisible());

    // An amount that does not read: the conversion message; closing afterwards stores nothing of the sheet.
    setRow(2, "6100", "n", "2024/05/02", "8x", "");
    pressKey(*form, Qt::Key_F4);
    EXPECT_TRUE(form->isVisible());
    ASSERT_EQ(dialogs.calls.size(), 3u);
    EXPECT_TRUE(dialogs.calls[2].message.contains("8x")) << dialogs.calls[2].message.toStdString();
    EXPECT_TRUE(bookgen::dumpBooks() == before);
    EXPECT_EQ(storedNumbers(), std::vector<int32_t>{});

    setRow(2, "6100", "n", "2024/05/02", "80", "");
    VclForm::pushModalScript([](VclForm& f) { pressKey(f, Qt::Key_F4); });
    form->hide();
    EXPECT_EQ(form->showModal(), mrOk);
    EXPECT_EQ(storedNumbers(), (std::vector<int32_t>{120, 121}));
    EXPECT_EQ(nextNumber(), 122);
}

TEST_F(QuickForm, EscAsksWhenRowsAreKeyed) {
    open(false);
    form->grid->setCells(0, 1, "4100");
    dialogs.answerNo();
    VclForm::pushModalScript([&](VclForm& f) {
        pressKey(f, Qt::Key_Escape);
        EXPECT_TRUE(f.isVisible());
        EXPECT_EQ(cell(0, 1), "4100");
        dialogs.answerYes();
        pressKey(f, Qt::Key_Escape);
    });
    EXPECT_EQ(form->showModal(), mrCancel);
    ASSERT_EQ(dialogs.calls.size(), 2u);
    EXPECT_EQ(dialogs.calls[0].message, u8("是否關閉?"));
    EXPECT_EQ(storedNumbers(), std::vector<int32_t>{});
}

TEST_F(QuickForm, RowCommands) {
    open(false);
    for (int r = 1; r <= 8; r++) form->grid->setCells(0, r, QString::number(6100 + r));
    const struct {
        const char* answer;
        int rows;
        const char* message;  // null: none
    } adds[] = {{"3", 12, nullptr},
                {"0", 12, nullptr},
                {"1001", 12, "'1001' is not a valid integer value"},
                {"x", 12, "'x' is not a valid integer value"},
                {"1000", 1012, nullptr}};
    for (const auto& a : adds) {
        dialogs.calls.clear();
        dialogs.answerInput(u8(a.answer));
        form->addRowButtonClick();
        EXPECT_EQ(form->grid->rowCount(), a.rows) << a.answer;
        if (a.message)
            EXPECT_TRUE(!dialogs.calls.empty() && dialogs.calls.back().message == u8(a.message)) << a.answer;
    }
    form->grid->setRowCount(9);
    // Inserting into a full last row adds a row; removing keeps the count.
    form->currentRow = 2;
    dialogs.answerYes();
    form->insertLineClick();
    EXPECT_EQ(form->grid->rowCount(), 10);
    EXPECT_EQ(cell(0, 2), "");
    EXPECT_EQ(cell(0, 3), "6102");
    EXPECT_EQ(cell(0, 9), "6108");
    dialogs.answerYes();
    form->removeLineClick();
    EXPECT_EQ(form->grid->rowCount(), 10);
    EXPECT_EQ(cell(0, 2), "6102");
    EXPECT_EQ(cell(0, 9), "");
    // No row (a click outside every cell): nothing is asked.
    form->currentRow = -1;
    const size_t asked = dialogs.calls.size();
    form->removeLineClick();
    form->insertLineClick();
    EXPECT_EQ(dialogs.calls.size(), asked);
}

TEST_F(QuickForm, ExportAndImportTheSheet) {
    ScriptedFileChooser files;
    open(false);
    choose(1210);
    setRow(1, "4100", "銷售收入", "2024/05/01", "", "1,000.00");
    setRow(2, "6100", "租金", "2024/05/02", "80.00", "");
    form->updateBalances();
    const QString path = out.path() + "/sheet.xls";
    files.answer(path);
    dialogs.answerYes();
    form->exportButtonClick();
    ASSERT_FALSE(dialogs.calls.empty());
    EXPECT_EQ(dialogs.calls.back().message, "8" + u8("資料已成功輸出到") + path + u8(", 開啟嗎?"));
    EXPECT_EQ(opener.opened, QStringList{path});
    const std::vector<QStringList> rows = xlrdRows(path);
    ASSERT_EQ(rows.size(), 9u);
    for (int r = 0; r < 9; r++)
        for (int c = 0; c < 7; c++)
            EXPECT_EQ(rows[static_cast<size_t>(r)].value(c), cell(c, r)) << r << "," << c;

    // Importing gives the same cells.
    std::vector<QStringList> grid;
    for (int r = 1; r < 9; r++) {
        QStringList row;
        for (int c = 0; c < 7; c++) row << cell(c, r);
        grid.push_back(row);
        for (int c = 0; c < 7; c++) form->grid->setCells(c, r, "");
    }
    files.answer(path);
    form->ImportButtonClick();
    ASSERT_EQ(form->grid->rowCount(), 9);
    for (int r = 1; r < 9; r++)
        for (int c = 0; c < 7; c++) EXPECT_EQ(cell(c, r), grid[static_cast<size_t>(r - 1)].value(c));

    // An unreadable workbook: the reader's reason, the sheet as it was.
    const QString junk = out.path() + "/junk.xls";
    writeFileBytes(junk, "not a workbook");
    files.answer(junk);
    dialogs.calls.clear();
    form->ImportButtonClick();
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_FALSE(dialogs.calls[0].message.isEmpty());
    EXPECT_EQ(cell(0, 2), "6100");

    // An export that fails over an existing file leaves it as it was.
    const QByteArray kept = fileBytes(path);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 512;
    setrlimit(RLIMIT_FSIZE, &small);
    files.answer(path);
    dialogs.answerYes();  // replace it
    dialogs.calls.clear();
    form->exportButtonClick();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(fileBytes(path), kept);
    ASSERT_EQ(dialogs.calls.size(), 2u);
    EXPECT_EQ(dialogs.calls[0].message, u8("檔案存在, 取代它嗎?"));
    EXPECT_FALSE(dialogs.calls[1].message.contains(u8("資料已成功輸出到")));
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files).filter("sheet.xls.").size(), 0);
}

TEST_F(QuickForm, AWorkbookMadeElsewhereImportsAndSaves) {
    ScriptedFileChooser files;
    // 29 rows under the titles, made by LibreOffice from text: numbers for the codes and amounts, a date.
    QString csv = u8("帳戶編號,帳戶名稱,日期,摘要,支出,存入,結餘\n");
    csv += u8("4100,銷售收入,2024-05-01,貨款,,1500,\n");
    for (int r = 2; r <= 29; r++) csv += u8("6100,租金,2024/05/02,房租,") + QString::number(r) + ",,\n";
    const QString src = out.path() + "/typed.csv";
    writeFileBytes(src, csv.toUtf8());
    runTool("soffice",
            {"--headless", "--infilter=CSV:44,34,76,1", "--convert-to", "xls", "--outdir", out.path(), src});
    const QString xls = out.path() + "/typed.xls";
    ASSERT_TRUE(QFile::exists(xls)) << "LibreOffice made no workbook";
    open(false);
    choose(1210);
    files.answer(xls);
    form->ImportButtonClick();
    EXPECT_EQ(form->grid->rowCount(), 30);
    EXPECT_EQ(cell(0, 1), "4100");
    EXPECT_EQ(cell(5, 1), "1500.00");
    EXPECT_EQ(cell(2, 1), "2024/05/01");
    VclForm::pushModalScript([](VclForm& f) { pressKey(f, Qt::Key_F4); });
    EXPECT_EQ(form->showModal(), mrOk)
        << (dialogs.calls.empty() ? "" : dialogs.calls.back().message.toStdString());
    EXPECT_EQ(storedNumbers().size(), 29u);
}

TEST_F(QuickForm, PrintsTheSheetWithItsAccountLine) {
    CompanyName = u8("示範有限公司");
    open(false);
    choose(1210);
    form->remark->setText(u8("五月"));
    setRow(1, "4100", "銷售收入", "2024/05/01", "", "1,000.00");
    VclForm::pushModalScript([](VclForm& f) {
        static_cast<TPrintPreviewUForm&>(f).printButtonClick();
        pressKey(f, Qt::Key_Escape);
    });
    form->printActionExecute();
    EXPECT_EQ(printers.prints, 1);
    const QString text = runTool("pdftotext", {"-layout", out.path() + "/print.pdf", "-"});
    for (const char* wanted : {"快速加入表", "示範有限公司", "帳戶: 1210 現金", "備註: 五月", "期初結餘: 0",
                               "銷售收入", "1,000.00", "2024/05/01"})
        EXPECT_TRUE(text.contains(u8(wanted))) << wanted << "\n" << text.toStdString();
}

TEST_F(QuickForm, WidthsAreKeptButTheDateColumnAndAPicture) {
    open();
    choose(1210);
    form->remark->setText(u8("零用金"));
    setRow(1, "4100", "銷售收入", "2024/05/01", "", "1,000.00");
    setRow(2, "6100", "租金", "2024/05/02", "80.00", "");
    form->updateBalances();
    form->currentRow = 2;
    // The remark leaves 400 pixels of the header, its panel 300.
    EXPECT_EQ(form->remark->width(), form->headerPanel->width() - form->remark->x() - 400);
    EXPECT_EQ(form->Panel3->width(), form->headerPanel->width() - form->remark->x() - 300);
    EXPECT_TRUE(renderToPng(*form, testOutputFolder("ledger") + "/TQuickForm.png"));
    EXPECT_TRUE(cutCaptions(*form).isEmpty()) << cutCaptions(*form).join("\n").toStdString();
    form->grid->setColWidths(0, 111);
    form->grid->setColWidths(2, 222);
    VclForm::pushModalScript([](VclForm& f) { pressKey(f, Qt::Key_Escape); });
    dialogs.answerYes();
    form->hide();
    form->showModal();
    form.reset();
    open(false);
    EXPECT_EQ(form->grid->colWidths(0), 111);
    EXPECT_EQ(form->grid->colWidths(2), 100);
}

TEST_F(QuickForm, TheProgramBuildsItWithItsAccountGrids) {
    FormFactory factory;
    registerLedgerForms(factory);
    std::unique_ptr<VclForm> built = factory.create("TQuickForm", nullptr, {});
    auto* quick = dynamic_cast<TQuickForm*>(built.get());
    ASSERT_NE(quick, nullptr);
    EXPECT_GT(quick->accPageControl->accountGridAt(0)->rowCount(), 1);
    EXPECT_EQ(quick->caption(), u8("快速加入表"));
    built.reset();
    std::unique_ptr<VclForm> sample = factory.create("TSampleForm", nullptr, {});
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(sample->caption(), u8("建立示範資料庫"));
}
