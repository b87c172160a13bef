// orvex_integrity <file> [--committed]: the integrity check of a database file. Without --committed the
// file must be quiescent (closed cleanly, or recovered); with it only what recovery relies on is checked,
// as for a file left by a crash. When the file's structure is sound, every index of every table is then
// compared with the table's rows (index/index_check.h). Prints the problems (or "ok" with counts); exit
// status 1 when there are any.
#include <cstdio>
#include <cstring>
#include <vector>

#include "orvex.h"
#include "index/index_check.h"
#include "storage/integrity.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <file> [--committed]\n", argv[0]);
        return 2;
    }
    const bool quiescent = !(argc > 2 && std::strcmp(argv[2], "--committed") == 0);
    orvex::dbIntegrityReport report = orvex::dbCheckFileIntegrity(argv[1], quiescent);
    if (report.ok()) {
        std::FILE* in = std::fopen(argv[1], "rb");
        std::vector<char> bytes;
        if (in != nullptr) {
            char buffer[1 << 16];
            for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
            std::fclose(in);
        }
        orvex::dbCheckIndexes(bytes.data(), bytes.size(), report);
    }
    if (!report.ok()) {
        std::printf("%s", report.describe(100).c_str());
        return 1;
    }
    std::printf("ok: %u objects, %u free handles, %llu bytes in use, %u indexes compared with their tables' rows\n",
                report.objects, report.freeHandles, static_cast<unsigned long long>(report.usedBytes), report.indexes);
    return 0;
}
