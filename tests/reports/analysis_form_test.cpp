// The chart form as its openers and users meet it, offscreen: the drawn chart (pixels), copy, print with and
// without a template through the test PDF printer, the designer key, the openers and the refusals.
#include <gtest/gtest.h>

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QClipboard>
#include <QDateEdit>
#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QLineSeries>
#include <QProcess>
#include <QRegularExpression>
#include <QRadioButton>
#include <QTest>
#include <QValueAxis>

#include <memory>
#include <tuple>

#include "CategoryTabs.h"
#include "amount.h"
#include "TAnalyseForm.h"
#include "TBalanceSheetForm.h"
#include "TProfitLostForm.h"
#include "dialogs.h"
#include "form_factory.h"
#include "form_testing.h"
#include "globals.h"
#include "report_printing.h"
#include "report_template.h"
#include "shell_open.h"
#include "stringgrid.h"
#include "support/analysis_books.h"
#include "test_clock.h"
#include "TPrintPreviewUForm.h"

using analysis::Point;

namespace {

// Runs the program to its end, waiting at most 60 seconds, and returns its standard output. A
// non-zero exit code marks the calling test as failed with the program's error text, yet the
// output is still returned, because the fatal ASSERT macros cannot be used in a function that
// returns a value.
QString tool(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(60000);
    EXPECT_EQ(p.exitCode(), 0) << program.toStdString() << ": " << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The image rows of `pdfimages -list` (below its two title lines).
int imageCount(const QString& pdf) {
    // Skipping empty parts drops the piece after the last newline, so a PDF with one image gives
    // three lines and 3 - 2 = 1.
    const QStringList lines = tool("pdfimages", {"-list", pdf}).split('\n', Qt::SkipEmptyParts);
    return int(lines.size()) - 2;
}

// Pixels of a colour family: red bars, the green line, the blue title.
int countPixels(const QImage& image, const QRect& area, bool (*match)(const QColor&)) {
    int n = 0;
    // QRect's bottom() and right() are the last row and column inside the rectangle, hence the <=
    // in both loops. The area has to lie within the image.
    for (int y = area.top(); y <= area.bottom(); y++)
        for (int x = area.left(); x <= area.right(); x++) n += match(image.pixelColor(x, y)) ? 1 : 0;
    return n;
}
// The three families cannot overlap, since each needs its own channel high and the other two low.
// Blended edge pixels drop out: pure red mixed half with white is (255, 128, 128) and fails the
// green and blue limits, so counts come from solid colour.
bool red(const QColor& c) { return c.red() > 180 && c.green() < 60 && c.blue() < 60; }
// The lower limit of 100 lets a dark green such as (0, 128, 0) count.
bool green(const QColor& c) { return c.green() > 100 && c.red() < 80 && c.blue() < 80; }
bool blue(const QColor& c) { return c.blue() > 180 && c.red() < 80 && c.green() < 80; }

orvexTDateTime at(const char* text) { return parseDateTime(text); }

// Gives each test its own books, scripted dialogs and PDF printer, and points the global
// DataFolder below the scope's root folder. A test holds its form in a local unique_ptr, so the
// form is gone before the owner, books and printers it was handed are destroyed.
class AnalyseFormTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The old value has to be saved before the overwrite. TearDown puts it back even after a
        // failed ASSERT in the test body, so later tests do not inherit this folder.
        savedData_ = DataFolder;
        DataFolder = lang_.root() + "/db";
        QDir().mkpath(DataFolder);
    }
    void TearDown() override { DataFolder = savedData_; }

    // A form at a size the offscreen screen holds, its tabs filled.
    std::unique_ptr<TAnalyseForm> form(bool loadGrids = true) {
        auto f = std::make_unique<TAnalyseForm>(&owner_, books_.db(), &printers_);
        // Without this call the account tabs hold only their title rows, which is how a test gets
        // a form with no account to choose.
        if (loadGrids) f->loadAccountGrids();
        // Clears a maximised or full-screen state first, so that the size set next is the one the
        // pixel and label checks work with.
        f->setWindowState(Qt::WindowNoState);
        f->resize(1280, 860);
        return f;
    }

