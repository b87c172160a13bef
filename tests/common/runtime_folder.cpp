// Every test program runs with a runtime folder of its own: before main it points XDG_RUNTIME_DIR (which the
// processes it starts inherit) at a new private folder, and when the program ends it removes the folder with
// whatever is left in it. The shared objects of a database that a test kills, or leaves open when it ends a
// process at once, go with it; the user's own runtime folder never sees a file of a test run.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

class PrivateRuntimeFolder {
public:
    PrivateRuntimeFolder() {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/orvex-test-runtime-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("cannot make a runtime folder for the tests");
            return;
        }
        folder = pattern;
        owner = getpid();
        setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    }
    // Only the process that made the folder removes it: a forked child that ends normally leaves it.
    ~PrivateRuntimeFolder() {
        if (folder.empty() || getpid() != owner) return;
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    PrivateRuntimeFolder(const PrivateRuntimeFolder&) = delete;
    PrivateRuntimeFolder& operator=(const PrivateRuntimeFolder&) = delete;

private:
    std::string folder;
    pid_t owner = 0;
};

PrivateRuntimeFolder runtimeFolder;

}  // namespace
