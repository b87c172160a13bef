// Damaged copies of a database file holding records under a T-tree, a hash and a rectangle index: the open
// must succeed or refuse; an opened copy must answer queries that use each index, walk its rows and fetch
// them, with an error or a result, never a signal or a read outside the file.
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

struct DamagedRow {
    int32_t key;
    char* name;
    dbRectangle box;
    int32_t seq;

    ORVEX_DESCRIBE(DamagedRow, ORVEX_KEY(key, TREE_INDEX), ORVEX_KEY(name, HASH_INDEX), ORVEX_KEY(box, TREE_INDEX),
                   ORVEX_FIELD(seq))
};

constexpr int rowCount = 700;  // several T-tree nodes, hash chains, and rectangle pages on two levels

// Fills the new database with the rows; false when it could not.
bool fillRows(dbDatabase& db) {
    try {
        for (int i = 0; i < rowCount; i++) {
            std::string name = "n" + std::to_string(i % 97);
            DamagedRow row{};
            row.key = (i * 37) % 1000;
            row.name = name.data();
            row.box = dbRectangle{{i % 50 * 10, i / 50 * 10, i % 50 * 10 + 15, i / 50 * 10 + 15}};
            row.seq = i;
            storeRecord(row);
        }
        db.commit();
        return true;
    } catch (const dbException& e) {
        lastRefusal = e.what();
        return false;
    }
}

// Runs the queries of every road on an opened copy; returns what escaped them other than an engine error.
std::string runQueries() {
    static int32_t low = 3, high = 400;
    try {
        dbCursor<DamagedRow> c;
        dbQuery byKey, byRange, byName, byBox, ordered;
        byKey = "key < ", low;
        byRange = "key between ", low, " and ", high;
        byName = "name = 'n5'";
        byBox = "box overlaps (100, 0, 160, 40)";
        ordered = "order by key desc";
        for (dbQuery* q : {&byKey, &byRange, &byName, &byBox, &ordered}) {
            c.selectByQuery(*q);
            for (int n = 0; n < 2 * rowCount && c.recordOrNull() != nullptr && c.next() != nullptr; n++) {
            }
        }
        c.selectWhere("name like 'n9%' and seq > 10");
        if (c.selectAll() > 0) {
            for (int n = 0; n < 2 * rowCount && c.next() != nullptr; n++) {
            }
        }
    } catch (const dbException&) {
        // A damaged record met on a road that reports by throwing: the expected outcome for some copies.
    } catch (const std::exception& e) {
        return std::string("a query let through ") + e.what();
    }
    return {};
}

std::unique_ptr<dbDatabase> smallDatabase() {
    auto db = std::make_unique<dbDatabase>(dbDatabase::dbAllAccess, 512 * 1024, 4 * 1024 * 1024, 8194);
    db->setErrorHandler(recordRefusal);
    return db;
}

}  // namespace

DamageRun runDamagedCopies(const std::string& folder, const std::string& name, int copies, int first) {
    DamageRun run;
    dbTypedTable<DamagedRow> rows;  // registered while the copies are opened
    const std::string original = folder + "/original.orv";
    const std::string copy = folder + "/copy.orv";
    {
        auto db = smallDatabase();
        if (!db->open(name.c_str(), original.c_str()) || !fillRows(*db)) {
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
    // Every object of the committed root, for damage inside records, table records and index objects.
    std::vector<Region> objects;
    for (oid_t oid = dbFirstUserId; oid < r.handleCount; oid++) {
        uint32_t entry;
        std::memcpy(&entry, clean.data() + r.indexOffset + 4 * size_t(oid), 4);
        if ((entry & dbFreeHandleMarker) != 0) continue;
        const uint32_t pos = entry & ~dbInternalObjectMarker;
        uint32_t size = dbInternalObjectSize[entry & dbInternalObjectMarker];
        if (size == 0) std::memcpy(&size, clean.data() + pos, 4);
        if (size != 0 && uint64_t(pos) + size <= clean.size()) objects.push_back({pos, size});
    }
    for (int i = first; i < first + copies; i++) {
        std::mt19937 random(uint32_t(i) * 7919u + 1);
        std::vector<char> bytes = clean;
        if (i % 2 == 1) bytes[0x08] = 1;
        const int changes = 1 + int(random() % 6);
        for (int k = 0; k < changes; k++) {
            // Half of the changes hit the objects: the links and counts of the indexes and the rows.
            const bool inObject = !objects.empty() && random() % 2 == 0;
            const Region& region = inObject ? objects[random() % objects.size()] : regions[random() % std::size(regions)];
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
            const std::string escaped = runQueries();
            if (!escaped.empty()) run.faults.push_back("copy " + std::to_string(i) + ": " + escaped);
            try {
                db->close();
            } catch (const dbException&) {
                // A close that meets damage reports it; the copy is thrown away anyway.
            }
        } else {
            run.refusals[lastRefusal]++;
            // A dirty copy is recovered (its working root rebuilt from the committed one, the roots paired
            // again) before the schema load can refuse it, and a table record damaged into another schema is
            // converted, writing its new copies, until the conversion meets the damage: both write only the
            // working root. Any other refused copy must be as it was.
            const bool wroteWorkingRoot = i % 2 == 1 || lastRefusal.find("can not be converted") != std::string::npos;
            const std::vector<char> after = readAll(copy);
            if (!wroteWorkingRoot && after != bytes) {
                size_t at = 0;
                while (at < after.size() && at < bytes.size() && after[at] == bytes[at]) at++;
                run.faults.push_back("copy " + std::to_string(i) + " was refused (" + lastRefusal +
                                     ") but changed, first at offset " + std::to_string(at));
            }
        }
    }
    return run;
}

}  // namespace orvex::test
