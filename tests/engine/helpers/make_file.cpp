// Makes a new database file with given sizing parameters, for the checks that read files independently of
// the engine. Usage: orvex_make_file FILE INITIAL_SIZE INDEX_SIZE. Exit status 0 on success.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/layout_maker.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s FILE INITIAL_SIZE INDEX_SIZE\n", argv[0]);
        return 2;
    }
    const auto initSize = uint32_t(std::strtoul(argv[2], nullptr, 10));
    const auto indexSize = uint32_t(std::strtoul(argv[3], nullptr, 10));
    orvex::testing::LayoutMaker db(orvex::dbDatabase::dbAllAccess, initSize, 4 * 1024 * 1024, indexSize, 1);
    if (int err = db.make(argv[1]); err != 0) {
        char text[256];
        std::fprintf(stderr, "%s: %s\n", argv[1], orvex::errorText(err, text, sizeof text));
        return 1;
    }
    return 0;
}
