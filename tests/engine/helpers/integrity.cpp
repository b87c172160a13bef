// orvex_integrity <file> [--committed]: the integrity check of a database file. Without --committed the
// file must be quiescent (closed cleanly, or recovered); with it only what recovery relies on is checked,
// as for a file left by a crash. Prints the problems (or "ok" with counts); exit status 1 when there are any.
#include <cstdio>
#include <cstring>

#include "orvex.h"
#include "storage/integrity.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <file> [--committed]\n", argv[0]);
        return 2;
    }
    const bool quiescent = !(argc > 2 && std::strcmp(argv[2], "--committed") == 0);
    const orvex::dbIntegrityReport report = orvex::dbCheckFileIntegrity(argv[1], quiescent);
    if (!report.ok()) {
        std::printf("%s", report.describe(100).c_str());
        return 1;
    }
    std::printf("ok: %u objects, %u free handles, %llu bytes in use\n", report.objects, report.freeHandles,
                static_cast<unsigned long long>(report.usedBytes));
    return 0;
}
