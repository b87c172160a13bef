#include "damaged_copies.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>

#include "orvex.h"

namespace orvex::test {

namespace {

std::string lastRefusal;

void recordRefusal(int code, const char* message, int, void*) {
    lastRefusal = message != nullptr ? message : dbErrorText(code);
}

std::vector<char> readAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(f), {});
}

bool writeAll(const std::string& path, const std::vector<char>& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    bool ok = ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    ::close(fd);
    return ok;
}

std::unique_ptr<dbDatabase> smallDatabase() {
    auto db = std::make_unique<dbDatabase>(dbDatabase::dbAllAccess, 512 * 1024, 4 * 1024 * 1024, 8194);
    db->setErrorHandler(recordRefusal);
    return db;
}

}  // namespace

DamageRun runDamagedCopies(const std::string& folder, const std::string& name, int copies) {
    DamageRun run;
    const std::string original = folder + "/original.orv";
    const std::string copy = folder + "/copy.orv";
    {
        auto db = smallDatabase();
        if (!db->open(name.c_str(), original.c_str())) {
            run.faults.push_back("the original file could not be made: " + lastRefusal);
            return run;
        }
        db->close();
    }
    const std::vector<char> clean = readAll(original);
    dbDatabaseHeader h;
    std::memcpy(&h, clean.data(), sizeof h);
    const dbHeaderRoot& r = h.root[h.currentRoot];
    uint32_t meta;
    std::memcpy(&meta, clean.data() + r.indexOffset + 4 * dbMetaTableId, 4);
    struct Region {
        uint32_t from, length;
    } const regions[] = {
        {0, sizeof(dbDatabaseHeader)},
        {0x10, 2 * sizeof(dbHeaderRoot)},
        {r.indexOffset, 4 * (dbFirstUserId + 16)},   // committed index
        {r.shadowOffset, 4 * (dbFirstUserId + 16)},  // working index
        {r.indexOffset, 64},                         // null, Metatable and the first bitmap handles
        {meta, dbMetaTableRecordSize},
    };
    for (int i = 0; i < copies; i++) {
        std::mt19937 random(uint32_t(i) * 7919u + 1);
        std::vector<char> bytes = clean;
        if (i % 2 == 1) bytes[0x08] = 1;
        const int changes = 1 + int(random() % 6);
        for (int k = 0; k < changes; k++) {
            const Region& region = regions[random() % std::size(regions)];
            uint32_t at = region.from + random() % region.length;
            // A third of the changes hit the low byte of a word: small shifts of offsets and counts.
            if (random() % 3 == 0) at &= ~3u;
            bytes[at] = char(random());
        }
        if (!writeAll(copy, bytes)) {
            run.faults.push_back("cannot write " + copy);
            return run;
        }
        run.copies++;
        auto db = smallDatabase();
        lastRefusal.clear();
        bool opened = false;
        try {
            opened = db->open(name.c_str(), copy.c_str());
        } catch (const dbException& e) {
            run.faults.push_back("copy " + std::to_string(i) + ": the open threw error " + std::to_string(e.getErrCode()) +
                                 " " + e.what());
            continue;
        }
        if (opened) {
            run.opened++;
            db->close();
        } else {
            run.refusals[lastRefusal]++;
            if (readAll(copy) != bytes) {
                run.faults.push_back("copy " + std::to_string(i) + " was refused (" + lastRefusal + ") but changed");
            }
        }
    }
    return run;
}

}  // namespace orvex::test
