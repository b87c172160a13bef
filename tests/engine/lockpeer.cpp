// The lock peer: a process that other tests drive over its standard input, one command per line, to act
// as a second or third user of a database. Every command answers one line on the standard output.
//
//   join <name> <file> [r]   joins the shared monitor of <name>: "first", "attached" or "fail <reason>"
//   finish                   ends the set-up (opens the gate for other openers)
//   timeout <ms>             the lock time-out for later commands (-1 = for ever)
//   shared | exclusive       takes the lock: "ok" or "error <code> <message>"
//   release                  gives up the lock
//   counts                   the monitor's counters
//   hold-section             enters the monitor section and stays in it ("held")
//   section                  enters and leaves the monitor section ("ok", or "ok dead" after a dead holder)
//   leave                    detaches from the monitor
//   exit                     ends the process at once, closing nothing
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "context.h"
#include "exception.h"
#include "lock.h"
#include "monitor.h"

using namespace orvex;

namespace {

class PeerLockOwner : public dbLockOwner {
public:
    void lockError(int code, const char* message, int arg) override { throw dbException(code, message, arg); }
    void recoverFromDeadWriter() override { recoveries++; }
    int recoveries = 0;
};

void answer(const std::string& text) {
    std::cout << text << std::endl;
}

}  // namespace

int main() {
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
        try {
            if (cmd == "join") {
                std::string name, file, mode;
                in >> name >> file >> mode;
                std::string error;
                dbMonitor::OpenResult r = monitor.open(name, file, mode != "r", error);
                if (r == dbMonitor::openFailed) {
                    answer("fail " + error);
                } else {
                    lock.attach(monitor.get(), timeout);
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
                if (monitor.isOpen()) lock.attach(monitor.get(), timeout);
                answer("ok");
            } else if (cmd == "shared") {
                lock.lockShared(&ctx);
                answer("ok");
            } else if (cmd == "exclusive") {
                lock.lockExclusive(&ctx);
                answer("ok");
            } else if (cmd == "release") {
                lock.unlock(&ctx);
                answer("ok");
            } else if (cmd == "counts") {
                dbSharedMonitor* m = monitor.get();
                dbSharedSection section(m->section);
                std::ostringstream out;
                out << "readers=" << m->nReaders << " writers=" << m->nWriters << " readersWaiting=" << m->readersWaiting
                    << " writersWaiting=" << m->writersWaiting << " upgrade=" << m->waitForUpgrade
                    << " attach=" << m->attachCount << " recoveries=" << owner.recoveries
                    << " mine=" << (ctx.writeAccess ? "w" : ctx.sharedAccess ? "r" : "-");
                answer(out.str());
            } else if (cmd == "hold-section") {
                monitor.get()->section.lock();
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
            answer("error " + std::to_string(e.getErrCode()) + " " + e.what());
        }
    }
    return 0;
}
