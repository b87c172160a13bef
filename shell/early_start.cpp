#include "early_start.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "records.h"
#include "startup_trace.h"
#include "statement_form_kit.h"
#include "statements.h"

using namespace orvex;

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
            // Only books that the start-up will not change before its balance sheet: a configuration at the
            // current version and a settings record. Anything else is read again by the GUI thread.
            bool current = false;
            {
                dbCursor<Config> config;
                dbCursor<AccValue> settings;
                current = config.selectAll() > 0 && config->version >= currentBooksVersion() && settings.selectAll() > 0;
            }
            if (current && db_.attachCount() < 2) {
                // The date the balance sheet form starts at: today at 23:59, as its day picker holds it.
                orvexTDateTime today = todayDate();
                today.setTime("23:59");
                // The headers selected and their lines read slice by slice on up to five threads, as the
                // processors allow (one on a machine of two processors or fewer); VORLIX_AHEAD_THREADS=n asks
                // for n threads in all (to measure; 1 for the plain pass).
                const int processors = int(std::thread::hardware_concurrency());
                int threads = processors > 2 ? std::min(processors - 1, 5) : 1;
                if (const char* t = std::getenv("VORLIX_AHEAD_THREADS")) threads = std::clamp(std::atoi(t), 1, 16);
                sums_ = statements::BalanceSheet::prepareSums(statementkit::DayPicker::held(today), threads - 1);
                startupTrace("ahead: lines summed");
            }
        } catch (...) {
            // A failure while reading ahead is met again by the start-up on the GUI thread.
            sums_.reset();
        }
        // Nothing was changed: this only lets the lock go and ends this thread's use of the database.
        db_.detachThread(3);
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
    wait();
    if (escaped_) std::rethrow_exception(std::exchange(escaped_, nullptr));
    return opened_;
}

void EarlyStart::beforeBalanceSheet(bool booksChanged) {
    if (!booksChanged && sums_) balance::offerPreparedSums(std::move(*sums_));
    sums_.reset();
}

void EarlyStart::ended() {
    sums_.reset();
    balance::dropPreparedSums();
}
