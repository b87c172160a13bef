// A database file of the books opened for a test, a benchmark or the generator.
//
// BooksFile registers the tables of the books, then opens (creating when missing) one file under a database
// name of its own, so that several files may be open in one process and runs in parallel never share the
// named objects. It closes the file when it goes, without a commit of its own (close() commits first). One
// thread uses an object.
#pragma once

#include <string>

#include "orvex.h"

namespace bookgen {

class BooksFile {
public:
    // Opens the file at `path` (created when missing); throws std::runtime_error when the open fails.
    explicit BooksFile(std::string path);
    ~BooksFile();
    BooksFile(const BooksFile&) = delete;
    BooksFile& operator=(const BooksFile&) = delete;

    orvex::orvexDatabase& db() { return database; }
    const std::string& path() const { return filePath; }

    // Commits and closes the file; reopen opens it again (a new database name, as a new process would).
    void close();
    void reopen();

private:
    void open();

    std::string filePath;
    orvex::orvexDatabase database;
};

}  // namespace bookgen
