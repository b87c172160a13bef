// Lays out new database files without the open protocol: maps a file at the size a new file gets and runs
// the database's creation of the layout. Used by the layout tests and the file-making helper program.
#pragma once

#include <string>

#include "orvex.h"

namespace orvex::testing {

class LayoutMaker : public dbDatabase {
public:
    using dbDatabase::dbDatabase;
    ~LayoutMaker() override { file->close(); }

    // Maps path (created when missing) and lays out a new file in it; 0 or an errno value.
    int make(const std::string& path) {
        int err = file->open(path.c_str(), "layout.1", 0, newFileGeometry().fileSize);
        return err != 0 ? err : createLayout();
    }
    // Lays out the file already mapped by the current file object (see useFile).
    int makeInOpenFile() { return createLayout(); }
    dbFile& mappedFile() { return *file; }
    // Installs a file object and maps path with it at the given size.
    int useFile(std::unique_ptr<dbFile> replacement, const std::string& path, size_t size) {
        replaceFile(std::move(replacement));
        return file->open(path.c_str(), "layout.1", 0, size);
    }

    const dbDatabaseHeader& head() const { return *header; }
    const char* base() const { return reinterpret_cast<const char*>(header); }
    const uint32_t* rootIndex(int r) const { return index[r]; }
    const uint32_t* workingIndex() const { return currIndex; }
    uint32_t workingCount() const { return currIndexSize; }
    uint32_t committedCount() const { return committedIndexSize; }
    bool quantumTaken(uint32_t pos) const {
        const uint32_t entry = index[header->currentRoot][dbBitmapPageOf(pos)];
        const auto* page = reinterpret_cast<const uint8_t*>(base() + (entry & ~dbInternalObjectMarker));
        return (page[dbBitmapByteOf(pos)] >> dbBitmapBitOf(pos)) & 1;
    }
};

}  // namespace orvex::testing
