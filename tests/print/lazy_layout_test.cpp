// Pages laid out when they are read: the same pages as laid out all at once, each made from its own rows
// only, a pass that can be cancelled, documents of several parts, and the writers that read them page by page.
#include "report_export.h"
#include "report_model.h"
#include "report_paint.h"
#include "report_printing.h"
#include "support/report_parts.h"
#include "xlsfile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>

using namespace report;

namespace {

// A provider with a data set "Rows" and a cross-tab "Grid" whose rows are made when they are laid out (and
// counted); record texts of varying length, so that a stretching band varies in height.
class MadeValues : public ValueProvider {
public:
    MadeValues(int records, int gridRows, std::vector<double> widths)
        : records_(records), gridRows_(gridRows), widths_(std::move(widths)) {}

    std::optional<QString> value(const QString& name, int record) override {
        if (name == "title") return QStringLiteral("標題");
        if (name == "n") return QString::number(record);
        // From none to many characters, so that a wrapped memo takes from one line to several.
        if (name == "long") return QString((record * 37) % 90, QChar(0x73FE));
        return std::nullopt;
    }
    int recordCount(const QString& dataSet) override { return dataSet == "Rows" ? records_ : 0; }
    bool crossTab(const QString& name, CrossTabData& out) override {
        if (name != "Grid") return false;
        out.columnWidths = widths_;
        out.madeRows = gridRows_;
        out.madeRow = [this](int r) {
            made.insert(r);
            ++makes;
            std::vector<CrossCell> row;
            for (size_t c = 0; c < widths_.size(); ++c)
                row.push_back({QStringLiteral("%1,%2").arg(r).arg(c), c > 0, r == 0});
            return row;
        };
        return true;
    }

    std::set<int> made;  // the grid rows made so far
    long makes = 0;

private:
    int records_, gridRows_;
    std::vector<double> widths_;
};

ReportObject grid(double top = 0) {
    ReportObject ct;
    ct.kind = ObjectKind::CrossTab;
    ct.name = "Grid";
    ct.top = top;
    ct.rowHeight = 22;
    ct.frame = FrameAll;
    return ct;
}

// The built-in page's shape: a title, one band holding the table, an empty footer.
Report tablePage(bool landscape = false) {
    Report r;
    Page page;
    page.landscape = landscape;
    page.bands.push_back(band(BandKind::ReportTitle, "Title", 74.02, {memo("TitleMemo", "[title]")}));
    page.bands.push_back(band(BandKind::MasterData, "Data", 62, {grid()}));
    page.bands.push_back(band(BandKind::PageFooter, "Footer", 22.68));
    r.pages.push_back(page);
    return r;
}

// A template's shape: title, page header and footer numbering the pages, a stretching band of wrapped
// texts for every record, a band with objects above a table, a title taller than what is left of a page,
// and objects on every page.
Report templatePage() {
    Report r;
    Page page;
    page.bands.push_back(band(BandKind::ReportTitle, "Title", 50, {memo("TitleMemo", "[title]")}));
    page.bands.push_back(band(BandKind::ReportTitle, "Cover", 1000, {memo("CoverMemo", "封面 [TotalPages]")}));
    page.bands.push_back(band(BandKind::PageHeader, "Header", 30, {memo("Head", "第[Page]頁")}));
    ReportObject wrapped = memo("Long", "[long]", 20, 20, 120);
    wrapped.wordWrap = true;
    wrapped.font.family = QString::fromLatin1(kCjkFamily);
    Band records = band(BandKind::MasterData, "Records", 42, {memo("Row", "第[n]筆"), wrapped}, "Rows");
    records.stretch = true;
    page.bands.push_back(records);
    page.bands.push_back(band(BandKind::MasterData, "Table", 62, {memo("Above", "表 [title]"), grid(25)}));
    page.bands.push_back(band(BandKind::PageFooter, "Footer", 20, {memo("PageNo", "[Page]/[TotalPages]")}));
    ReportObject stamp = memo("Stamp", "p[Page]");
    stamp.left = 500;
    page.bands.push_back(band(BandKind::Overlay, "Objects", 0, {stamp}));
    r.pages.push_back(page);
    return r;
}

}  // namespace

