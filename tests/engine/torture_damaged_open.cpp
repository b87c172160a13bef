// Opens damaged copies of a real database file holding records under all three index kinds: every open must
// succeed or refuse, a refused clean copy must stay as it was, and every opened copy answers its queries with
// a result or an error. `--long` opens 20,000 copies (make torture), `--quick` 50 (make test); a number
// instead opens that many, and a second number starts at that copy. Prints how the copies fared; exits 1 on
// any fault. Build with sanitizers (make asan) to catch reads outside the file.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/damaged_copies.h"

int main(int argc, char** argv) {
    int copies = 1000;
    if (argc > 1) {
        if (std::strcmp(argv[1], "--long") == 0) copies = 20000;
        else if (std::strcmp(argv[1], "--quick") == 0) copies = 50;
        else copies = std::atoi(argv[1]);
    }
    // A second number starts at that copy, so that several processes can share one long run.
    const int first = argc > 2 ? std::atoi(argv[2]) : 0;
    const char* tmp = getenv("TMPDIR");
    std::string folder = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/orvex-torture-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    auto start = std::chrono::steady_clock::now();
    orvex::test::DamageRun run =
        orvex::test::runDamagedCopies(folder, "torture-" + std::to_string(getpid()), copies, first);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);

    std::printf("damaged copies: %d opened, %d refused, %.1f s\n", run.opened, run.copies - run.opened, seconds);
    for (const auto& [reason, count] : run.refusals) std::printf("  %6d  %s\n", count, reason.c_str());
    for (const std::string& fault : run.faults) std::printf("FAULT: %s\n", fault.c_str());
    return run.faults.empty() && run.copies == copies ? 0 : 1;
}