    // The profit-and-loss chart by months of the first half of 2024, bars and line.
    void monthlyProfitLoss(TAnalyseForm& f) {
        f.month->setChecked(true);
        // The bars come from periodShow, which is already checked on a new form; accShow adds the
        // running total as a line.
        f.accShow->setChecked(true);
        // Set after the month option, because choosing a preset moves the dates. The end is 23:59
        // so that vouchers entered during the last day are counted.
        f.setRange(at("2024/01/01"), at("2024/06/30 23:59"));
        QTest::mouseClick(f.findChild<QPushButton*>("plAnalyseButton"), Qt::LeftButton);
    }

    QString pdfPath() const { return lang_.root() + "/chart.pdf"; }

    // Must stay declared before printers_: members are built in declaration order, and the
    // printer's path is made from lang_.root().
    LangFolderScope lang_;
    QString savedData_;
    LedgerBooks books_{analysisBooks()};
    QWidget owner_;
    ScriptedDialogs dialogs_;
    // The same path as pdfPath() returns; the print tests read the file there, so the two must
    // change together.
    report::PdfFilePrinters printers_{lang_.root() + "/chart.pdf"};
};

TEST_F(AnalyseFormTest, ChartShowsRedBarsGreenLineAndItsTitle) {
    auto f = form();
    monthlyProfitLoss(*f);
    ASSERT_TRUE(dialogs_.calls.empty());
    // A month without a result gets no point at all, so month 3 is missing and later points move
    // up one place.
    const std::vector<Point> bars = {{"1", 100}, {"2", 50}, {"4", 600}, {"5", 700}, {"6", 200}};
    // Each point adds its month's bar to the total so far: 100, 100 + 50 = 150, 150 + 600 = 750,
    // 750 + 700 = 1450, 1450 + 200 = 1650.
    const std::vector<Point> line = {{"1", 100}, {"2", 150}, {"4", 750}, {"5", 1450}, {"6", 1650}};
    EXPECT_EQ(f->series().bars, bars);
    EXPECT_EQ(f->series().line, line);
    EXPECT_EQ(f->chart->title(), "由2024/01/01至2024/06/30");
    EXPECT_EQ(f->reportTitle->text(), "每月損益分析圖表");
    // What is drawn: a bar and a point per period on one category axis, the value axis over both series.
    ASSERT_EQ(f->bars->count(), 5);
    // Positions count the drawn periods, not the months: index 3 is the fourth period, "5", with
    // 700.
    EXPECT_EQ(f->bars->at(3), 700);
    ASSERT_EQ(f->Series2->count(), 5);
    // The line's x value is likewise the category index, so the last point, for "6", stands at x =
    // 4. Using the month number would put it beside the wrong bar.
    EXPECT_EQ(f->Series2->at(4), QPointF(4, 1650));
    EXPECT_EQ(f->axisX->categories(), (QStringList{"1", "2", "4", "5", "6"}));
    EXPECT_LE(f->axisY->min(), 0);
    // The largest bar is only 700; the 1650 comes from the line, so an axis fitted to the bars
    // alone would fail here.
    EXPECT_GE(f->axisY->max(), 1650);
    // One horizontal and one vertical axis.
    EXPECT_EQ(f->Series2->attachedAxes().size(), 2);
    // The axis groups thousands with "," as every amount does ("150,000", "116,150.25").
    EXPECT_TRUE(f->chart->localizeNumbers());
    EXPECT_EQ(f->chart->locale().toString(116150.25, 'g', 15), "116,150.25");
    EXPECT_EQ(f->chart->locale().toString(150000.0, 'f', 0), "150,000");
    EXPECT_TRUE(f->copyButton->isEnabled());
    EXPECT_TRUE(f->printAction->isEnabled());

    f->show();
    // Runs the event loop so that layout and painting are done before captions, labels and pixels
    // are examined.
    QTest::qWait(50);
    EXPECT_TRUE(cutCaptions(*f).isEmpty()) << cutCaptions(*f).join("\n").toStdString();
    // A label for each bar and each point, as amounts.
    QStringList labels;
    for (const TAnalyseForm::ValueLabel& label : f->valueLabels()) labels << label.text;
    // The bars' labels come first and the line's follow, each in period order.
    EXPECT_EQ(labels, (QStringList{"100.00", "50.00", "600.00", "700.00", "200.00", "100.00", "150.00",
                                   "750.00", "1,450.00", "1,650.00"}));
    EXPECT_TRUE(renderToPng(*f, testOutputFolder("reports") + "/TAnalyseForm.png"));
    const QImage chart = f->chartImage();
    ASSERT_EQ(chart.size(), f->Chart1->size());
    EXPECT_TRUE(chart.save(testOutputFolder("reports") + "/TAnalyseForm_chart.png"));
    const QRect whole = chart.rect();
    // The pixel counts are low floors rather than exact numbers, so small differences in font or
    // edge smoothing do not matter.
    EXPECT_GT(countPixels(chart, whole, red), 2000);
    EXPECT_GT(countPixels(chart, whole, green), 300);
    // The title's blue text at the top, nothing blue elsewhere.
    const QRect titleBand(0, 0, chart.width(), 60);
    EXPECT_GT(countPixels(chart, titleBand, blue), 100);
    // Rows 60 to 79 are left out of both checks as a margin between the title band and the rest.
    EXPECT_EQ(countPixels(chart, QRect(0, 80, chart.width(), chart.height() - 80), blue), 0);
    f->hide();
}

