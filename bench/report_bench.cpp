// A table of 10,000 rows and 5 columns through the built-in page: prepared, then written to PDF. The peer is
// a bare QPdfWriter loop that draws the same cell texts and frames at the same places without the report
// layer. Prints the time and bytes per page of each; fails (exit 1) when the report takes more than 25 ms or
// 20 KB a page (the full run only).
//
//   bench_report            10,000 rows, best of 3 (make bench)
//   bench_report --quick    1,000 rows, once (make test)
// TMPDIR chooses where the PDF files go (default /tmp).
#include "printpreview_rules.h"
#include "report_paint.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstring>

using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

ReportTable makeTable(int rows) {
    ReportTable t;
    t.widths = {70, 220, 140, 140, 140};
    t.cells.push_back({"科目", "名稱", "借方", "貸方", "餘額"});
    for (int r = 1; r < rows; ++r)
        t.cells.push_back({QString::number(1100 + r % 900), QStringLiteral("第%1行現金帳戶").arg(r),
                           QStringLiteral("%1.00").arg(r * 3), QStringLiteral("%1.50").arg(r * 7),
                           QStringLiteral("%1.25").arg(r * 11)});
    return t;
}

// The peer: the same pages drawn straight onto a QPdfWriter, rows placed as the built-in page places them.
void barePdf(const QString& path, const ReportTable& t, const report::PreparedPages& pages) {
    QPdfWriter w(path);
    w.setResolution(1200);
    w.setPageSize(QPageSize(QPageSize::A4));
    w.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter p(&w);
    p.scale(1200 / 96.0, 1200 / 96.0);
    QFont f(QString::fromLatin1(report::kCjkFamily));
    f.setPixelSize(13);
    p.setFont(f);
    for (int i = 0; i < pages.count(); ++i) {
        if (i) w.newPage();
        for (const auto& item : pages.pages[i].items) {
            if (item.row < 0) continue;
            p.drawRect(item.rect);
            p.drawText(item.rect.adjusted(3, 3, -3, -3), Qt::AlignVCenter | Qt::AlignLeft,
                       t.cell(item.column, item.row));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int rows = quick ? 1000 : 10000;
    const int repeats = quick ? 1 : 3;
    QTemporaryDir dir(QDir::tempPath() + "/bench-report-XXXXXX");
    if (!dir.isValid()) return 1;
    const ReportTable table = makeTable(rows);

    double best = 1e30, bestPeer = 1e30;
    int pageCount = 0;
    qint64 bytes = 0, peerBytes = 0;
    for (int r = 0; r < repeats; ++r) {
        const auto start = Clock::now();
        PrintPreviewRules rules;
        rules.setReportHeaders("示範有限公司", "總帳列表", "2026/01/01 至 2026/12/31");
        rules.copyGridToReport(table, 1);
        const report::Document pages = rules.prepare();
        const QString err = report::writePdf(dir.path() + "/report.pdf", pages);
        if (!err.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(err));
            return 1;
        }
        best = std::min(best, seconds(start));
        pageCount = pages.count();
        bytes = QFileInfo(dir.path() + "/report.pdf").size();

        // The peer is handed the places of the cells, laid out before its clock starts.
        report::PreparedPages places;
        for (int i = 0; i < pages.count(); ++i) places.pages.push_back(pages.page(i));
        const auto peerStart = Clock::now();
        barePdf(dir.path() + "/bare.pdf", table, places);
        bestPeer = std::min(bestPeer, seconds(peerStart));
        peerBytes = QFileInfo(dir.path() + "/bare.pdf").size();
    }
    const double msPage = best * 1000 / pageCount, peerMsPage = bestPeer * 1000 / pageCount;
    const double kbPage = bytes / 1024.0 / pageCount, peerKbPage = peerBytes / 1024.0 / pageCount;
    std::printf("rows %d, pages %d\n", rows, pageCount);
    std::printf("report layer:     %8.2f ms a page, %7.1f KB a page (%.2f s in all)\n", msPage, kbPage, best);
    std::printf("bare QPdfWriter:  %8.2f ms a page, %7.1f KB a page (%.2f s in all)\n", peerMsPage, peerKbPage, bestPeer);
    std::printf("ratio:            %8.2f\n", msPage / peerMsPage);
    // The short run only shows that everything works; the targets are checked on the full run.
    if (quick) return pageCount > 0 ? 0 : 1;
    bool ok = true;
    if (msPage > 25) {
        std::printf("FAIL: more than 25 ms a page\n");
        ok = false;
    }
    if (kbPage > 20) {
        std::printf("FAIL: more than 20 KB a page\n");
        ok = false;
    }
    return ok ? 0 : 1;
}
