// orvexDatabase: the database object the program uses.
//
// It adds to dbDatabase the data folder (rootPath) and the name of the last open (databaseName), and an open
// that forms the default file name "<name>.orv" in the current directory when none is given. Both texts are
// std::string, so long folders and names are kept whole. Shared by the threads of its process like
// dbDatabase; rootPath is set before open and only read afterwards.
#pragma once

#include <cstdint>
#include <string>

#include "storage/database.h"

namespace orvex {

class orvexDatabase : public dbDatabase {
public:
    orvexDatabase(dbAccessType type = dbAllAccess, uint32_t initSize = dbDefaultInitDatabaseSize,
                  uint32_t extensionQuantum = dbDefaultExtensionQuantum,
                  uint32_t initIndexSize = dbDefaultInitIndexSize, uint32_t nThreads = 1)
        : dbDatabase(type, initSize, extensionQuantum, initIndexSize, nThreads) {}
    ~orvexDatabase() override;

    // The data folder; empty until the program sets it (or an open with it empty fills in the current
    // directory).
    std::string rootPath;
    // The name given to the last open.
    std::string databaseName;

    // Opens the database: an empty rootPath becomes the current directory (false when that cannot be read);
    // databaseName = dbName; a null or empty fileName stands for "<dbName>.orv" relative to the current
    // directory. Returns dbDatabase::open's result.
    bool open(const char* dbName, const char* fileName = nullptr, uint32_t waitLockTimeout = dbWaitForever,
              uint32_t commitDelay = 0);

    // Sets the data file's last-write time to now: 0 or the errno of the failure (0 when not open).
    int touch();

    // Whether schema loading at open may drop stored fields the record types no longer declare.
    void setAllowFieldRemoval(bool allow) { allowFieldRemoval = allow; }

    // The open file's format version, major x 100 + minor; 0 when the database is not open.
    int getVersion() const;
};

}  // namespace orvex