// The values' labels are amounts as every amount shows (grouped, with the books' two decimals, whatever the
// sum's last bits), each written whole inside the plot, none over another and none over its bar: a year of
// monthly results with cents, losses of millions and running totals beside the bars.
TEST(AnalyseFormLabelsTest, ValueLabelsAreAmountsWrittenWholeAndApart) {
    // Keeps the shared books' accounts and replaces only the vouchers.
    bookgen::SmallBooks b = analysisBooks();
    // Each voucher's two amounts cancel out, and a negative amount on 4101 is income. January is
    // split into three vouchers so that its bar, 990.1 + 990.1 + 991.1 = 2971.3, is a sum of
    // doubles that may carry stray last bits. February's expense of 23,752,832.39 makes a loss of
    // millions.
    b.vouchers = {
        {1, "2024/01/10 0:00", u"一月", {{1101, 990.1, u"收現"}, {4101, -990.1, u"銷貨"}}},
        {2, "2024/01/11 0:00", u"一月", {{1101, 990.1, u"收現"}, {4101, -990.1, u"銷貨"}}},
        {3, "2024/01/12 0:00", u"一月", {{1101, 991.1, u"收現"}, {4101, -991.1, u"銷貨"}}},
        {4, "2024/02/10 0:00", u"二月", {{6101, 23752832.39, u"薪資"}, {1101, -23752832.39, u"付現"}}},
        {5, "2024/03/10 0:00", u"三月", {{1101, 1896294.82, u"收現"}, {4101, -1896294.82, u"銷貨"}}},
        {6, "2024/04/10 0:00", u"四月", {{1101, 57900.5, u"收現"}, {4101, -57900.5, u"銷貨"}}},
    };
    for (int m = 5; m <= 12; m++) {
        const std::string day = "2024/" + std::to_string(m) + "/15 0:00";
        // Odd months earn and even months lose: month 5 gives 1234567.5 + 5 = 1234572.50, month 6
        // gives -98765.43 * 6 = -592592.58. Bars therefore point both ways next to each other.
        const double v = m % 2 ? 1234567.5 + m : -98765.43 * m;
        // Month 5 becomes voucher 7, carrying on from the six above without a repeated number.
        b.vouchers.push_back({m + 2, day, u"月", {{1101, v, u"收付"}, {4101, -v, u"銷貨"}}});
    }
    LedgerBooks books(b);
    ScriptedDialogs dialogs;
    QWidget owner;
    TAnalyseForm f(&owner, books.db());
    f.setWindowState(Qt::WindowNoState);
    f.resize(1280, 860);
    f.month->setChecked(true);
    f.accShow->setChecked(true);
    f.setRange(at("2024/01/01"), at("2024/12/31 23:59"));
    f.plAnalyseButtonClick();
    f.show();
    QTest::qWait(50);
    EXPECT_TRUE(f.chartImage().save(testOutputFolder("reports") + "/TAnalyseForm_labels.png"));
    const std::vector<TAnalyseForm::ValueLabel> labels = f.valueLabels();
    // Twelve bars and twelve line points. This is fatal on failure because the fixed indexes below
    // depend on it.
    ASSERT_EQ(labels.size(), 24u);
    const QStringList first = {labels[0].text, labels[1].text, labels[2].text, labels[3].text};
    EXPECT_EQ(first, (QStringList{"2,971.30", "-23,752,832.39", "1,896,294.82", "57,900.50"}));
    EXPECT_EQ(labels[12].text, "2,971.30");
    // The second running total: 2,971.30 - 23,752,832.39 = -23,749,861.09.
    EXPECT_EQ(labels[13].text, "-23,749,861.09");
    const QRectF plot = f.chart->plotArea();
    for (size_t i = 0; i < labels.size(); i++) {
        SCOPED_TRACE(labels[i].text.toStdString());
        // Labels 0 to 11 belong to the bars and 12 to 23 to the line, so label 13 is compared with
        // line point 1.
        const analysis::Point& p = i < 12 ? f.series().bars[i] : f.series().line[i - 12];
        EXPECT_EQ(labels[i].text, QString::fromStdString(formatAmount(p.value)));
        // The box is only worth comparing for a label that is shown, so a hidden one ends the
        // test.
        ASSERT_TRUE(labels[i].place.shown);
        const QRectF& box = labels[i].place.box;
        EXPECT_TRUE(plot.contains(box));
        // Comparing with the earlier labels only still covers each pair once.
        for (size_t j = 0; j < i; j++)
            EXPECT_FALSE(box.intersects(labels[j].place.box)) << labels[j].text.toStdString();
        // A bar's label stands beyond its end: above a profit, below a loss.
        if (labels[i].bar) {
            // The bar's end in chart coordinates, where y grows downwards. That is why a loss
            // needs the label's top at or past the end, and a profit needs the label's bottom at
            // or before it.
            const double end = f.chart->mapToPosition(QPointF(double(i), p.value), f.Series1).y();
            if (p.value < 0)
                EXPECT_GE(box.top(), end);
            else
                EXPECT_LE(box.bottom(), end);
        }
    }
    f.hide();
}

