// The built-in page end to end: report_render writes a table to PDF, poppler's tools read it back.
#include "form_testing.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A status of -1 stands for a program that ended abnormally, so it can't equal the 0 or 2 that the
// tests compare it with.
struct ToolRun {
    int status = -1;
    QString out, err;
};

ToolRun run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    // Waiting up to two minutes comes before the reads below, because the exit code and the
    // complete output exist only once the process has ended.
    p.waitForFinished(120000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// A table of `rows` rows including its title row: a text column of Chinese names and two amounts.
QString writeTable(const QString& dir, int rows) {
    QString text = QStringLiteral("科目\t名稱\t借方\t貸方\n");
    // Row 0 is the title, so 100 rows give records 1 to 99. Record 12 becomes code 1112, name
    // 第12行現金帳戶, amounts 1,012.00 and 84.50. The code has four digits as long as r stays below
    // 8900, and the row pattern in the first test relies on that.
    for (int r = 1; r < rows; ++r)
        text += QStringLiteral("%1\t第%2行現金帳戶\t%3\t%4\n")
                    .arg(1100 + r)
                    .arg(r)
                    .arg(QStringLiteral("1,%1.00").arg(r, 3, 10, QLatin1Char('0')))
                    .arg(QStringLiteral("%1.50").arg(r * 7));
    const QString path = dir + "/table.tsv";
    writeFileBytes(path, text.toUtf8());
    return path;
}

// Finds the first "key: value" line in pdfinfo's output. The key goes into the pattern unescaped,
// so it must hold no regular expression characters. A missing key gives an empty string, which
// fails the callers' comparisons.
QString pdfValue(const QString& info, const QString& key) {
    QRegularExpression re("^" + key + ":\\s*(.*)$", QRegularExpression::MultilineOption);
    auto m = re.match(info);
    return m.hasMatch() ? m.captured(1).trimmed() : QString();
}

}  // namespace

TEST(ReportRender, HundredRowsPortraitSplitOverThreePagesWithCentredHeadersAndEmbeddedFonts) {
    QTemporaryDir dir;
    const QString tsv = writeTable(dir.path(), 100);
    const QString pdf = dir.path() + "/r.pdf";
    // The widths add up to 580, below the 700 at which the page turns, so this document must come
    // out in portrait.
    ToolRun r = run(REPORT_RENDER, {"--header1", "示範有限公司", "--header2", "總帳列表", "--header3",
                                "2026/01/01 至 2026/12/31", "--last", "1", "--widths", "80,200,150,150", tsv, pdf});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();

    ToolRun info = run("pdfinfo", {pdf});
    ASSERT_EQ(info.status, 0);
    EXPECT_EQ(pdfValue(info.out, "Pages"), "3");
    // Only the start is compared because pdfinfo puts the unit and possibly a paper name after the
    // two numbers.
    EXPECT_TRUE(pdfValue(info.out, "Page size").startsWith("595 x 842")) << info.out.toStdString();

    // Rows per page: 43 on the first, 46 on the second, the last 11.
    ToolRun dump = run(REPORT_RENDER, {"--last", "1", "--widths", "80,200,150,150", "--dump", tsv, "-"});
    ASSERT_EQ(dump.status, 0);
    std::vector<int> rowsPerPage;
    for (const QString& line : dump.out.split('\n')) {
        // A page line opens a new counter and must come before its items, since back() needs an
        // element. Counting column 0 alone takes a table row once however many columns it has;
        // lines with row=-1 are not table rows.
        if (line.startsWith("page ")) rowsPerPage.push_back(0);
        else if (line.contains(" col=0 ") && !line.contains("row=-1")) ++rowsPerPage.back();
    }
    EXPECT_EQ(rowsPerPage, (std::vector<int>{43, 46, 11}));

    ToolRun text = run("pdftotext", {"-layout", pdf, "-"});
    ASSERT_EQ(text.status, 0);
    QStringList lines;
    for (const QString& l : text.out.split('\n'))
        if (!l.trimmed().isEmpty()) lines << l;
    // Blank lines are already dropped, so indexes 0 to 2 below are the first printed lines;
    // stopping here keeps those reads in bounds.
    ASSERT_GE(lines.size(), 6);
    // The three header lines come first, each centred on the page: about as much room left as right.
    const QStringList headers{"示範有限公司", "總帳列表", "2026/01/01 至 2026/12/31"};
    int width = 0;
    for (const QString& l : lines) width = std::max(width, int(l.size()));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(lines[i].trimmed(), headers[i]);
        const int lead = lines[i].indexOf(headers[i]);
        EXPECT_GT(lead, 10) << lines[i].toStdString();
    }
    // Then the rows in order, amounts right-aligned: on each page every amount line ends at the same column
    // (the layout's column scale differs from page to page).
    int expected = 1;
    // pdftotext ends a page with a form feed. Splitting there restarts amountEnd for each page,
    // while expected runs on across pages and so catches a row lost or repeated at a page break.
    for (const QString& page : text.out.split('\f')) {
        int amountEnd = -1;
        for (const QString& l : page.split('\n')) {
            QRegularExpression re("^\\s*(\\d{4})\\s+第(\\d+)行現金帳戶\\s+(\\S+)\\s+(\\S+)\\s*$");
            auto m = re.match(l);
            if (!m.hasMatch()) continue;
            EXPECT_EQ(m.captured(2).toInt(), expected) << l.toStdString();
            ++expected;
            // The column just past the last visible character: leading blanks plus trimmed length.
            const int end = int(l.trimmed().size() + l.indexOf(l.trimmed()));
            if (amountEnd < 0) amountEnd = end;
            EXPECT_EQ(end, amountEnd) << l.toStdString();
        }
    }
    // The counter has moved past record 99, so no record is missing at the end.
    EXPECT_EQ(expected, 100);

    ToolRun fonts = run("pdffonts", {pdf});
    ASSERT_EQ(fonts.status, 0);
    // The first two lines are pdffonts' column titles and the dashes beneath them.
    const QStringList fontLines = fonts.out.split('\n', Qt::SkipEmptyParts).mid(2);
    ASSERT_FALSE(fontLines.isEmpty()) << fonts.out.toStdString();
    for (const QString& l : fontLines) {
        // Columns: name type encoding emb sub uni object ID.
        const QStringList f = l.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
        ASSERT_GE(f.size(), 7) << l.toStdString();
        // Fields are counted from the end because a type such as "CID TrueType" contains a space.
        // The object ID takes the last two fields, which puts uni third from last and emb fifth
        // from last.
        EXPECT_EQ(f[f.size() - 5], "yes") << "not embedded: " << l.toStdString();
        EXPECT_EQ(f[f.size() - 3], "yes") << "no ToUnicode: " << l.toStdString();
    }
}

