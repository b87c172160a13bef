// bookgen: writes a new database file of seeded, reproducible books (see books_fixture.h).
//
//   bookgen FILE [--vouchers N] [--from D] [--till D] [--closings K] [--seed S]
//
// Dates are written yyyy/MM/dd. FILE must not exist: an existing file, a bad number or date, or an unknown
// option prints the usage and exits with status 2 without writing anything; a failure while writing removes
// the unfinished file and exits with status 1.
#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "books_file.h"
#include "books_fixture.h"
#include "convert_error.h"

namespace {

const char kUsage[] =
    "usage: bookgen FILE [--vouchers N] [--from D] [--till D] [--closings K] [--seed S]\n"
    "  writes new books into FILE, which must not exist; dates as yyyy/MM/dd\n"
    "  defaults: 1000 vouchers from 2023/01/01 till 2024/12/31, no closings, seed 1\n";

int usage(const std::string& problem) {
    std::fprintf(stderr, "bookgen: %s\n%s", problem.c_str(), kUsage);
    return 2;
}

template <class T>
bool readWhole(const char* text, T& value) {
    const char* end = text + std::strlen(text);
    auto r = std::from_chars(text, end, value);
    return *text != '\0' && r.ec == std::errc() && r.ptr == end;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage("no file given");
    const std::string file = argv[1];
    if (file.empty() || file[0] == '-') return usage("the first argument must be the new file");
    bookgen::BookOptions options;
    for (int i = 2; i < argc; i++) {
        const std::string option = argv[i];
        if (i + 1 >= argc) return usage(option + " needs a value");
        const char* value = argv[++i];
        if (option == "--vouchers") {
            if (!readWhole(value, options.vouchers) || options.vouchers < 0) {
                return usage(std::string("bad number of vouchers '") + value + "'");
            }
        } else if (option == "--closings") {
            if (!readWhole(value, options.closings) || options.closings < 0) {
                return usage(std::string("bad number of closings '") + value + "'");
            }
        } else if (option == "--seed") {
            if (!readWhole(value, options.seed)) return usage(std::string("bad seed '") + value + "'");
        } else if (option == "--from" || option == "--till") {
            try {
                orvexTDateTime date = parseDateTime(value);
                date.stamp = std::floor(date.stamp);  // the day only
                (option == "--from" ? options.from : options.till) = date;
            } catch (const EConvertError& e) {
                return usage(e.what());
            }
        } else {
            return usage("unknown option " + option);
        }
    }
    struct stat st;
    if (lstat(file.c_str(), &st) == 0) return usage(file + " exists; bookgen writes new files only");

    bookgen::BookPlan plan;
    try {
        plan = bookgen::planBooks(options);
    } catch (const std::invalid_argument& e) {
        return usage(e.what());
    }

    try {
        bookgen::BooksFile books(file);
        bookgen::writeBooks(books.db(), plan);
        books.close();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bookgen: writing %s failed: %s\n", file.c_str(), e.what());
        std::remove(file.c_str());
        return 1;
    }
    size_t lines = 0;
    for (const auto& v : plan.vouchers) lines += v.lines.size();
    std::printf("bookgen: %s: %zu vouchers with %zu lines from %s till %s, %zu closings, %zu accounts, seed %llu\n",
                file.c_str(), plan.vouchers.size(), lines, options.from.shortDateText().c_str(),
                options.till.shortDateText().c_str(), plan.closings.size(), bookgen::chartOfAccounts().size(),
                static_cast<unsigned long long>(options.seed));
    return 0;
}