// The value axis leaves the labels their room and no more: a lone bar fills most of the plot, and drawing the
// chart again, or the window's size changing, leaves the axis as it was (a result of 25,673.17 took an axis to
// 30,000 and then, fitted again, to 40,000).
TEST(AnalyseFormAxisTest, TheValueAxisStaysAsTheChartIsDrawnAgain) {
    bookgen::SmallBooks b = analysisBooks();
    // One voucher in the year gives one yearly bar, so the axis depends on this value and its
    // label alone.
    b.vouchers = {{1, "2024/03/10 0:00", u"銷貨", {{1101, 25673.17, u"收現"}, {4101, -25673.17, u"銷貨"}}}};
    LedgerBooks books(b);
    ScriptedDialogs dialogs;
    QWidget owner;
    TAnalyseForm f(&owner, books.db());
    f.setWindowState(Qt::WindowNoState);
    f.resize(1280, 860);
    f.setRange(at("2024/01/01"), at("2024/12/31 23:59"));
    f.plAnalyseButtonClick();
    f.show();
    QTest::qWait(50);
    ASSERT_EQ(f.series().bars, (std::vector<Point>{{"2024", 25673.17}}));
    // Nice numbers around the bar and its label's room: 0 to 30,000.
    EXPECT_EQ(f.axisY->min(), 0);
    // The bar must be taller than three quarters of the axis, which keeps the maximum under about
    // 34,231: 30,000 passes (22,500) and 40,000 fails (30,000).
    EXPECT_GT(25673.17, 0.75 * f.axisY->max());
    // Reads the axis anew at each call, tick count included, so a changed division of the same
    // range is noticed too.
    const auto axis = [&] { return std::make_tuple(f.axisY->min(), f.axisY->max(), f.axisY->tickCount()); };
    const auto first = axis();
    // Several rounds, because an axis fitted to its own earlier result could grow a step each
    // time.
    for (int i = 0; i < 3; i++) {
        f.plAnalyseButtonClick();
        QTest::qWait(20);
        EXPECT_EQ(axis(), first) << i;
    }
    // Taller and then back, so any lasting change comes from the resizing itself and not from a
    // different final size.
    f.resize(1280, 900);
    QTest::qWait(20);
    f.resize(1280, 860);
    QTest::qWait(20);
    EXPECT_EQ(axis(), first);
    f.hide();
}

