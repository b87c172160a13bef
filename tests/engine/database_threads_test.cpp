// Threads of one process on one database: two readers and a writer at once. Every reader transaction must
// see whole objects through the object index while the writer adds objects and commits, and the run must be
// free of data races (it is part of the ThreadSanitizer run, `make tsan`).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/temp_dir.h"
#include "orvex.h"
#include "storage/integrity.h"
#include "support/peer_process.h"

using namespace orvex;
using orvex::testing::TempDir;

namespace {

constexpr uint32_t recordSize = 32;

class ThreadsDb : public dbDatabase {
public:
    ThreadsDb() : dbDatabase(dbAllAccess, 0, 512 * 1024, 8194, 1) {}
    ~ThreadsDb() override { closeIfOpened(); }

    // One transaction of the writer: a new object holding its own handle, committed.
    oid_t addOne() {
        EXPECT_TRUE(acquireLock(1));
        const oid_t oid = allocateOids(1);
        const offs_t pos = allocateSpace(recordSize);
        currIndex[oid] = pos;
        setDirtyPage(oid);
        const dbRecord head{recordSize, 0, 0};
        std::memcpy(baseAddress() + pos, &head, sizeof head);
        std::memcpy(baseAddress() + pos + sizeof head, &oid, sizeof oid);
        commit();
        return oid;
    }

    // One reader transaction: every object from `first` on that the view holds must be whole and hold its
    // handle. Returns the number of objects seen, or -1 at the first that was not.
    int readAll(oid_t first) {
        if (!acquireLock(0)) return -1;
        int seen = 0;
        const uint32_t n = currIndexSize;
        for (oid_t oid = first; oid < n; oid++) {
            const uint32_t entry = currIndex[oid];
            if (entry == 0 || (entry & dbFreeHandleMarker) != 0) continue;
            dbRecord head;
            oid_t held;
            std::memcpy(&head, get(oid), sizeof head);
            std::memcpy(&held, get(oid) + sizeof head, sizeof held);
            if (head.size != recordSize || held != oid) {
                seen = -1;
                break;
            }
            seen++;
        }
        commit();  // ends the reader's transaction
        return seen;
    }

    bool listed(dbDatabaseThreadContext* ctx) { return contexts.contains(ctx); }
};

}  // namespace

TEST(DatabaseThreadsTest, TwoReadersAndAWriterSeeWholeObjects) {
    TempDir dir;
    const std::string path = dir.file("t.orv");
    ThreadsDb db;
    ASSERT_TRUE(db.open(orvex::test::uniqueName("threads").c_str(), path.c_str()));
    const oid_t first = db.addOne();

    constexpr int transactions = 200;
    std::atomic<bool> writing{true};
    std::atomic<int> broken{0};
    std::atomic<int> readerTransactions{0};
    std::atomic<int> mostSeen{0};
    std::thread writer([&] {
        try {
            for (int i = 1; i < transactions; i++) db.addOne();
        } catch (const dbException& e) {
            ADD_FAILURE() << "writer: " << e.what();
        }
        writing = false;
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; r++) {
        readers.emplace_back([&] {
            try {
                // At least a few transactions each, and on until the writer is done.
                for (int k = 0; writing || k < 5; k++) {
                    const int seen = db.readAll(first);
                    if (seen < 0) broken++;
                    if (seen > mostSeen) mostSeen = seen;
                    readerTransactions++;
                }
            } catch (const dbException& e) {
                ADD_FAILURE() << "reader: " << e.what();
            }
        });
    }
    writer.join();
    for (std::thread& t : readers) t.join();

    EXPECT_EQ(broken.load(), 0);
    EXPECT_GE(readerTransactions.load(), 10);
    EXPECT_EQ(db.readAll(first), transactions) << "after the run every object is there";
    EXPECT_LE(mostSeen.load(), transactions);
    db.close();
    const dbIntegrityReport report = dbCheckFileIntegrity(path, true);
    EXPECT_TRUE(report.ok()) << report.describe();
}

// A thread's context of a database is its own and one the database lists: the same on every call, apart from
// another database's and another thread's, and a new listed one after the thread detached or the database was
// closed and opened again.
TEST(DatabaseThreadsTest, AThreadsContextIsItsOwnAndListed) {
    TempDir dir;
    const std::string nameA = orvex::test::uniqueName("contexts-a");
    const std::string pathA = dir.file("a.orv");
    ThreadsDb a, b;
    ASSERT_TRUE(a.open(nameA.c_str(), pathA.c_str()));
    ASSERT_TRUE(b.open(orvex::test::uniqueName("contexts-b").c_str(), dir.file("b.orv").c_str()));
    dbDatabaseThreadContext* const ca = a.getThreadContext();
    dbDatabaseThreadContext* const cb = b.getThreadContext();
    EXPECT_NE(ca, cb);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(a.getThreadContext(), ca);
        EXPECT_EQ(b.getThreadContext(), cb);
    }
    EXPECT_TRUE(a.listed(ca));
    EXPECT_TRUE(b.listed(cb));

    dbDatabaseThreadContext* other = nullptr;
    bool otherListed = false;
    bool otherKept = false;
    std::thread thread([&] {
        other = a.getThreadContext();
        otherListed = a.listed(other);
        otherKept = a.getThreadContext() == other;
        a.detachThread(2);
    });
    thread.join();
    EXPECT_NE(other, ca);
    EXPECT_TRUE(otherListed);
    EXPECT_TRUE(otherKept);
    EXPECT_EQ(a.getThreadContext(), ca) << "another thread's detach leaves this thread's context";

    a.detachThread(2);
    dbDatabaseThreadContext* const renewed = a.getThreadContext();
    EXPECT_TRUE(a.listed(renewed));
    EXPECT_EQ(a.getThreadContext(), renewed);
    EXPECT_EQ(b.getThreadContext(), cb);
    EXPECT_TRUE(a.acquireLock(0));
    a.commit();

    a.close();
    ASSERT_TRUE(a.open(nameA.c_str(), pathA.c_str()));
    dbDatabaseThreadContext* const reopened = a.getThreadContext();
    EXPECT_TRUE(a.listed(reopened));
    EXPECT_EQ(a.getThreadContext(), reopened);
    EXPECT_TRUE(a.acquireLock(0));
    a.commit();
    EXPECT_EQ(b.getThreadContext(), cb);
    EXPECT_TRUE(b.listed(cb));
}
