// report_render: prints a table through the print dialog's built-in page (or a template) to a PDF file, or
// dumps the prepared pages as text. A developer's and the tests' window onto the report layer.
//
//   report_render [options] table.tsv output.pdf|-
//     --header1 T, --header2 T, --header3 T   the three header lines
//     --last N                                the last text column (-1: every column left-aligned)
//     --widths W,W,...                        column widths in grid pixels (100 each when not given)
//     --fixed N                               fixed rows (1)
//     --template FILE                         print with this template instead of the built-in page
//     --landscape | --portrait                the orientation (else the widths rule)
//     --dump                                  write the pages as text instead of PDF
//
// The table is UTF-8, one row a line, cells separated by tabs. Exit status 0 when written, 1 on bad input
// or a failed write, 2 when the template could not be used (the built-in page was printed instead).
#include "printpreview_rules.h"
#include "report_paint.h"
#include "report_template.h"

#include <QFile>
#include <QGuiApplication>
#include <QStringList>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>

namespace {

int usage() {
    std::fprintf(stderr, "usage: report_render [--header1 T] [--header2 T] [--header3 T] [--last N] [--widths W,..] "
                         "[--fixed N] [--template FILE] [--landscape|--portrait] [--dump] table.tsv out.pdf|-\n");
    return 1;
}

QString dumpPages(const report::Document& pages) {
    QString out;
    QTextStream s(&out);
    s.setRealNumberPrecision(2);
    s.setRealNumberNotation(QTextStream::FixedNotation);
    for (int i = 0; i < pages.count(); ++i) {
        const report::PreparedPage p = pages.page(i);
        s << "page " << i + 1 << ' ' << p.width << 'x' << p.height << (p.landscape ? " landscape" : " portrait") << '\n';
        for (const auto& item : p.items) {
            const char* align = item.hAlign == report::HAlign::Right ? "right" : item.hAlign == report::HAlign::Center ? "center" : "left";
            s << "  " << item.objectName << " row=" << item.row << " col=" << item.column << " x=" << item.rect.left()
              << " y=" << item.rect.top() << " w=" << item.rect.width() << " h=" << item.rect.height() << ' '
              << align << (item.font.bold ? " bold" : "") << " text=" << item.text << '\n';
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QString h1, h2, h3, templateFile;
    int last = -1, fixed = 1;
    QList<int> widths;
    bool dump = false;
    std::optional<bool> landscape;
    QStringList positional;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        auto value = [&]() -> QString { return i + 1 < args.size() ? args[++i] : QString(); };
        if (a == "--header1") h1 = value();
        else if (a == "--header2") h2 = value();
        else if (a == "--header3") h3 = value();
        else if (a == "--last") last = value().toInt();
        else if (a == "--fixed") fixed = value().toInt();
        else if (a == "--template") templateFile = value();
        else if (a == "--dump") dump = true;
        else if (a == "--landscape") landscape = true;
        else if (a == "--portrait") landscape = false;
        else if (a == "--widths") {
            for (const QString& w : value().split(',', Qt::SkipEmptyParts)) widths << w.toInt();
        } else if (a.startsWith("--")) return usage();
        else positional << a;
    }
    if (positional.size() != 2) return usage();

    QFile in(positional[0]);
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "report_render: cannot read %s\n", qPrintable(positional[0]));
        return 1;
    }
    ReportTable table;
    table.fixedRows = fixed;
    QString text = QString::fromUtf8(in.readAll());
    if (text.endsWith('\n')) text.chop(1);
    int columns = 0;
    for (const QString& line : text.split('\n')) {
        QStringList cells = QString(line).remove('\r').split('\t');
        columns = std::max(columns, int(cells.size()));
        table.cells.push_back(std::vector<QString>(cells.begin(), cells.end()));
    }
    for (auto& row : table.cells) row.resize(columns);
    for (int c = 0; c < columns; ++c) table.widths.push_back(c < widths.size() ? widths[c] : 100);

    PrintPreviewRules rules;
    rules.setReportHeaders(h1, h2, h3);
    rules.copyGridToReport(table, last);
    if (landscape) rules.setOrientation(*landscape);
    int status = 0;
    if (!templateFile.isEmpty()) {
        report::TemplateResult t = report::loadTemplate(templateFile);
        if (t.ok()) {
            rules.layout() = t.report;
        } else {
            std::fprintf(stderr, "%s\n", qPrintable(t.error));
            status = 2;
        }
    }
    const report::Document pages = rules.prepare();
    if (dump) {
        const QByteArray bytes = dumpPages(pages).toUtf8();
        if (positional[1] == "-") {
            std::fwrite(bytes.data(), 1, bytes.size(), stdout);
        } else {
            QFile out(positional[1]);
            if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size()) return 1;
        }
        return status;
    }
    if (QString err = report::writePdf(positional[1], pages); !err.isEmpty()) {
        std::fprintf(stderr, "report_render: %s\n", qPrintable(err));
        return 1;
    }
    return status;
}