TEST_F(AnalyseFormTest, CopyLeavesTheChartOnTheClipboard) {
    auto f = form();
    monthlyProfitLoss(*f);
    f->show();
    QTest::qWait(20);
    // Emptied first, so the image found afterwards must come from this click.
    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(f->copyButton, Qt::LeftButton);
    const QImage copied = QGuiApplication::clipboard()->image();
    EXPECT_EQ(copied.size(), f->Chart1->size());
    EXPECT_GT(countPixels(copied, copied.rect(), red), 2000);
    ASSERT_EQ(dialogs_.calls.size(), 1u);
    EXPECT_EQ(dialogs_.calls[0].message, QString::fromUtf8("圖表已成功複製, 你可以用其他系統的 [貼上] 功能把以上圖表"
                                                           "貼上在其他系統, 例如 MS Word 或 Excel."));
    f->hide();
}

TEST_F(AnalyseFormTest, NoDataDisablesPrintAndCopy) {
    auto f = form();
    // A chart is drawn first so that both commands are enabled and the empty range has something
    // to switch off and clear.
    monthlyProfitLoss(*f);
    ASSERT_TRUE(f->printAction->isEnabled());
    f->setRange(at("2022/01/01"), at("2022/12/31 23:59"));
    QTest::mouseClick(f->findChild<QPushButton*>("profitButton"), Qt::LeftButton);
    ASSERT_EQ(dialogs_.calls.size(), 1u);
    EXPECT_EQ(dialogs_.calls[0].message, "沒有資料.");
    EXPECT_FALSE(f->printAction->isEnabled());
    EXPECT_FALSE(f->copyButton->isEnabled());
    // The title moves to the new range even though nothing is drawn for it.
    EXPECT_EQ(f->chart->title(), "由2022/01/01至2022/12/31");
    EXPECT_EQ(f->bars->count(), 0);
    EXPECT_EQ(f->Series2->count(), 0);
    // F11 does nothing while printing is off.
    f->show();
    QTest::qWait(20);
    pressKey(*f, Qt::Key_F11);
    EXPECT_EQ(printers_.prints, 0);
    f->hide();
}

TEST_F(AnalyseFormTest, AccountChartFromTheSelectedRow) {
    auto f = form();
    f->accShow->setChecked(true);
    f->accPageControl->setCurrentIndex(1);  // liabilities: 2101 only
    // Selects row 1, the first account below the title row. The grid's own calls take column then
    // row, while the Qt signal emitted next takes row then column, so both mean the same cell.
    f->activeGrid()->selectCell(0, 1);
    emit f->activeGrid()->cellDoubleClicked(1, 0);
    EXPECT_TRUE(dialogs_.calls.empty());
    EXPECT_EQ(f->reportTitle->text(), "銀行借款每年分析圖表");
    // The year preset's range: every voucher.
    EXPECT_EQ(f->chart->title(), "由2023/03/10至2024/06/01");
    const std::vector<Point> bars = {{"2023", 300}, {"2024", 1000}};
    // The running total over the years: 300, then 300 + 1000 = 1300.
    const std::vector<Point> line = {{"2023", 300}, {"2024", 1300}};
    EXPECT_EQ(f->series().bars, bars);
    EXPECT_EQ(f->series().line, line);
}

TEST_F(AnalyseFormTest, AccountChartWithoutAnAccountRowChangesNothing) {
    auto f = form(false);  // the tabs hold their title rows only
    monthlyProfitLoss(*f);
    const QString title = f->chart->title(), report = f->reportTitle->text();
    // A different range from the drawn chart's, so a title changed before the refusal would show
    // up below.
    f->setRange(at("2023/01/01"), at("2024/12/31 23:59"));
    QTest::mouseClick(f->findChild<QPushButton*>("queryButton"), Qt::LeftButton);
    ASSERT_EQ(dialogs_.calls.size(), 1u);
    EXPECT_EQ(dialogs_.calls[0].message, "「帳戶編號」不是有效的數值.");
    EXPECT_EQ(f->chart->title(), title);
    EXPECT_EQ(f->reportTitle->text(), report);
    EXPECT_EQ(f->bars->count(), 5);
    EXPECT_EQ(f->Series2->count(), 5);
    EXPECT_TRUE(f->printAction->isEnabled());
}

