// The counts behind dbOtherTransactions (orvex.h): per open database object, its monitor, the stamp when it
// attached and the moves of the stamp it made since. The counts live in a table of this file's own, keyed by
// the database object, so that the record of the database object stays as it is.
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "storage/database.h"
#include "storage/monitor.h"

namespace orvex {

// Declared for the application in orvex.h, above this layer.
uint32_t dbOtherTransactions(const dbDatabase& db);

namespace {

struct Attachment {
    dbSharedMonitor* monitor = nullptr;
    uint32_t stampAtOpen = 0;
    uint32_t own = 0;
};

// Guards the table only. Lock order: a monitor section first, then this mutex (the engine's notes are made
// inside the section); dbOtherTransactions never takes a section while holding it.
std::mutex& tableMutex() {
    static std::mutex m;
    return m;
}

std::unordered_map<const dbDatabase*, Attachment>& table() {
    static std::unordered_map<const dbDatabase*, Attachment> t;
    return t;
}

}  // namespace

void dbNoteAttached(const dbDatabase& db, dbSharedMonitor* monitor) {
    std::lock_guard<std::mutex> guard(tableMutex());
    table()[&db] = Attachment{monitor, uint32_t(monitor->transactionStamp), 0};
}

void dbNoteOwnTransaction(const dbDatabase& db) {
    std::lock_guard<std::mutex> guard(tableMutex());
    auto it = table().find(&db);
    if (it != table().end()) it->second.own += 1;
}

void dbNoteDetached(const dbDatabase& db) {
    std::lock_guard<std::mutex> guard(tableMutex());
    table().erase(&db);
}

uint32_t dbOtherTransactions(const dbDatabase& db) {
    if (!db.isOpen()) return 0;
    dbSharedMonitor* monitor;
    {
        std::lock_guard<std::mutex> guard(tableMutex());
        auto it = table().find(&db);
        if (it == table().end()) return 0;
        monitor = it->second.monitor;
    }
    dbMonitorSection section(monitor);
    std::lock_guard<std::mutex> guard(tableMutex());
    auto it = table().find(&db);
    if (it == table().end()) return 0;
    return uint32_t(monitor->transactionStamp) - it->second.stampAtOpen - it->second.own;
}

}  // namespace orvex
