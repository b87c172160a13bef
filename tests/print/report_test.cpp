// The report core: layout into prepared pages, templates, export writers, page ranges and the PDF printer.
#include "report_export.h"
#include "report_model.h"
#include "report_paint.h"
#include "report_printing.h"
#include "report_template.h"
#include "support/report_parts.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QPrinterInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <sys/resource.h>

using namespace report;

namespace {

struct ProcessResult {
    int status = -1;
    QString out, err;
};

// Returns the exit code and both output streams, or status -1 when the process did not end
// normally.
ProcessResult runProcess(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(60000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// A file that can't be opened reads as empty, so comparing with non-empty expected bytes also
// catches a missing file.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE needs a function returning void. A failed open leaves this helper but not the test
// that called it. The bytes are flushed when f goes out of scope.
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A provider with one data set "Rows" of `records` records and a cross-tab "Grid".
class TestValues : public ValueProvider {
public:
    int records = 0;
    CrossTabData grid;
    // "n" answers with the zero-based record number, which lets tests check record order. Any name
    // other than "title" and "n" gives nullopt, meaning no answer, as opposed to an answer that is
    // empty text.
    std::optional<QString> value(const QString& name, int record) override {
        if (name == "title") return QStringLiteral("標題");
        if (name == "n") return QString::number(record);
        return std::nullopt;
    }
    int recordCount(const QString& dataSet) override { return dataSet == "Rows" ? records : 0; }
    // Copies the grid into out and returns true for "Grid"; for another name out stays untouched.
    bool crossTab(const QString& name, CrossTabData& out) override {
        if (name != "Grid") return false;
        out = grid;
        return true;
    }
};

// Collects the texts of one object's items in the order they lie on the page, so a result's size
// is also the number of times the object was printed there.
std::vector<QString> texts(const PreparedPage& p, const QString& object) {
    std::vector<QString> out;
    for (const auto& item : p.items)
        if (item.objectName == object) out.push_back(item.text);
    return out;
}

}  // namespace

TEST(ReportLayout, BandsStackWithHeaderAndFooterOnEveryPageAndPageNumbers) {
    Report r;
    Page page;
    // The bands are added in the order footer, data, title, header, so the positions checked below
    // must come from the band kinds and not from the order of insertion.
    page.bands.push_back(band(BandKind::PageFooter, "Footer", 20, {memo("PageNo", "[Page]/[TotalPages]")}));
    page.bands.push_back(band(BandKind::MasterData, "Data", 100, {memo("Row", "第[n]筆 [missing]")}, "Rows"));
    page.bands.push_back(band(BandKind::ReportTitle, "Title", 50, {memo("TitleMemo", "[title]")}));
    page.bands.push_back(band(BandKind::PageHeader, "Header", 30, {memo("Head", "表頭")}));
    r.pages.push_back(page);
    TestValues v;
    v.records = 25;
    const PreparedPages pages = prepare(r, v);
    // Printable 1046.93: page 1 holds title 50 + header 30 + 9 rows of 100 above a 20 footer; later pages 9.
    ASSERT_EQ(pages.count(), 3);
    EXPECT_EQ(texts(pages.pages[0], "TitleMemo"), std::vector<QString>{"標題"});
    EXPECT_TRUE(texts(pages.pages[1], "TitleMemo").empty());
    // Page 1 leaves 1046.93 - 50 - 30 - 20 = 946.93 for data and later pages 996.93, so both hold
    // nine records of 100. The 25 records then split as 9 + 9 + 7.
    const std::vector<size_t> rows{9, 9, 7};
    for (int i = 0; i < 3; ++i) {
        const auto& p = pages.pages[i];
        EXPECT_EQ(texts(p, "Head").size(), 1u) << i;
        // The total is part of the text on page 1 already, although it is known only when all
        // records have been laid out.
        EXPECT_EQ(texts(p, "PageNo"), std::vector<QString>{QStringLiteral("%1/3").arg(i + 1)});
        EXPECT_EQ(texts(p, "Row").size(), rows[i]) << i;
        for (const auto& item : p.items) {
            EXPECT_LE(item.rect.bottom(), p.height - mmToUnits(10) + 1e-6) << item.objectName.toStdString();
            if (item.objectName == "PageNo") {
                // The footer sits directly on the bottom margin, also on the last page, where
                // seven records leave a gap above it.
                EXPECT_NEAR(item.rect.top(), p.height - mmToUnits(10) - 20, 1e-6);
            }
        }
    }
    // Records in order; an unanswered reference prints empty.
    EXPECT_EQ(texts(pages.pages[0], "Row").front(), "第0筆 ");
    EXPECT_EQ(texts(pages.pages[2], "Row").back(), "第24筆 ");
    // On page 1 the header follows the title.
    const auto& first = pages.pages[0].items;
    // Gives the top of the first item with that name, or -1, which fails the comparisons below
    // when the object was not printed.
    auto top = [&](const QString& name) {
        for (const auto& i : first)
            if (i.objectName == name) return i.rect.top();
        return -1.0;
    };
    EXPECT_NEAR(top("TitleMemo"), mmToUnits(10), 1e-6);
    EXPECT_NEAR(top("Head"), mmToUnits(10) + 50, 1e-6);

    // Without a data band the page header still prints, below the title.
    r.pages[0].bands.erase(r.pages[0].bands.begin() + 1);
    const PreparedPages one = prepare(r, v);
    ASSERT_EQ(one.count(), 1);
    EXPECT_EQ(texts(one.pages[0], "Head").size(), 1u);
    EXPECT_EQ(texts(one.pages[0], "PageNo"), std::vector<QString>{"1/1"});
}

TEST(ReportLayout, CrossTabRowsSplitAcrossPagesAndWideColumnsFollowAfterAllRows) {
    struct Case {
        const char* what;
        bool landscape;
        std::vector<double> widths;
        int rows;
        std::vector<std::vector<int>> rowsPerPage;  // the table rows on each page
        std::vector<std::vector<int>> columnsPerPage;
    };
    // A half-open range: range(43, 46) gives 43, 44, 45, so neighbouring pages can share a bound.
    auto range = [](int from, int to) {
        std::vector<int> v;
        for (int i = from; i < to; ++i) v.push_back(i);
        return v;
    };
    // In portrait the first page leaves 1046.93 - 74.02 - 22.68 = 950.23, which is 43 rows of 22;
    // without the title 1024.25 is left, 46 rows. In landscape the printable height is 718.11,
    // giving 28 rows and then 31. The portrait width is also 718.11, so 400 + 300 fit side by side
    // and 250 has to wait. Its pages come after all rows of the first two columns and carry no
    // title, hence 46 and 4.
    const std::vector<Case> cases = {
        {"one row", false, {100, 100}, 1, {{0}}, {{0, 1}}},
        {"exactly one page", false, {100}, 43, {range(0, 43)}, {{0}}},
        {"one row over", false, {100}, 44, {range(0, 43), {43}}, {{0}, {0}}},
        {"portrait 100", false, {100}, 100, {range(0, 43), range(43, 89), range(89, 100)}, {{0}, {0}, {0}}},
        {"landscape 100", true, {100}, 100, {range(0, 28), range(28, 59), range(59, 90), range(90, 100)},
         {{0}, {0}, {0}, {0}}},
        {"wide columns", false, {400, 300, 250}, 50, {range(0, 43), range(43, 50), range(0, 46), range(46, 50)},
         {{0, 1}, {0, 1}, {2}, {2}}},
        {"zero-wide column prints nothing", false, {0, 100}, 2, {{0, 1}}, {{1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Report r;
        Page page;
        page.landscape = c.landscape;
        ReportObject ct;
        ct.kind = ObjectKind::CrossTab;
        ct.name = "Grid";
        ct.rowHeight = 22;
        page.bands.push_back(band(BandKind::ReportTitle, "Title", 74.02));
        // The band's own height of 62 does not limit the table; 43 rows need 946 and run on down
        // to the footer.
        page.bands.push_back(band(BandKind::MasterData, "Data", 62, {ct}));
        page.bands.push_back(band(BandKind::PageFooter, "Footer", 22.68));
        r.pages.push_back(page);
        TestValues v;
        v.grid.columnWidths = c.widths;
        for (int i = 0; i < c.rows; ++i) {
            std::vector<CrossCell> row;
            // Each cell's text is its own row and column number, so the check below notices a cell
            // that was placed under the wrong indexes.
            for (size_t j = 0; j < c.widths.size(); ++j) row.push_back({QStringLiteral("%1,%2").arg(i).arg(j)});
            v.grid.rows.push_back(row);
        }
        const PreparedPages pages = prepare(r, v);
        // Stops on a wrong page count, because the loop below uses the page number to index the
        // expected lists.
        ASSERT_EQ(pages.count(), int(c.rowsPerPage.size()));
        for (int p = 0; p < pages.count(); ++p) {
            EXPECT_EQ(pages.pages[p].tableRows(), c.rowsPerPage[p]) << "page " << p + 1;
            std::vector<int> cols;
            for (const auto& item : pages.pages[p].items) {
                // Items with a negative row do not belong to the table.
                if (item.row < 0) continue;
                // Columns are noted in the order they first appear, so the comparison covers their
                // order as well as which ones were printed. A column of width 0 must produce no
                // items at all to be absent here.
                if (std::find(cols.begin(), cols.end(), item.column) == cols.end()) cols.push_back(item.column);
                EXPECT_EQ(item.text, QStringLiteral("%1,%2").arg(item.row).arg(item.column));
                EXPECT_LE(item.rect.bottom(), pages.pages[p].height - mmToUnits(10) - 22.68 + 1e-6);
            }
            EXPECT_EQ(cols, c.columnsPerPage[p]) << "page " << p + 1;
        }
    }
}

TEST(ReportLayout, OverlayObjectsPrintOnEveryPageWithoutTakingRoom) {
    Report r;
    Page page;
    ReportObject logo = memo("Stamp", "[Page]");
    // The position counts from the corner of the printable area, not of the paper, as the margin
    // added in the checks shows. A top of 60 lies inside the first 500-high record, so the stamp
    // overlaps data without pushing it down.
    logo.left = 10;
    logo.top = 60;
    page.bands.push_back(band(BandKind::Overlay, "PageObjects", 0, {logo}));
    page.bands.push_back(band(BandKind::MasterData, "Data", 500, {memo("Row", "[n]")}, "Rows"));
    r.pages.push_back(page);
    TestValues v;
    v.records = 3;
    const PreparedPages pages = prepare(r, v);
    ASSERT_EQ(pages.count(), 2);  // two 500-high records fit on a page
    for (int p = 0; p < 2; ++p) {
        // Exact equality also demands a single stamp per page, with [Page] evaluated anew on each.
        ASSERT_EQ(texts(pages.pages[p], "Stamp"), std::vector<QString>{QString::number(p + 1)});
        for (const auto& item : pages.pages[p].items)
            if (item.objectName == "Stamp") {
                EXPECT_NEAR(item.rect.left(), mmToUnits(10) + 10, 1e-6);
                EXPECT_NEAR(item.rect.top(), mmToUnits(10) + 60, 1e-6);
            }
    }
    EXPECT_EQ(texts(pages.pages[0], "Row").size(), 2u);
}

TEST(ReportPaint, WordWrapBreaksChineseTextAndUnwrappedTextIsClipped) {
    PreparedPage page;
    page.width = 300;
    page.height = 200;
    PreparedItem wrapped;
    // Twelve full-width characters of 13 px need about 156, so in a box 60 wide the text takes at
    // least three lines.
    wrapped.rect = QRectF(10, 10, 60, 100);
    wrapped.text = QStringLiteral("現金帳戶銀行存款應收帳款");
    wrapped.font.family = QString::fromLatin1(kCjkFamily);
    wrapped.font.pixelSize = 13;
    wrapped.wordWrap = true;
    // The copy differs just in its place and its wrapping, so a difference in the image comes from
    // wrapWord handling alone.
    PreparedItem clipped = wrapped;
    clipped.rect = QRectF(150, 10, 60, 100);
    clipped.wordWrap = false;
    page.items = {wrapped, clipped};
    const QImage img = renderPage(page);
    // Counts the pixel rows that hold a dark pixel between x0 and x1, a measure of how many text
    // lines were drawn. Page units serve directly as pixel coordinates, so renderPage's default
    // resolution must stay at one pixel per unit.
    auto inkRows = [&](int x0, int x1) {
        int rows = 0;
        for (int y = 0; y < img.height(); ++y) {
            bool ink = false;
            for (int x = x0; x < x1 && !ink; ++x) ink = qGray(img.pixel(x, y)) < 128;
            rows += ink;
        }
        return rows;
    };
    // Scans columns from the right and returns the first one with a dark pixel, or -1 if there is
    // none.
    auto inkRight = [&](int x0, int x1) {
        for (int x = x1 - 1; x >= x0; --x)
            for (int y = 0; y < img.height(); ++y)
                if (qGray(img.pixel(x, y)) < 128) return x;
        return -1;
    };
    EXPECT_GT(inkRows(10, 70), 2 * inkRows(150, 210));  // several lines against one
    EXPECT_LT(inkRight(150, 300), 211);                 // nothing drawn past the box
    // The text is wider than its box, so the clipping check above had something to cut off.
    EXPECT_GT(textWidth(wrapped.text, wrapped.font), 60);
    // Width adds up over repeated characters; the half unit allows for rounding.
    EXPECT_NEAR(textWidth(QStringLiteral("現金"), wrapped.font) * 2, textWidth(QStringLiteral("現金現金"), wrapped.font), 0.5);
}

TEST(ReportPaint, Code128SymbolsAndCheckDigit) {
    const auto& patterns = code128Patterns();
    ASSERT_EQ(patterns.size(), 107u);
    // The set drops duplicates, so a size of 107 proves that no two symbols share a pattern.
    std::set<std::string> distinct(patterns.begin(), patterns.end());
    EXPECT_EQ(distinct.size(), 107u);
    for (size_t i = 0; i < patterns.size(); ++i) {
        int sum = 0;
        for (char c : patterns[i]) sum += c - '0';
        // A pattern's digits are the widths of its bars and spaces. Code 128 symbols are 11
        // modules wide, except the stop symbol at index 106, which has an extra closing bar and is
        // 13 wide.
        EXPECT_EQ(sum, i == 106 ? 13 : 11) << i;
    }
    // "PJJ123C": start B (104), values, check digit (104 + 48*1 + 42*2 + 42*3 + 17*4 + 18*5 + 19*6 + 35*7) % 103.
    const auto modules = code128Modules(QStringLiteral("PJJ123C"));
    // The sum is 879, and 879 % 103 = 55. A character's value in set B is its ASCII code minus 32,
    // so P is 48 and the digit 1 is 17; its weight is its position, starting at 1.
    const int check = (104 + 48 * 1 + 42 * 2 + 42 * 3 + 17 * 4 + 18 * 5 + 19 * 6 + 35 * 7) % 103;
    std::vector<int> expected;
    // The symbol order is start, data, check digit, stop.
    for (int v : {104, 48, 42, 42, 17, 18, 19, 35, check, 106})
        for (char c : patterns[v]) expected.push_back(c - '0');
    EXPECT_EQ(modules, expected);
    // Empty text yields no bars at all, not a start symbol followed by check digit and stop.
    EXPECT_TRUE(code128Modules(QString()).empty());
}

namespace {

// Builds a report with values chosen to be hard to store, so that a property lost or altered in a
// template file breaks the equality checks. The error tests also use it as their source of valid
// bytes.
Report everyKind() {
    Report r;
    r.fields = {"header1", "Column0", "名稱"};
    Page page;
    page.landscape = true;
    page.marginLeftMm = 12.5;
    QImage img(7, 5, QImage::Format_ARGB32);
    img.fill(QColor(10, 200, 30));
    // A half-transparent pixel survives only if the picture is stored without loss and with its
    // alpha channel.
    img.setPixel(3, 2, qRgba(255, 0, 0, 128));
    // The ampersand, angle brackets, quotes and line break need escaping in XML and must come back
    // unchanged.
    ReportObject m = memo("Memo1", "[header1] & <公司>\n第二行 \"引號\"");
    m.font = {QStringLiteral("新細明體"), 16, true, true, QColor(0, 0, 128)};
    m.hAlign = HAlign::Right;
    m.vAlign = VAlign::Bottom;
    m.wordWrap = true;
    m.frame = FrameLeft | FrameBottom;
    m.fill = QColor(250, 250, 200);
    m.gapX = 0.1;
    // One third has no finite decimal form, so the writer has to put out enough digits for the
    // same double to be read back.
    m.left = 1.0 / 3;
    ReportObject pic;
    pic.kind = ObjectKind::Picture;
    pic.name = "Picture1";
    pic.picture = img;
    pic.stretch = true;
    ReportObject line;
    line.kind = ObjectKind::Line;
    line.name = "Line1";
    line.width = 300;
    line.lineWidth = 2.5;
    line.lineColor = QColor(255, 0, 0);
    ReportObject rect;
    rect.kind = ObjectKind::Rectangle;
    rect.name = "Shape1";
    ReportObject cross;
    cross.kind = ObjectKind::CrossTab;
    cross.name = "Cross1";
    cross.rowHeight = 22;
    ReportObject bar;
    bar.kind = ObjectKind::Barcode;
    bar.name = "BarCode1";
    bar.text = "12345";
    page.bands.push_back(band(BandKind::ReportTitle, "ReportTitle1", 74.02, {m, pic}));
    page.bands.push_back(band(BandKind::PageHeader, "PageHeader1", 20, {line}));
    page.bands.push_back(band(BandKind::MasterData, "MasterData1", 62, {cross, rect}, "ArrayDS"));
    page.bands.push_back(band(BandKind::PageFooter, "PageFooter1", 22.68, {bar}));
    page.bands.push_back(band(BandKind::Overlay, "Page1Objects", 0, {memo("Edit1", "x")}));
    r.pages.push_back(page);
    return r;
}

}  // namespace

TEST(ReportTemplate, SaveLoadSaveIsByteIdenticalAndWellFormed) {
    QTemporaryDir dir;
    const Report original = everyKind();
    const QString a = dir.path() + "/a.fr3", b = dir.path() + "/b.fr3";
    // saveTemplate returns an error text, and an empty one means success.
    ASSERT_EQ(saveTemplate(a, original), "");
    const TemplateResult loaded = loadTemplate(a);
    ASSERT_TRUE(loaded.ok()) << loaded.error.toStdString();
    // Equality of the reports shows that loading loses nothing; the byte comparison below adds
    // that writing the same report again gives the same text.
    EXPECT_TRUE(loaded.report == original);
    ASSERT_EQ(saveTemplate(b, loaded.report), "");
    EXPECT_EQ(readAll(a), readAll(b));
    // xmllint serves as an independent parser, so the file is well-formed by more than this
    // program's own reader.
    EXPECT_EQ(runProcess("xmllint", {"--noout", a}).status, 0);
    // No temporary file is left beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);
}

TEST(ReportTemplate, AnythingElseLoadsAsAnErrorNamingTheFile) {
    const QByteArray ours = templateBytes(everyKind());
    // The cases range from bytes that are no XML to well-formed documents with content that is
    // refused. The height 1e400 is beyond a double's largest value, about 1.8e308, and the cut
    // case is half of a template that loads when whole.
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"another program's report", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<TfrxReport Version=\"4.0\">"
                                     "<TfrxReportPage Name=\"Page1\"/></TfrxReport>"},
        {"cut short", ours.left(ours.size() / 2)},
        {"empty", ""},
        {"not XML", "\x89PNG\r\n"},
        {"a document type", "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x \"y\">]><vorlix-report format=\"1\">"
                            "<page name=\"Page1\"/></vorlix-report>"},
        {"an unknown version", "<vorlix-report format=\"2\"><page name=\"Page1\"/></vorlix-report>"},
        {"a script", "<vorlix-report format=\"1\"><page name=\"Page1\"><script>x</script></page></vorlix-report>"},
        {"a bad number", "<vorlix-report format=\"1\"><page name=\"P\"><band kind=\"MasterData\" height=\"1e400\"/>"
                         "</page></vorlix-report>"},
        {"a huge picture", "<vorlix-report format=\"1\"><page name=\"P\"><band kind=\"MasterData\" height=\"1\">"
                           "<object kind=\"picture\"><picture>" +
                               [] {
                                   // A single-colour bitmap one pixel high takes few bytes as PNG,
                                   // so it is the width of 20000 that has to be refused, not the
                                   // size of the data.
                                   QImage big(20000, 1, QImage::Format_Mono);
                                   big.fill(0);
                                   QByteArray png;
                                   QBuffer buf(&png);
                                   buf.open(QIODevice::WriteOnly);
                                   big.save(&buf, "PNG");
                                   return png.toBase64();
                               }() +
                               "</picture></object></band></page></vorlix-report>"},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The bytes are parsed directly first, then through a file, since only loadTemplate knows
        // the path that its message has to name.
        EXPECT_FALSE(parseTemplate(c.bytes).ok());
        const QString path = dir.path() + "/t.fr3";
        writeAll(path, c.bytes);
        const TemplateResult r = loadTemplate(path);
        EXPECT_FALSE(r.ok());
        EXPECT_TRUE(r.error.contains(path)) << r.error.toStdString();
        EXPECT_EQ(readAll(path), c.bytes);
    }
    EXPECT_FALSE(loadTemplate(dir.path() + "/missing.fr3").ok());
}

namespace {

// A template whose one object carries `count` attributes: its kind and fillers a1..a(count-1). `value` is the
// fillers' value (between double quotes) and `inside` goes into the object before its end tag.
QByteArray templateWithAttributes(int count, const QByteArray& value = "1", const QByteArray& inside = "") {
    QByteArray t = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<vorlix-report format=\"1\"><page name=\"P\">"
                   "<band kind=\"MasterData\" height=\"10\"><object kind=\"memo\"";
    // The kind is the first attribute, so the loop starts at 1: a count of 3 gives kind, a1 and
    // a2. The value is inserted as it is and must contain neither a double quote nor a less-than
    // sign.
    for (int i = 1; i < count; ++i) t += " a" + QByteArray::number(i) + "=\"" + value + "\"";
    return t + ">" + inside + "</object></band></page></vorlix-report>\n";
}

}  // namespace

// The XML reader checks each attribute of an element against all before it, so one element with very many
// attributes would take hours; an element with more than any template needs is refused before the reader sees it.
TEST(ReportTemplate, AnElementWithMoreAttributesThanATemplateNeedsIsRefused) {
    const auto utf16 = [](const QByteArray& utf8) {
        // The declaration has to name the encoding that the bytes really use.
        const QString text = QString::fromUtf8(utf8).replace("UTF-8", "UTF-16");
        // This is the little-endian byte order mark. utf16() gives code units in the machine's own
        // order, so the mark matches on little-endian machines. Two bytes are appended per unit.
        QByteArray bytes("\xff\xfe", 2);
        bytes.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
        return bytes;
    };
    // Equals signs in bulk: if signs outside the tag's own syntax were counted as attributes, the
    // total would jump by thousands.
    const QByteArray lots(5000, '=');
    // The case with signs in values and text carries exactly the allowed number of attributes, so
    // a single miscounted sign would refuse it. Its stray quotes and closing brackets also check
    // that a comment, instruction or CDATA section ends at its own terminator.
    const struct {
        const char* what;
        QByteArray bytes;
        bool loads;
    } cases[] = {
        {"as many as allowed", templateWithAttributes(kMaxTemplateAttributes), true},
        {"one more", templateWithAttributes(kMaxTemplateAttributes + 1), false},
        {"200,000", templateWithAttributes(200000), false},
        {"200,000 in UTF-16", utf16(templateWithAttributes(200000)), false},
        {"signs inside values, text, comments and instructions do not count",
         templateWithAttributes(kMaxTemplateAttributes, "a=b>c=d'=" + lots,
                                "<!-- " + lots + " \" > --><?pi " + lots + " ' > ?><text><![CDATA[<" + lots +
                                    " \" >]]>" + lots + "</text>"),
         true},
        {"single quotes", templateWithAttributes(kMaxTemplateAttributes + 1).replace('"', '\''), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TemplateResult r = parseTemplate(c.bytes);
        EXPECT_EQ(r.ok(), c.loads) << r.error.toStdString();
        if (c.loads) {
            // Both size checks come before the indexing that follows, and the last one shows that
            // the object itself was read.
            ASSERT_EQ(r.report.pages.size(), 1u);
            ASSERT_EQ(r.report.pages[0].bands.size(), 1u);
            EXPECT_EQ(r.report.pages[0].bands[0].objects.size(), 1u);
        } else {
            // The message has to name the element and the limit, so the user can find what to
            // change.
            EXPECT_TRUE(r.error.contains("<object>")) << r.error.toStdString();
            EXPECT_TRUE(r.error.contains(QString::number(kMaxTemplateAttributes))) << r.error.toStdString();
        }
    }
}

TEST(ReportExport, FileEndingsChooseTheWriter) {
    // The last ending decides, in upper or lower case: a dot in a directory name does not count,
    // "rxls" has no dot and "xlsx" is no match for "xls".
    const struct {
        const char* name;
        ExportKind kind;
    } cases[] = {{"r.xls", ExportKind::Xls},  {"r.XLS", ExportKind::Xls},   {"a.b/r.Csv", ExportKind::Csv},
                 {"r.htm", ExportKind::Htm},  {"r.HTML", ExportKind::Htm},  {"r.doc", ExportKind::Doc},
                 {"r.txt", ExportKind::None}, {"rxls", ExportKind::None},   {"r.xlsx", ExportKind::None},
                 {"r", ExportKind::None}};
    for (const auto& c : cases) EXPECT_EQ(exportKindFor(c.name), c.kind) << c.name;
}

TEST(ReportExport, AFailingWriteLeavesTheOldFileByteIdentical) {
    QTemporaryDir dir;
    ExportTable big;
    big.columns = 2;
    // A row takes at least 16 bytes of UTF-8 text, so 2000 rows come to over 32,000 bytes, far
    // past the limit of 4096.
    for (int i = 0; i < 2000; ++i) big.rows.push_back({QStringLiteral("現金 %1").arg(i), QStringLiteral("1,234.00")});
    const QByteArray old = "the user's own file";
    for (ExportKind kind : {ExportKind::Csv, ExportKind::Htm, ExportKind::Doc, ExportKind::Xls}) {
        const QString path = dir.path() + "/out";
        writeAll(path, old);
        // Files may grow to a few kilobytes only: every writer fails part way.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit saved;
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit small = saved;
        // Only the soft limit is lowered. An unprivileged process may raise it again up to the
        // hard limit, which the restore below depends on.
        small.rlim_cur = 4096;
        setrlimit(RLIMIT_FSIZE, &small);
        const QString err = writeExport(path, big, kind);
        // The limit holds for the whole process, so it is put back right after the export, before
        // the checks and the next round's writeAll.
        setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_FALSE(err.isEmpty()) << int(kind);
        EXPECT_EQ(readAll(path), old) << int(kind);
        // The old file is the sole entry, so a failed export leaves no partial file beside it.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"out"}) << int(kind);
    }
    // A kind without a writer returns an error and creates no file.
    EXPECT_FALSE(writeExport(dir.path() + "/r.txt", big, ExportKind::None).isEmpty());
    EXPECT_FALSE(QFile::exists(dir.path() + "/r.txt"));
}

TEST(ReportExport, PagesBecomeATableByPosition) {
    PreparedPages pages;
    for (int p = 0; p < 2; ++p) {
        PreparedPage page;
        page.width = 800;
        page.height = 1100;
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 2; ++c) {
                PreparedItem item;
                // The cells start at x = 40 and 160 and at y = 100 and 122, which gives two
                // columns and two rows on a page.
                item.rect = QRectF(40 + c * 120, 100 + r * 22, 120, 22);
                item.text = QStringLiteral("p%1r%2c%3").arg(p).arg(r).arg(c);
                page.items.push_back(item);
            }
        PreparedItem title;
        // The title is added last but lies highest, so it becomes the page's first row only if
        // rows are ordered by position. It spans both columns, yet it fills the first cell and
        // neither widens that column nor adds another.
        title.rect = QRectF(40, 40, 500, 30);
        title.text = QStringLiteral("標題%1").arg(p);
        page.items.push_back(title);
        pages.pages.push_back(page);
    }
    const ExportTable t = pagesToTable(pages);
    ASSERT_EQ(t.columns, 2);
    EXPECT_EQ(t.widths[0], 120);
    // Each page gives a title and two rows, and the second page's rows follow the first's: index 2
    // is the last row of page 0, index 5 that of page 1.
    ASSERT_EQ(t.rows.size(), 6u);
    EXPECT_EQ(t.rows[0], (std::vector<QString>{"標題0", ""}));
    EXPECT_EQ(t.rows[2], (std::vector<QString>{"p0r1c0", "p0r1c1"}));
    EXPECT_EQ(t.rows[5], (std::vector<QString>{"p1r1c0", "p1r1c1"}));
}

TEST(ReportPrinting, PageRanges) {
    const struct {
        const char* from;
        const char* to;
        int pages;
        // No value means that the input was refused.
        std::optional<std::vector<int>> expected;
    } cases[] = {
        {"1", "3", 3, std::vector<int>{1, 2, 3}}, {"2", "2", 3, std::vector<int>{2}},
        {" 2 ", "9", 3, std::vector<int>{2, 3}},  {"a", "3", 3, std::nullopt},
        {"3", "2", 3, std::nullopt},              {"0", "2", 3, std::nullopt},
        {"-1", "2", 3, std::nullopt},             {"1", "", 3, std::nullopt},
        {"1.5", "2", 3, std::nullopt},            {"4", "5", 3, std::nullopt},
        {"+1", "2", 3, std::nullopt},             {"99999999999", "99999999999", 3, std::nullopt},
    };
    // Blanks around a number are accepted and an end past the last page is cut back to it, so " 2
    // " to "9" of three pages gives 2 and 3. A start past the last page is refused, as are signs,
    // fractions, an empty field and a number too large for a 32-bit int.
    for (const auto& c : cases) {
        QString why;
        const auto got = pageFilter(c.from, c.to, c.pages, &why);
        EXPECT_EQ(got, c.expected) << c.from << "-" << c.to;
        // A reason is given exactly when the range is refused.
        EXPECT_EQ(why.isEmpty(), c.expected.has_value()) << c.from << "-" << c.to;
    }
}

TEST(ReportPrinting, ThePdfPrinterWritesTheChosenPagesAndTheSystemListOffersPdfWithoutQueues) {
    QTemporaryDir dir;
    PreparedPages pages;
    for (int p = 1; p <= 3; ++p) {
        PreparedPage page;
        page.width = mmToUnits(210);
        page.height = mmToUnits(297);
        PreparedItem item;
        item.rect = QRectF(100, 100, 300, 30);
        item.text = QStringLiteral("第%1頁").arg(p);
        item.font.family = QString::fromLatin1(kCjkFamily);
        page.items.push_back(item);
        pages.pages.push_back(page);
    }
    const QString path = dir.path() + "/p.pdf";
    PdfFilePrinters printers(path);
    // Page numbers count from 1, so {2} picks the page whose text is 第2頁.
    ASSERT_EQ(printers.print("PDF", pages, {2}, nullptr), "");
    const ProcessResult info = runProcess("pdfinfo", {path});
    // The line break in the pattern keeps a count such as 10 from passing as 1.
    EXPECT_TRUE(info.out.contains(QRegularExpression("Pages:\\s+1\\n"))) << info.out.toStdString();
    const ProcessResult text = runProcess("pdftotext", {path, "-"});
    // Trimming removes the line break and form feed that pdftotext puts after the text.
    EXPECT_EQ(text.out.trimmed(), "第2頁");

    // The list depends on the machine, so it is checked just where the system has no print queues;
    // PDF must then be the one entry and the default.
    if (QPrinterInfo::availablePrinterNames().isEmpty()) {
        EXPECT_EQ(systemPrinters().names(), QStringList{"PDF"});
        EXPECT_EQ(systemPrinters().defaultIndex(), 0);
    }
}

TEST(ReportPrinting, APictureDocumentFitsThePrintableArea) {
    QImage chart(400, 200, QImage::Format_RGB32);
    chart.fill(Qt::blue);
    for (bool landscape : {false, true}) {
        const PreparedPages doc = pictureDocument(chart, landscape);
        ASSERT_EQ(doc.count(), 1);
        const PreparedPage& p = doc.pages[0];
        EXPECT_EQ(p.landscape, landscape);
        ASSERT_EQ(p.items.size(), 1u);
        const QRectF r = p.items[0].rect;
        // The picture fills the width between the 10 mm margins. The chart is twice as wide as
        // high, so half that width as height means its proportions were kept. In landscape that is
        // about 1047 by 523, which still fits the printable height of 718.
        EXPECT_NEAR(r.width(), p.width - 2 * mmToUnits(10), 1e-6);
        EXPECT_NEAR(r.height(), r.width() / 2, 1e-6);
        EXPECT_NEAR(r.left(), mmToUnits(10), 1e-6);
    }
    const QImage shot = renderPage(pictureDocument(chart, true).pages[0], 48);
    // A point in the middle, a quarter of the way down, falls on the chart, while the corner pixel
    // lies in the margin and stays paper white.
    EXPECT_EQ(QColor(shot.pixel(shot.width() / 2, shot.height() / 4)), QColor(Qt::blue));
    EXPECT_EQ(QColor(shot.pixel(5, 5)), QColor(Qt::white));
}

TEST(ReportLayout, AStretchingBandGrowsWithItsWrappedText) {
    for (bool stretch : {false, true}) {
        SCOPED_TRACE(stretch);
        Report r;
        Page page;
        // One character repeated without blanks, so lines can break only between the characters
        // themselves.
        ReportObject wrapped = memo("Long", QString(200, QChar(0x73FE)), 0, 20);  // 200 CJK characters
        wrapped.width = 100;
        wrapped.wordWrap = true;
        wrapped.font.family = QString::fromLatin1(kCjkFamily);
        Band b = band(BandKind::MasterData, "Data", 20, {wrapped}, "Rows");
        b.stretch = stretch;
        page.bands.push_back(b);
        r.pages.push_back(page);
        TestValues v;
        v.records = 2;
        const PreparedPages pages = prepare(r, v);
        std::vector<QRectF> rects;
        for (const auto& item : pages.pages[0].items) rects.push_back(item.rect);
        // Both records must be on the first page before their rectangles are compared.
        ASSERT_EQ(rects.size(), 2u);
        if (stretch) {
            EXPECT_GT(rects[0].height(), 200);  // about 15 lines of 13 px
            // The second record starts where the first one's text ends, so the band itself grew
            // and not just the text box.
            EXPECT_NEAR(rects[1].top(), rects[0].bottom(), 1e-6);
        } else {
            // Without stretching the box keeps its 20 units although the text needs far more, and
            // the next record follows directly below.
            EXPECT_EQ(rects[0].height(), 20);
            EXPECT_NEAR(rects[1].top(), rects[0].top() + 20, 1e-6);
        }
    }
}
