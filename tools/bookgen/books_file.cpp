/*
 * Gives each open a fresh process-wide name, and leaves committing to an explicit close; a
 * destructor-only exit closes without one.
 */
#include "books_file.h"

#include <unistd.h>

#include <atomic>
#include <stdexcept>

#include "records.h"

namespace bookgen {

namespace {

// Process 4711 gets books-4711-0, then books-4711-1; the atomic counter keeps names distinct
// across threads.
std::string uniqueDatabaseName() {
    static std::atomic<unsigned> next{0};
    return "books-" + std::to_string(getpid()) + "-" + std::to_string(next++);
}

}  // namespace

BooksFile::BooksFile(std::string path) : filePath(std::move(path)) {
    registerBookTables();
    open();
}

BooksFile::~BooksFile() {
    if (database.isOpen()) database.close();
}

void BooksFile::open() {
    const std::string name = uniqueDatabaseName();
    if (!database.open(name.c_str(), filePath.c_str())) throw std::runtime_error("cannot open " + filePath);
}

// Closing twice is harmless: the second call finds nothing open.
void BooksFile::close() {
    if (!database.isOpen()) return;
    database.commit();
    database.close();
}

void BooksFile::reopen() {
    close();
    open();
}

}  // namespace bookgen
