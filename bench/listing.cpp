// The general-ledger listing as its user meets it on large books: the form shown offscreen, its query over
// the whole default range (books without a closing: every voucher), timed from the click to the listing
// shown in the grid; how often the form painted and whether the progress dialog came up meanwhile; the
// process's peak resident memory during the query (the file's pages it touched included) and its resident
// memory once the form is closed, beside the resident memory with the books open before the form.
// Then the listing's print (F11): the print dialog timed from the command to its first page painted, and a
// print of every page to a PDF file, timed with the peak and the resident memory at its start and end and
// whether its progress dialog came up; beside it the peer, a bare QPdfWriter drawing the same cells of the
// first pages at the same places (laid out before its clock starts), in milliseconds a page.
// Targets: at 1,000,000 vouchers the listing under 5 s, the peak under 600 MB, under 400 MB after the form
// closed, and the window painting meanwhile; the print dialog shown in under 1.5 s and the peak of the
// dialog and of the PDF print under 600 MB, the PDF print showing its progress; at 100,000 the peak under
// 150 MB.
//
//   bench_listing              100,000 and then 1,000,000 vouchers, each in a process of its own (make bench);
//                              the PDF print of the 1,000,000 stops after its first 5,000 pages (the whole
//                              112,000 pages take half an hour and 1.7 GB: run --vouchers 1000000 for them)
//   bench_listing --quick      2,000 vouchers, figures only (make test)
//   bench_listing --vouchers N N generated vouchers, in this process
//   bench_listing FILE         a copy of this books file (such as a shared fixture), in this process
//   ... --pages N              after either of the two above: the PDF print stops after N pages
// TMPDIR chooses the file system (default /tmp).
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QPainter>
#include <QPdfWriter>
#include <QProgressDialog>
#include <QStyleFactory>
#include <QTest>
#include <QTimer>

#include <QFileInfo>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "books_file.h"
#include "books_fixture.h"
#include "date_picker.h"
#include "records.h"
#include "report_paint.h"
#include "report_printing.h"
#include "stringgrid.h"
#include "TLedgerReporttForm.h"
#include "TPrintPreviewUForm.h"

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

// A field of /proc/self/status in MB ("VmRSS", "VmHWM").
double statusMb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string wanted = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(wanted, 0) == 0) return std::stod(line.substr(wanted.size())) / 1024.0;
    }
    fail(std::string("no ") + field + " in /proc/self/status");
}

// Starts the peak anew from the present resident size.
void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Counts the paint events of the program's widgets (the form's and the progress dialog's).
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) paints++;
        return QObject::eventFilter(watched, event);
    }
};

// Writes generated books in a child process, so that the plan's memory is never this process's.
void generate(const std::string& path, int vouchers) {
    const pid_t child = fork();
    if (child < 0) fail("fork failed");
    if (child == 0) {
        int status = 0;
        try {
            bookgen::BookOptions options;
            options.vouchers = vouchers;
            options.closings = 0;
            options.seed = 20240101;
            bookgen::BooksFile books(path);
            bookgen::writeBooks(books.db(), bookgen::planBooks(options));
            books.close();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "bench_listing: %s\n", e.what());
            status = 1;
        }
        _exit(status);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("writing the books failed");
}

const char* verdict(bool met, bool quick) { return quick ? "" : met ? "met" : "MISSED"; }

// The figures of the listing's print.
struct PrintFigures {
    double openSeconds = 0, openPeak = 0;
    int pages = 0, printed = 0;
    double pdfSeconds = 0, pdfPeak = 0, pdfStart = 0, pdfEnd = 0;
    bool progressShown = false;
    qint64 pdfBytes = 0;
    double peerMsPage = 0;
    int peerPages = 0;
};

// The peer: the cells of the given laid-out pages drawn straight onto a QPdfWriter at their places, with
// their frames, as the report layer draws them; milliseconds a page.
double barePdfMsPage(const QString& path, const report::PreparedPages& pages) {
    const auto start = Steady::now();
    QPdfWriter w(path);
    w.setResolution(1200);
    w.setPageLayout(report::pageLayoutOf({pages.pages.front().width, pages.pages.front().height}));
    QPainter p(&w);
    p.scale(1200 / 96.0, 1200 / 96.0);
    QFont f(QString::fromLatin1(report::kCjkFamily));
    f.setPixelSize(13);
    p.setFont(f);
    for (int i = 0; i < pages.count(); ++i) {
        if (i > 0) w.newPage();
        for (const auto& item : pages.pages[size_t(i)].items) {
            if (item.row < 0) continue;
            p.drawRect(item.rect);
            p.drawText(item.rect.adjusted(3, 3, -3, -3), Qt::AlignVCenter | Qt::AlignLeft, item.text);
        }
    }
    p.end();
    return std::chrono::duration<double>(Steady::now() - start).count() * 1000 / pages.count();
}