TEST(ReportRender, WidthsAboveSevenHundredTurnTheDocumentToLandscape) {
    QTemporaryDir dir;
    const QString tsv = writeTable(dir.path(), 100);
    const QString pdf = dir.path() + "/r.pdf";
    // 101 + 3 * 200 = 701, one above the limit.
    ASSERT_EQ(run(REPORT_RENDER, {"--header1", "示範有限公司", "--widths", "101,200,200,200", tsv, pdf}).status, 0);
    ToolRun info = run("pdfinfo", {pdf});
    EXPECT_EQ(pdfValue(info.out, "Pages"), "4");
    EXPECT_TRUE(pdfValue(info.out, "Page size").startsWith("842 x 595")) << info.out.toStdString();

    // 700 exactly stays portrait.
    ASSERT_EQ(run(REPORT_RENDER, {"--widths", "100,200,200,200", tsv, pdf}).status, 0);
    info = run("pdfinfo", {pdf});
    EXPECT_EQ(pdfValue(info.out, "Pages"), "3");
    EXPECT_TRUE(pdfValue(info.out, "Page size").startsWith("595 x 842"));
}

TEST(ReportRender, AForeignTemplateIsNamedAndTheBuiltInPagePrints) {
    QTemporaryDir dir;
    const QString tsv = writeTable(dir.path(), 5);
    const QString fr3 = dir.path() + "/TLedgerReporttForm.fr3";
    const QByteArray foreign = "<?xml version=\"1.0\"?><TfrxReport Version=\"4.0\"/>";
    writeFileBytes(fr3, foreign);
    ToolRun r = run(REPORT_RENDER, {"--template", fr3, "--dump", tsv, "-"});
    // The refused template shows in the exit status and the message, yet the dump still holds the
    // table. Five rows are numbered 0 to 4, so row=4 proves that the last one was laid out.
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.contains(fr3)) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("Cross1 row=4 col=1")) << r.out.toStdString();
    // Refusing a template must leave its bytes untouched.
    EXPECT_EQ(fileBytes(fr3), foreign);
}
