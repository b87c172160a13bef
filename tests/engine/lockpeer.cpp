// The lock peer: a process that other tests drive over its standard input, one command per line, to act
// as a second or third user of a database. Every command answers one line on the standard output.
//
//   join <name> <file> [r]   joins the shared monitor of <name>: "first", "attached" or "fail <reason>"
//   finish                   ends the set-up (opens the gate for other openers)
//   timeout <ms>             the lock time-out for later commands (-1 = for ever)
//   shared | exclusive       takes the lock: "ok" or "error <code> <message>"
//   release                  gives up the lock
//   counts                   the monitor's counters
//   hold-section [garble]    enters the monitor section and stays in it ("held"); with garble it first
//                            leaves the lock's counters half updated, as a holder killed mid-update would
//   section                  enters and leaves the monitor section ("ok", or "ok dead" after a dead holder)
//   leave                    detaches from the monitor
//   exit                     ends the process at once, closing nothing
//
// With a database instead of a bare monitor (the lock commands above then work on the database):
//   open <name> <file> [access] [timeout]   "ok attach=<n>" or "fail <printed message>"
//   grow <bytes>             grows the file under the exclusive lock to hold <bytes>: "ok size=<n>"
//   size                     "size=<header fileSize> mapped=<view size> version=<mapped version>"
//   scribble                 an uncommitted change: marks the file dirty and changes the working root
//   close                    closes the database
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "base/exception.h"
#include "storage/database.h"
#include "storage/lock.h"
#include "storage/monitor.h"
#include "storage/thread_context.h"

using namespace orvex;

namespace {

class PeerLockOwner : public dbLockOwner {
public:
    void lockError(int code, const char* message, int arg) override { throw dbException(code, message, arg); }
    int recoverFromDeadWriter() override {
        recoveries++;
        return 0;
    }
    int recoveries = 0;
};

void answer(const std::string& text) {
    std::cout << text << std::endl;
}

std::string lastMessage;

void recordError(int code, const char* message, int, void*) {
    lastMessage = message != nullptr ? message : dbErrorText(code);
}

class PeerDatabase : public dbDatabase {
public:
    using dbDatabase::dbDatabase;
    using dbDatabase::extendFile;

    std::string size() {
        return "size=" + std::to_string(header->fileSize) + " mapped=" + std::to_string(file->getSize()) +
               " version=" + std::to_string(mappedVersion);
    }
    std::string formatted(const dbException& e) {
        char buf[256];
        formatError(buf, sizeof buf, e.getErrCode(), e.getMsg(), e.getArg());
        return buf;
    }
    // What a transaction does before it commits: the file becomes dirty and the working root changes; every
    // changed index entry marks its page in the monitor's dirty pages, as the engine's changes do.
    void scribble() {
        header->dirty = 1;
        file->flush();
        const uint32_t w = 1 - header->currentRoot;
        header->root[w].handleCount += 3;
        header->root[w].freeHandleHead = 7;
        currIndex[dbFirstUserId] = 0x12340;
        setDirtyPage(dbFirstUserId);
        currIndex[dbMetaTableId] += 16;
        setDirtyPage(dbMetaTableId);
    }
    dbSharedMonitor* monitorRecord() { return shared; }
};

}  // namespace