// F11 on the listing form: the print dialog up to its first page painted, then every page (at most
// `pageLimit` when above 0) printed to a PDF file through the dialog's print command, and the peer on the
// first pages.
PrintFigures measurePrint(TLedgerReporttForm& form, const QString& folder, int pageLimit) {
    PrintFigures f;
    resetPeak();
    const auto start = Steady::now();
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<TPrintPreviewUForm*>(QApplication::activeModalWidget());
        if (dialog == nullptr) fail("the print dialog did not come up");
        dialog->frxPreview1->viewport()->repaint();
        f.openSeconds = std::chrono::duration<double>(Steady::now() - start).count();
        f.openPeak = statusMb("VmHWM");
        f.pages = dialog->prepared().count();
        f.printed = pageLimit > 0 ? std::min(pageLimit, f.pages) : f.pages;
        dialog->toPage->setText(QString::number(f.printed));

        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (auto* progress = dialog->findChild<QProgressDialog*>(); progress && progress->isVisible())
                f.progressShown = true;
        });
        watch.start(100);
        resetPeak();
        f.pdfStart = statusMb("VmRSS");
        const auto printStart = Steady::now();
        dialog->printButtonClick();
        f.pdfSeconds = std::chrono::duration<double>(Steady::now() - printStart).count();
        watch.stop();
        f.pdfPeak = statusMb("VmHWM");
        f.pdfEnd = statusMb("VmRSS");
        f.pdfBytes = QFileInfo(folder + "/listing.pdf").size();

        report::PreparedPages first;
        for (int i = 0; i < std::min(f.printed, 300); ++i) first.pages.push_back(dialog->prepared().page(i));
        f.peerPages = first.count();
        f.peerMsPage = barePdfMsPage(folder + "/bare.pdf", first);
        dialog->NoActionExecute();
    });
    form.printActionExecute();
    return f;
}

