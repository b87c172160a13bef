// Runs SQL statements on the SQLite peer of a differential test; a statement SQLite refuses fails the test.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

namespace orvex::testing {

inline void sqliteExec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << (error ? error : "?");
        sqlite3_free(error);
    }
}

}  // namespace orvex::testing
