// The program's database object: data folder, database name and the default file name of an open.
#include "api/orvex_database.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace orvex {

orvexDatabase::~orvexDatabase() = default;

namespace {

// The process's current directory, or an empty text when it cannot be read.
std::string currentDirectory() {
    std::vector<char> buffer(4096);
    for (;;) {
        if (getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.data());
        if (errno != ERANGE || buffer.size() > (1u << 20)) return std::string();
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

bool orvexDatabase::open(const char* dbName, const char* fileName, uint32_t waitLockTimeout,
                         uint32_t commitDelay) {
    if (rootPath.empty()) {
        rootPath = currentDirectory();
        if (rootPath.empty()) return false;
    }
    databaseName = dbName != nullptr ? dbName : "";
    std::string defaultFile;
    if (fileName == nullptr || *fileName == '\0') {
        defaultFile = databaseName + ".orv";
        fileName = defaultFile.c_str();
    }
    return dbDatabase::open(databaseName.c_str(), fileName, waitLockTimeout, commitDelay);
}

int orvexDatabase::touch() {
    if (!isOpen() || file == nullptr) return 0;
    return file->touch();
}

int orvexDatabase::getVersion() const {
    if (!isOpen() || header == nullptr) return 0;
    return static_cast<int>(header->versionNumber());
}

}  // namespace orvex
