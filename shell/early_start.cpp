#include "early_start.h"

#include <utility>

#include "mapped_pages.h"
#include "records.h"
#include "startup_trace.h"

using namespace orvex;

namespace {

// The headers the pass reads between two looks at whether to stop, and the pieces between two givings back of
// the pages (a thirtieth of the headers of a million vouchers' books, about 12 MB of its pages).
constexpr int64_t headersPerPiece = 8192;
constexpr int piecesPerRelease = 4;

}  // namespace

EarlyStart::EarlyStart(orvexDatabase& db, const BooksPaths& paths) : db_(db), paths_(paths) {
    thread_ = std::thread([this] { work(); });
}

EarlyStart::~EarlyStart() {
    if (thread_.joinable()) thread_.join();
}

void EarlyStart::work() {
    try {
        opened_ = openBooks(db_, paths_);
        startupTrace("ahead: books opened");
        if (!opened_.opened) {
            db_.detachThread(2);
            return;
        }
        try {
            // Only books that the start-up will not change first: a configuration at the current version and
            // a settings record. The numbers of any other books would be read for nothing.
            bool current = false;
            {
                dbCursor<Config> config;
                dbCursor<AccValue> settings;
                current = config.selectAll() > 0 && config->version >= currentBooksVersion() && settings.selectAll() > 0;
            }
            if (current && db_.attachCount() < 2) {
                VoucherNumbers::Pass pass(db_);
                bool more = true;
                for (int piece = 1; more && !stop_.load(std::memory_order_relaxed); piece++) {
                    more = pass.read(headersPerPiece);
                    db_.commit();
                    if (piece % piecesPerRelease == 0) releaseSharedMappings(paths_.databaseFile);
                }
                numbers_.emplace(std::move(pass));
                startupTrace(more ? "ahead: voucher numbers read in part" : "ahead: voucher numbers read");
            }
        } catch (...) {
            numbers_.reset();
        }
        // Nothing was changed: this only lets the lock go and ends this thread's use of the database.
        db_.detachThread(3);
        releaseSharedMappings(paths_.databaseFile);
    } catch (...) {
        escaped_ = std::current_exception();
        try {
            db_.detachThread(2);
        } catch (...) {
        }
    }
}

void EarlyStart::wait() {
    if (thread_.joinable()) thread_.join();
}

BooksOpened EarlyStart::finish() {
    stop_ = true;
    wait();
    if (escaped_) std::rethrow_exception(std::exchange(escaped_, nullptr));
    if (opened_.opened && numbers_) {
        try {
            VoucherNumbers::of(db_).adopt(std::move(*numbers_));
        } catch (const std::exception&) {
            // Read again by the main window's steps or the first save, which meet the failure there.
        }
        numbers_.reset();
    }
    return opened_;
}