// The query of the form on the books at `path`, then its print (at most `pageLimit` pages when above 0);
// returns the count of targets missed.
int measure(const std::string& path, bool quick, int pageLimit) {
    bookgen::BooksFile books(path);
    int headers = 0;
    {
        orvex::dbCursor<GeneralLedger> g;
        headers = g.selectAll();
        books.db().commit();
    }
    const double before = statusMb("VmRSS"), heapBefore = statusMb("RssAnon");
    LedgerSeams seams;
    seams.db = &books.db();
    const QString folder = QString::fromStdString(std::filesystem::path(path).parent_path().string());
    report::PdfFilePrinters pdf(folder + "/listing.pdf");
    seams.printers = &pdf;
    auto* form = new TLedgerReporttForm(nullptr, seams);
    form->resize(1000, 700);
    form->show();
    if (!QTest::qWaitForWindowExposed(form)) fail("the form was not shown");
    QCoreApplication::processEvents();
    PaintCounter counter;
    qApp->installEventFilter(&counter);
    bool dialogSeen = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (QApplication::activeModalWidget() != nullptr) dialogSeen = true;
    });
    watch.start(50);
    resetPeak();
    const auto start = Steady::now();
    form->queryButtonClick();
    form->grid->viewport()->repaint();  // the first rows of the listing, shown
    const double seconds = std::chrono::duration<double>(Steady::now() - start).count();
    watch.stop();
    qApp->removeEventFilter(&counter);
    const double peak = statusMb("VmHWM");
    const int rows = form->grid->rowCount() - 1;
    const QString first = form->grid->cells(2, 3);
    // The short run prints a few pages only: it shows that everything works.
    const PrintFigures print = measurePrint(*form, folder, quick ? 20 : pageLimit);
    form->closeForm();
    delete form;
    QCoreApplication::processEvents();
    const double after = statusMb("VmRSS"), afterHeap = statusMb("RssAnon");
    if (rows <= 0 || first.isEmpty()) fail("the listing is empty");

    const bool large = headers >= 1000000, middle = headers >= 100000 && !large;
    int missed = 0;
    std::printf("books: %d vouchers; resident before the form %.0f MB\n", headers, before);
    std::printf("  %-44s %9.3f s  %s\n", "listing over the whole range (click to shown)", seconds,
                large ? verdict(seconds < 5.0, quick) : "");
    std::printf("  %-44s %9d\n", "rows listed", rows);
    std::printf("  %-44s %9d  progress dialog %s\n", "paints of the window meanwhile", counter.paints,
                dialogSeen ? "shown" : "not shown");
    std::printf("  %-44s %9.0f MB %s\n", "peak resident during the query", peak,
                large ? verdict(peak < 600, quick) : middle ? verdict(peak < 150, quick) : "");
    std::printf("  %-44s %9.0f MB %s\n", "resident after the form closed", after,
                large ? verdict(after < 400, quick) : "");
    std::printf("  %-44s %9.0f MB (before the form %.0f MB)\n", "  of which not the file's pages", afterHeap,
                heapBefore);
    const double pdfMsPage = print.pdfSeconds * 1000 / std::max(1, print.printed);
    std::printf("  %-44s %9.3f s  %s\n", "print dialog up to its first page painted", print.openSeconds,
                large ? verdict(print.openSeconds < 1.5, quick) : "");
    std::printf("  %-44s %9d\n", "pages", print.pages);
    std::printf("  %-44s %9.0f MB %s\n", "peak resident while the dialog opened", print.openPeak,
                large ? verdict(print.openPeak < 600, quick) : "");
    std::printf("  %-44s %9.1f s  %d pages, %.2f ms a page, progress %s\n", "PDF print", print.pdfSeconds,
                print.printed, pdfMsPage, print.progressShown ? "shown" : "not shown");
    std::printf("  %-44s %9.2f ms a page (first %d pages)\n", "  peer: bare QPdfWriter, same cells", print.peerMsPage,
                print.peerPages);
    std::printf("  %-44s %9.0f MB %s (resident %.0f MB at its start, %.0f MB at its end)\n",
                "peak resident during the PDF print", print.pdfPeak, large ? verdict(print.pdfPeak < 600, quick) : "",
                print.pdfStart, print.pdfEnd);
    std::printf("  %-44s %9.1f MB (%.1f KB a page)\n", "PDF file", print.pdfBytes / 1048576.0,
                print.pdfBytes / 1024.0 / std::max(1, print.printed));
    if (print.pages <= 0 || print.pdfBytes <= 0) fail("the listing printed nothing");
    if (large) {
        missed += print.openSeconds >= 1.5;
        missed += print.openPeak >= 600;
        missed += print.pdfPeak >= 600;
        missed += !print.progressShown;
        if (!print.progressShown) std::printf("  the PDF print showed no progress: MISSED\n");
        missed += seconds >= 5.0;
        missed += peak >= 600;
        missed += after >= 400;
        missed += counter.paints == 0;
        if (counter.paints == 0) std::printf("  the window did not paint during the query: MISSED\n");
    } else if (middle) {
        missed += peak >= 150;
    }
    books.close();
    return missed;
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    if (argc == 1) {
        // Each size in a process of its own: one's memory is never counted in the other's.
        int status = 0;
        for (const char* n : {"100000", "1000000 --pages 5000"}) {
            const std::string command = std::string("\"") + argv[0] + "\" --vouchers " + n;
            if (std::system(command.c_str()) != 0) status = 1;
        }
        return status;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const char* tmp = getenv("TMPDIR");
    std::string folder = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/bench-listing-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) {
        std::fprintf(stderr, "bench_listing: mkdtemp failed\n");
        return 1;
    }
    const std::string path = folder + "/books.orv";
    int status = 0;
    try {
        if (quick) {
            generate(path, 2000);
        } else if (std::strcmp(argv[1], "--vouchers") == 0 && argc > 2) {
            generate(path, std::max(10, std::atoi(argv[2])));
        } else {
            fs::copy_file(argv[1], path);
        }
        QApplication app(argc, argv);
        app.setStyle(QStyleFactory::create("Fusion"));
        registerBookTables();
        const int pageLimit = argc > 3 && std::strcmp(argv[argc - 2], "--pages") == 0 ? std::atoi(argv[argc - 1]) : 0;
        const int missed = measure(path, quick, pageLimit);
        if (!quick) std::printf("%s\n", missed == 0 ? "every target met" : (std::to_string(missed) + " target(s) missed").c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_listing: %s\n", e.what());
        status = 1;
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return status;
}
