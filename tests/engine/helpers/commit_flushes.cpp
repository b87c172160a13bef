// orvex_commit_flushes <mode> <file> <name>: the commits whose flushes the strace test counts.
//   create   makes the file with one committed object and closes it cleanly
//   read     opens the clean file, reads the object and commits (nothing changed)
//   one      opens the clean file and commits a change of the one object
//   two      the same, then commits a second change of it (the file is dirty by then)
// Every mode but create ends with _exit, so that no close adds a flush.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "support/object_workload.h"

using namespace orvex;
using namespace orvex::testing;

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const std::string mode = argv[1];
    WorkloadDb db(dbDatabase::dbAllAccess, 0, 256 * 1024, 8194, 1);
    if (!db.open(argv[3], argv[2])) return 3;
    db.scanObjects();
    uint32_t t = db.transactionCounter();
    if (mode == "create") {
        db.runTransaction(t + 1, {});
        db.close();
        return 0;
    }
    if (mode == "read") {
        if (!db.acquireLock(0)) return 4;
        db.commit();
    } else {
        db.runTransaction(++t, {});  // changes the one object: the counter
        if (mode == "two") db.runTransaction(++t, {});
    }
    std::fflush(stdout);
    _exit(0);
}