int main() {
    std::unique_ptr<PeerDatabase> dbHolder = std::make_unique<PeerDatabase>();
    bool dbOpen = false;
    dbMonitor monitor;
    PeerLockOwner owner;
    dbSharedLock lock(owner);
    dbDatabaseThreadContext ctx;
    uint32_t timeout = dbSharedLock::waitForever;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string cmd;
        in >> cmd;
        PeerDatabase& db = *dbHolder;
        try {
            if (cmd == "join") {
                std::string name, file, mode;
                in >> name >> file >> mode;
                std::string error;
                dbMonitor::OpenResult r = monitor.open(name, file, mode != "r", error);
                if (r == dbMonitor::openFailed) {
                    answer("fail " + error);
                } else {
                    lock.attach(monitor, timeout);
                    dbSharedSection section(monitor.get()->section);
                    monitor.get()->attachCount += 1;
                    answer(r == dbMonitor::initialize ? "first" : "attached");
                }
            } else if (cmd == "finish") {
                monitor.finishInitialization();
                answer("ok");
            } else if (cmd == "timeout") {
                long ms;
                in >> ms;
                timeout = ms < 0 ? dbSharedLock::waitForever : uint32_t(ms);
                if (monitor.isOpen()) lock.attach(monitor, timeout);
                answer("ok");
            } else if (cmd == "open") {
                std::string name, file;
                int access = 1;
                long ms = -1;
                in >> name >> file >> access >> ms;
                if (!dbOpen) dbHolder = std::make_unique<PeerDatabase>(dbDatabase::dbAccessType(access));
                dbHolder->setErrorHandler(recordError);
                lastMessage.clear();
                dbOpen = dbHolder->open(name.c_str(), file.c_str(), ms < 0 ? dbDatabase::dbWaitForever : uint32_t(ms));
                answer(dbOpen ? "ok attach=" + std::to_string(dbHolder->attachCount()) : "fail " + lastMessage);
            } else if (cmd == "close") {
                db.close();
                dbOpen = false;
                answer("ok");
            } else if (cmd == "grow") {
                uint64_t bytes;
                in >> bytes;
                db.acquireLock(1);
                db.extendFile(bytes);
                answer("ok " + db.size());
            } else if (cmd == "size") {
                answer(db.size());
            } else if (cmd == "scribble") {
                db.acquireLock(1);
                db.scribble();
                answer("ok");
            } else if (cmd == "shared" || cmd == "exclusive") {
                if (dbOpen) {
                    answer(db.acquireLock(cmd == "shared" ? 0 : 1) ? "ok" : "fail " + lastMessage);
                } else {
                    if (cmd == "shared") lock.lockShared(&ctx);
                    else lock.lockExclusive(&ctx);
                    answer("ok");
                }
            } else if (cmd == "release") {
                if (dbOpen) db.releaseLock(db.getThreadContext());
                else lock.unlock(&ctx);
                answer("ok");
            } else if (cmd == "counts") {
                dbSharedMonitor* m = dbOpen ? db.monitorRecord() : monitor.get();
                dbDatabaseThreadContext& mineCtx = dbOpen ? *db.getThreadContext() : ctx;
                dbSharedSection section(m->section);
                std::ostringstream out;
                out << "readers=" << m->nReaders << " writers=" << m->nWriters << " readersWaiting=" << m->readersWaiting
                    << " writersWaiting=" << m->writersWaiting << " upgrade=" << m->waitForUpgrade
                    << " attach=" << m->attachCount << " recoveries=" << owner.recoveries
                    << " mine=" << (mineCtx.writeAccess ? "w" : mineCtx.sharedAccess ? "r" : "-");
                answer(out.str());
            } else if (cmd == "hold-section") {
                std::string how;
                in >> how;
                dbSharedMonitor* m = dbOpen ? db.monitorRecord() : monitor.get();
                m->section.lock();
                if (how == "garble") {
                    m->nReaders += 5;
                    m->readersWaiting += 2;
                    m->writersWaiting += 3;
                    m->nWriters = 1;
                }
                answer("held");
                for (;;) pause();
            } else if (cmd == "section") {
                dbSharedSection section(monitor.get()->section);
                answer(section.previousOwnerDied() ? "ok dead" : "ok");
            } else if (cmd == "leave") {
                {
                    dbSharedSection section(monitor.get()->section);
                    monitor.get()->attachCount -= 1;
                }
                lock.detach();
                monitor.close();
                answer("ok");
            } else if (cmd == "exit") {
                _exit(0);
            } else {
                answer("unknown command " + cmd);
            }
        } catch (const dbException& e) {
            answer("error " + std::to_string(e.getErrCode()) + " " + (dbOpen ? dbHolder->formatted(e) : e.what()));
        }
    }
    return 0;
}