TEST_F(AnalyseFormTest, PrintThroughTheTemplateReadsTheChartAndItsTitle) {
    // The template refers to the form's parts by name: the memo's text asks for reportTitle, and
    // the picture is called Image1 like the form's own picture.
    report::Report layout;
    layout.pages.emplace_back();
    report::Band band;
    band.kind = report::BandKind::ReportTitle;
    band.height = 500;
    report::ReportObject memo;
    memo.name = "Memo1";
    memo.text = "[reportTitle]";
    memo.width = 400;
    memo.height = 30;
    memo.font.family = "AR PL UMing TW";
    report::ReportObject picture;
    picture.kind = report::ObjectKind::Picture;
    picture.name = "Image1";
    picture.top = 40;
    picture.width = 640;
    picture.height = 400;
    picture.stretch = true;
    band.objects = {memo, picture};
    layout.pages.front().bands.push_back(band);
    QDir().mkpath(DataFolder + "/fr");
    ASSERT_EQ(report::saveTemplate(DataFolder + "/fr/TAnalyseForm.fr3", layout), "");

    auto f = form();
    monthlyProfitLoss(*f);
    f->show();
    QTest::qWait(20);
    QString caption;
    // Queued before the key press, because the preview is modal and the press returns only after
    // it closes. The cast is unchecked and relies on the preview being the next modal form.
    VclForm::pushModalScript([&](VclForm& v) {
        auto& preview = static_cast<TPrintPreviewUForm&>(v);
        caption = preview.header2();
        preview.printButtonClick();
        v.setModalResult(mrCancel);
    });
    pressKey(*f, Qt::Key_F11);
    EXPECT_EQ(caption, "圖表分析");
    ASSERT_EQ(printers_.prints, 1);
    EXPECT_EQ(imageCount(pdfPath()), 1);
    // Finding the title as text shows that the memo was filled in, since words inside the chart's
    // image would not be extracted.
    EXPECT_TRUE(tool("pdftotext", {pdfPath(), "-"}).contains("每月損益分析圖表"));
    // The picture the template read is the chart, also left on the clipboard.
    EXPECT_EQ(f->Image1->pixmap().size(), f->Chart1->size());
    EXPECT_EQ(QGuiApplication::clipboard()->image().size(), f->Chart1->size());
    f->hide();
}

TEST_F(AnalyseFormTest, PrintWithoutTemplateIsOneLandscapePage) {
    auto f = form();
    monthlyProfitLoss(*f);
    f->show();
    QTest::qWait(20);
    f->printActionExecute();
    f->hide();
    ASSERT_EQ(printers_.prints, 1);
    EXPECT_EQ(imageCount(pdfPath()), 1);
    const QString info = tool("pdfinfo", {pdfPath()});
    // The newline after the 1 stops page counts such as 10 from matching.
    EXPECT_TRUE(info.contains(QRegularExpression("Pages:\\s+1\\n"))) << info.toStdString();
    const QRegularExpressionMatch size = QRegularExpression("Page size:\\s+([0-9.]+) x ([0-9.]+) pts").match(info);
    ASSERT_TRUE(size.hasMatch()) << info.toStdString();
    // A4 on its side, 297 by 210 mm, is 841.89 by 595.28 points at 72 to the inch.
    EXPECT_EQ(qRound(size.captured(1).toDouble()), 842);
    EXPECT_EQ(qRound(size.captured(2).toDouble()), 595);
}