TEST(LazyLayout, EachPageLaidOutAloneIsThePageLaidOutAmongAll) {
    struct Case {
        const char* what;
        Report report;
        int records, rows;
        std::vector<double> widths;
    };
    const std::vector<Case> cases = {
        {"a table over many pages", tablePage(), 0, 2000, {70, 220, 140, 140, 140}},
        {"a landscape table", tablePage(true), 0, 1500, {300, 300, 300}},
        {"columns wider than the page, in groups", tablePage(), 0, 700, {400, 300, 250, 500, 90}},
        {"a table ending on a page's last row", tablePage(), 0, 43 + 46 * 3, {100}},
        {"a template of every band", templatePage(), 400, 300, {400, 300, 250}},
        {"a template without records", templatePage(), 0, 60, {100, 100}},
    };
    std::mt19937 random(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MadeValues eagerValues(c.records, c.rows, c.widths);
        const PreparedPages all = prepare(c.report, eagerValues);
        auto values = std::make_shared<MadeValues>(c.records, c.rows, c.widths);
        const std::optional<Document> lazy = prepareLazily(c.report, values);
        ASSERT_TRUE(lazy.has_value());
        ASSERT_GT(all.count(), 2);
        ASSERT_EQ(lazy->count(), all.count());
        // Finding the pages made no row of the table.
        EXPECT_EQ(values->makes, 0);
        // Read in any order, each page is the page laid out among all.
        std::vector<int> order(size_t(all.count()));
        for (int i = 0; i < all.count(); ++i) order[size_t(i)] = i;
        std::shuffle(order.begin(), order.end(), random);
        for (int i : order) {
            const PreparedPage page = lazy->page(i);
            EXPECT_EQ(page, all.pages[size_t(i)]) << "page " << i + 1;
            EXPECT_EQ(lazy->pageSize(i), QSizeF(page.width, page.height));
        }
    }
}

TEST(LazyLayout, APageMakesOnlyTheRowsItHolds) {
    const int rows = 100000;
    auto values = std::make_shared<MadeValues>(0, rows, std::vector<double>{100, 200});
    const std::optional<Document> doc = prepareLazily(tablePage(), values);
    ASSERT_TRUE(doc.has_value());
    // 43 rows below the title on the first page, 46 on every later one.
    EXPECT_EQ(doc->count(), 1 + (rows - 43 + 45) / 46);
    EXPECT_TRUE(values->made.empty());
    const PreparedPage page = doc->page(1000);
    const std::vector<int> printed = page.tableRows();
    ASSERT_EQ(printed.size(), 46u);
    EXPECT_EQ(printed.front(), 43 + 46 * 999);
    EXPECT_EQ(std::set<int>(printed.begin(), printed.end()), values->made);
    const PreparedPage last = doc->page(doc->count() - 1);
    EXPECT_EQ(last.tableRows().back(), rows - 1);
    EXPECT_EQ(values->made.size(), 46u + last.tableRows().size());
}

TEST(LazyLayout, ThePassReportsItsStepsAndACancelGivesNoPages) {
    const Report r = templatePage();
    std::vector<std::pair<int64_t, int64_t>> steps;
    const auto counted = prepareLazily(r, std::make_shared<MadeValues>(5000, 10, std::vector<double>{100}),
                                       [&](int64_t done, int64_t total) {
                                           steps.emplace_back(done, total);
                                           return true;
                                       });
    ASSERT_TRUE(counted.has_value());
    ASSERT_GE(steps.size(), 4u);
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(steps[i].second, 5001);  // the records, and the table's band once
        EXPECT_LE(steps[i].first, steps[i].second);
        if (i > 0) {
            EXPECT_GT(steps[i].first, steps[i - 1].first);
        }
    }
    int calls = 0;
    const auto cancelled = prepareLazily(r, std::make_shared<MadeValues>(5000, 10, std::vector<double>{100}),
                                         [&](int64_t, int64_t) { return ++calls < 2; });
    EXPECT_FALSE(cancelled.has_value());
    EXPECT_EQ(calls, 2);
}

