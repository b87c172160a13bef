// Makes a new database file with given sizing parameters through the ordinary open and a clean close, for the
// checks that read files independently of the engine. Usage: orvex_make_file FILE INITIAL_SIZE INDEX_SIZE.
// Exit status 0 on success.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "orvex.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s FILE INITIAL_SIZE INDEX_SIZE\n", argv[0]);
        return 2;
    }
    const auto initSize = uint32_t(std::strtoul(argv[2], nullptr, 10));
    const auto indexSize = uint32_t(std::strtoul(argv[3], nullptr, 10));
    orvex::dbDatabase db(orvex::dbDatabase::dbAllAccess, initSize, 4 * 1024 * 1024, indexSize, 1);
    // A database name of its own, so that parallel runs never share the shared objects.
    const std::string name = "make-file-" + std::to_string(getpid());
    if (!db.open(name.c_str(), argv[1])) return 1;
    db.close();
    return 0;
}