TEST_F(AnalyseFormTest, DesignerKeyWritesTheTemplate) {
    auto f = form();
    const QString path = DataFolder + "/fr/TAnalyseForm.fr3";
    bool designerShown = false;
    // The two scripts run nested. This one acts on the chart form, and its key press opens the
    // designer, which the second script closes before control comes back here. They must be queued
    // in this order.
    VclForm::pushModalScript([&](VclForm& v) {
        pressKey(v, Qt::Key_F, Qt::ControlModifier | Qt::AltModifier);
        v.setModalResult(mrCancel);
    });
    VclForm::pushModalScript([&](VclForm& designer) {
        designerShown = true;
        // Checked while the designer is still open, so the template has to be written before it
        // appears.
        EXPECT_TRUE(QFileInfo::exists(path));
        designer.setModalResult(mrCancel);
    });
    f->showModal();
    EXPECT_TRUE(designerShown);
    const report::TemplateResult saved = report::loadTemplate(path);
    ASSERT_TRUE(saved.ok()) << saved.error.toStdString();
    EXPECT_TRUE(saved.report.fields.contains("Image1"));
    EXPECT_TRUE(saved.report.fields.contains("reportTitle"));
    // Nothing left in the queue means both modal forms really opened; a leftover script would also
    // run in a later test.
    EXPECT_EQ(VclForm::pendingModalScripts(), 0u);
}

TEST_F(AnalyseFormTest, HelpOpensItsPageOnlyWhenPresent) {
    // Records what would be opened instead of starting a program, for as long as the scope lives.
    RecordingShellOpener opener;
    ScopedShellOpener scoped(&opener);
    auto f = form();
    f->show();
    QTest::qWait(20);
    pressKey(*f, Qt::Key_F1);
    EXPECT_TRUE(opener.calls.empty());
    const QString page = DataFolder + "/help/analysis.htm";
    QDir().mkpath(DataFolder + "/help");
    writeFileBytes(page, "<html></html>");
    // The same form is used again, so the page is looked for at each key press and not once at the
    // start.
    pressKey(*f, Qt::Key_F1);
    ASSERT_EQ(opener.calls.size(), 1u);
    EXPECT_EQ(opener.calls[0].target, page);
    f->hide();
}

TEST_F(AnalyseFormTest, MainWindowOpensTheFormWithoutAChartAndThePresetsFollowTheClock) {
    // Installed before the form is made, so its opening state is computed from the fixed day too.
    bookgen::FixedClock clock(QDateTime(QDate(2025, 5, 15), QTime(10, 0)));
    ScopedClock installed(clock);
    FormFactory factory;
    registerReportForms(factory);
    auto made = factory.create("TAnalyseForm", nullptr);
    auto* f = dynamic_cast<TAnalyseForm*>(made.get());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->accPageControl->accountGridAt(3)->cells(0, 1), "4101");
    EXPECT_TRUE(f->year->isChecked());
    EXPECT_TRUE(f->periodShow->isChecked());
    EXPECT_FALSE(f->accShow->isChecked());
    EXPECT_FALSE(f->copyButton->isEnabled());
    EXPECT_FALSE(f->printAction->isEnabled());
    EXPECT_EQ(f->chart->title(), "圖表分析<br>選擇帳戶, 然後按[查詢]鈕制.");
    struct Expected {
        QRadioButton* option;
        const char *from, *to;
    };
    // With the clock at 2025/05/15, month starts on the first day thirteen months back and day
    // covers 30 days, both ends included. Year ignores the clock and runs from the first voucher
    // to the last.
    const Expected presets[] = {
        {f->month, "2024/04/01 0:00", "2025/05/15 23:59"},
        {f->day, "2025/04/16 0:00", "2025/05/15 23:59"},
        {f->year, "2023/03/10 0:00", "2024/06/01 17:45"},
    };
    // The form opens on the year option, so its range is checked here before any click.
    EXPECT_EQ(f->from().stamp, at(presets[2].from).stamp);
    EXPECT_EQ(f->to().stamp, at(presets[2].to).stamp);
    f->setWindowState(Qt::WindowNoState);
    f->resize(1280, 860);
    f->show();
    QTest::qWait(20);
    EXPECT_TRUE(renderToPng(*f, testOutputFolder("reports") + "/TAnalyseForm_F9.png"));
    for (const Expected& e : presets) {
        SCOPED_TRACE(e.from);
        QTest::mouseClick(e.option, Qt::LeftButton);
        EXPECT_EQ(f->from().stamp, at(e.from).stamp);
        EXPECT_EQ(f->to().stamp, at(e.to).stamp);
        EXPECT_EQ(f->bars->count(), 0);  // a preset draws nothing
    }
    // A day picked by hand keeps the time of day of the range's end.
    f->toDate->setDate(QDate(2024, 1, 31));
    // Year was the last preset clicked, so 17:45 is the time of its final voucher, kept while the
    // date changed.
    EXPECT_EQ(f->to().stamp, at("2024/01/31 17:45").stamp);
    f->hide();
}