TEST(LazyLayout, ADocumentJoinsItsPartsPageAfterPage) {
    PreparedPages held;
    for (int i = 0; i < 2; ++i) {
        PreparedPage p;
        p.width = 300 + i;
        p.height = 400;
        PreparedItem item;
        item.text = QStringLiteral("held %1").arg(i);
        p.items.push_back(item);
        held.pages.push_back(p);
    }
    auto values = std::make_shared<MadeValues>(0, 100, std::vector<double>{100});
    Document doc(held);
    doc.append(*prepareLazily(tablePage(true), values));
    doc.append(held);
    const int lazyPages = 100 / 28 + 1;  // 28 rows on the first landscape page, 31 later
    ASSERT_EQ(doc.count(), 2 + lazyPages + 2);
    EXPECT_EQ(doc.page(1).items.front().text, "held 1");
    EXPECT_EQ(doc.page(2).tableRows().front(), 0);
    EXPECT_EQ(doc.page(2 + lazyPages - 1).tableRows().back(), 99);
    EXPECT_EQ(doc.page(2 + lazyPages).items.front().text, "held 0");
    EXPECT_EQ(doc.pageSize(1), QSizeF(301, 400));
    EXPECT_GT(doc.pageSize(2).width(), doc.pageSize(2).height());
    // Outside the document: an empty page of no size.
    EXPECT_TRUE(doc.page(-1).items.empty());
    EXPECT_TRUE(doc.page(doc.count()).items.empty());
    EXPECT_EQ(doc.pageSize(doc.count()), QSizeF());
    EXPECT_EQ(Document().count(), 0);
}

TEST(LazyLayout, APdfIsWrittenPageByPageWithProgressAndACancelKeepsTheOldFile) {
    QTemporaryDir dir;
    auto values = std::make_shared<MadeValues>(0, 43 + 46 * 9, std::vector<double>{100, 200});
    const Document doc = *prepareLazily(tablePage(), values);
    ASSERT_EQ(doc.count(), 10);
    const QString path = dir.path() + "/out.pdf";
    std::vector<int64_t> done;
    bool cancelled = true;
    ASSERT_EQ(writePdf(path, doc, {}, [&](int64_t d, int64_t total) {
                  EXPECT_EQ(total, 10);
                  done.push_back(d);
                  return true;
              }, &cancelled),
              "");
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(done, (std::vector<int64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    QProcess info;
    info.start("pdfinfo", {path});
    ASSERT_TRUE(info.waitForFinished(60000));
    const QString infoText = QString::fromUtf8(info.readAllStandardOutput());
    EXPECT_TRUE(infoText.contains(QRegularExpression("Pages:\\s+10\\n"))) << infoText.toStdString();
    QFile pdf(path);
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    const QByteArray bytes = pdf.readAll();

    // A cancel on the fourth page: no new file, the old one as it was, nothing left beside it.
    values->made.clear();
    const QString before = QString::fromLatin1(bytes.toHex());
    EXPECT_EQ(writePdf(path, doc, {2, 3, 4, 5, 6}, [](int64_t d, int64_t) { return d < 3; }, &cancelled), "");
    EXPECT_TRUE(cancelled);
    QFile again(path);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromLatin1(again.readAll().toHex()), before);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"out.pdf"});
    // Only the three pages painted before the cancel were laid out.
    EXPECT_EQ(values->made.size(), 3u * 46);
}

TEST(LazyLayout, AWorkbookOfThePagesIsRefusedOnceThePagesPassItsRows) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/pages.xls";
    // 200,000 rows print on about 4,350 pages, far more rows than a workbook holds.
    auto values = std::make_shared<MadeValues>(0, 200000, std::vector<double>{100, 200});
    const Document doc = *prepareLazily(tablePage(), values);
    const QString refused = writePagesXls(path, doc);
    EXPECT_TRUE(refused.contains("65536")) << refused.toStdString();
    EXPECT_FALSE(QFile::exists(path));
    // The pages were laid out only until they passed the limit.
    EXPECT_GT(values->makes, 65536 - 1500);
    EXPECT_LT(values->makes, 65536 + 100);

    // A short report is written: its header line, then each table row's texts.
    auto few = std::make_shared<MadeValues>(0, 60, std::vector<double>{100, 200});
    ASSERT_EQ(writePagesXls(path, *prepareLazily(tablePage(), few)), "");
    const XlsReadResult read = readXls(path.toStdString());
    ASSERT_TRUE(read.ok()) << read.error;
    ASSERT_EQ(read.sheet.rowCount(), 1 + 60);  // the title, on the first page, and the rows
    EXPECT_EQ(QString::fromStdU16String(read.sheet.text(0, 0)), "標題");
    EXPECT_EQ(QString::fromStdU16String(read.sheet.text(1, 0)), "0,0");
    EXPECT_EQ(QString::fromStdU16String(read.sheet.text(60, 1)), "59,1");
}
