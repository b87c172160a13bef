// The general-ledger listing as its user meets it on large books: the form shown offscreen, its query over
// the whole default range (books without a closing: every voucher), timed from the click to the listing
// shown in the grid; how often the form painted and whether the progress dialog came up meanwhile; the
// process's peak resident memory during the query (the file's pages it touched included) and its resident
// memory once the form is closed, beside the resident memory with the books open before the form.
// Targets: at 1,000,000 vouchers the listing under 5 s, the peak under 600 MB, under 400 MB after the form
// closed, and the window painting meanwhile; at 100,000 the peak under 150 MB.
//
//   bench_listing              100,000 and then 1,000,000 vouchers, each in a process of its own (make bench)
//   bench_listing --quick      2,000 vouchers, figures only (make test)
//   bench_listing --vouchers N N generated vouchers, in this process
//   bench_listing FILE         a copy of this books file (such as a shared fixture), in this process
// TMPDIR chooses the file system (default /tmp).
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QStyleFactory>
#include <QTest>
#include <QTimer>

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
#include "stringgrid.h"
#include "TLedgerReporttForm.h"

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

// The query of the form on the books at `path`; returns the count of targets missed.
int measure(const std::string& path, bool quick) {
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
    if (large) {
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
        for (const char* n : {"100000", "1000000"}) {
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
        const int missed = measure(path, quick);
        if (!quick) std::printf("%s\n", missed == 0 ? "every target met" : (std::to_string(missed) + " target(s) missed").c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_listing: %s\n", e.what());
        status = 1;
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return status;
}