TEST_F(AnalyseFormTest, StatementButtonsOpenTheirFirstCharts) {
    bookgen::FixedClock clock(QDateTime(QDate(2024, 6, 15), QTime(10, 0)));
    ScopedClock installed(clock);
    FormFactory factory;
    registerReportForms(factory);
    struct Seen {
        // Holds copies of what the chart form showed, because the form is examined while modal and
        // the checks run after it has closed.
        bool year = false, month = false, bars = false, line = false;
        QString title, report;
        analysis::Series series;
    };
    auto look = [](Seen& seen) {
        VclForm::pushModalScript([&seen](VclForm& v) {
            auto& chart = dynamic_cast<TAnalyseForm&>(v);
            // The values fill Seen by position, so their order must follow its members: periodShow
            // goes to bars and accShow to line.
            seen = {chart.year->isChecked(), chart.month->isChecked(), chart.periodShow->isChecked(),
                    chart.accShow->isChecked(), chart.chart->title(), chart.reportTitle->text(), chart.series()};
            v.setModalResult(mrCancel);
        });
    };

    Seen sheet;
    auto bs = factory.create("TBalanceSheetForm", &owner_);
    // The script must be waiting before the command is triggered, since the trigger does not
    // return until the modal chart form is closed.
    look(sheet);
    dynamic_cast<TSForm&>(*bs).command("analyseAction")->trigger();
    EXPECT_TRUE(sheet.year);
    EXPECT_FALSE(sheet.bars);
    EXPECT_TRUE(sheet.line);
    EXPECT_EQ(sheet.title, "由2023/03/10至2024/06/01");
    EXPECT_EQ(sheet.report, "每年資產負債分析圖表");
    EXPECT_TRUE(sheet.series.bars.empty());
    EXPECT_EQ(sheet.series.line, (std::vector<Point>{{"2023", 500}, {"2024", 2150}}));

    Seen statement;
    auto pl = factory.create("TProfitLostForm", &owner_);
    look(statement);
    dynamic_cast<TSForm&>(*pl).command("analyseAction")->trigger();
    EXPECT_TRUE(statement.month);
    EXPECT_TRUE(statement.bars);
    EXPECT_FALSE(statement.line);
    // The month preset again: thirteen months back from June 2024, to its first day, and up to the
    // clock's day.
    EXPECT_EQ(statement.title, "由2023/05/01至2024/06/15");
    EXPECT_EQ(statement.report, "每月損益分析圖表");
    // The range reaches back into 2023, yet the bars equal those of the first half of 2024, so the
    // earlier months add nothing.
    EXPECT_EQ(statement.series.bars,
              (std::vector<Point>{{"1", 100}, {"2", 50}, {"4", 600}, {"5", 700}, {"6", 200}}));
    EXPECT_TRUE(statement.series.line.empty());
    EXPECT_TRUE(dialogs_.calls.empty());
    EXPECT_EQ(VclForm::pendingModalScripts(), 0u);
}

}  // namespace

// At the window's smallest size the top row stays inside it: the chart title's edit is not cut off.
TEST_F(AnalyseFormTest, TopRowFitsTheSmallestWindow) {
    auto f = form();
    // Replaces the roomy size that form() sets.
    f->resize(f->minimumSize());
    f->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.get()));
    f->reportTitle->setText(QString::fromUtf8("每年損益分析圖表"));
    QApplication::processEvents();
    // The edit's place is translated into the form's coordinates, so the comparison holds however
    // deeply the edit is nested in layouts.
    const QRect title(f->reportTitle->mapTo(f.get(), QPoint(0, 0)), f->reportTitle->size());
    EXPECT_TRUE(f->rect().contains(title)) << title.right() << " in " << f->width();
    // Being inside the window is not enough: the whole text must also fit the edit's width with 8
    // pixels to spare.
    EXPECT_GE(f->reportTitle->width() - 8, f->reportTitle->fontMetrics().horizontalAdvance(f->reportTitle->text()));
}
