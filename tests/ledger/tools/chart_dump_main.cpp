// Prints the chart dump of a books file, opened as a new run of the program opens it.
#include <cstdio>

#include "books_file.h"
#include "chart_books.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ledger_chart_dump FILE\n");
        return 2;
    }
    bookgen::BooksFile file(argv[1]);
    std::fputs(chartDump().c_str(), stdout);
    return 0;
}
