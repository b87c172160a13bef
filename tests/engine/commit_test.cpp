// Commit and rollback: what a commit writes and when, both index-capacity cases, rollback of everything a
// transaction allocated, and the integrity check on the files this leaves.
#include <linux/magic.h>
#include <sys/vfs.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <set>
#include <vector>

#include "common/temp_dir.h"
#include "orvex.h"
#include "storage/integrity.h"
#include "support/dirty_pages.h"
#include "support/object_workload.h"
#include "support/recording_file.h"

using namespace orvex;
using namespace orvex::testing;

namespace {

// A workload database on a fresh file of the temporary folder, with the object-space calls the tests need.
class CommitDb : public WorkloadDb {
public:
    CommitDb() : WorkloadDb(dbAllAccess, 0, 256 * 1024, 8194, 1) {}
    using dbDatabase::allocateOids;
    using dbDatabase::allocateSpace;
    using dbDatabase::freeOids;
    using dbDatabase::getObjectForUpdate;
    uint32_t* working() { return currIndex; }
    uint32_t* committed() { return index[hdr()->currentRoot]; }
    char* at(offs_t pos) { return baseAddress() + pos; }
    // Whether the quantum at pos is marked in the working root's bitmap.
    bool taken(offs_t pos) {
        const auto* page = reinterpret_cast<const uint8_t*>(get(dbBitmapPageOf(pos)));
        return (page[dbBitmapByteOf(pos)] >> dbBitmapBitOf(pos)) & 1;
    }
    bool modifiedFlag() const { return modified; }
    dbDatabaseThreadContext* context() { return threadContext.get(); }
    dbIntegrityReport integrity(bool quiescent) {
        return dbCheckIntegrity(static_cast<const char*>(mappedFile().getAddress()), mappedFile().getSize(), quiescent);
    }
};

std::string uniqueName(const TempDir& dir) { return "commit-" + dir.path().substr(dir.path().rfind('/') + 1); }

}  // namespace

TEST(CommitTest, CommittedWorkIsFoundAfterReopenAndTheFileIsWhole) {
    TempDir dir;
    const std::string path = dir.file("w.orv");
    Workload workload(7);
    {
        CommitDb db;
        ASSERT_TRUE(db.open(uniqueName(dir).c_str(), path.c_str()));
        runWorkload(db, workload, 60, [&](uint32_t t) {
            if (t % 20 == 0) {
                const dbIntegrityReport r = db.integrity(true);
                ASSERT_TRUE(r.ok()) << "after transaction " << t << ":\n" << r.describe();
            }
        });
        db.close();
    }
    const dbIntegrityReport report = dbCheckFileIntegrity(path, true);
    ASSERT_TRUE(report.ok()) << report.describe();
    EXPECT_GT(report.objects, 60u);
    {
        CommitDb db;
        ASSERT_TRUE(db.open(uniqueName(dir).c_str(), path.c_str()));
        db.scanObjects();
        EXPECT_EQ(db.transactionCounter(), 60u);
        EXPECT_EQ(db.currentState(), workload.stateAfter(60));
        db.close();
    }
}

TEST(CommitTest, ACommitWithNothingChangedOnlyReleasesTheLock) {
    TempDir dir;
    const std::string path = dir.file("n.orv");
    CommitDb db;
    auto recorder = std::make_unique<RecordingFile>();
    RecordingFile* rec = recorder.get();
    db.replaceFile(std::move(recorder));
    ASSERT_TRUE(db.open(uniqueName(dir).c_str(), path.c_str()));
    db.runTransaction(1, {});
    dbDatabaseHeader before = *db.hdr();
    const size_t flushes = rec->synced.size();

    ASSERT_TRUE(db.acquireLock(0));
    db.commit();
    EXPECT_FALSE(db.context()->holdsLock());
    ASSERT_TRUE(db.acquireLock(1));  // even the exclusive lock, when nothing was changed under it
    db.commit();
    EXPECT_FALSE(db.context()->holdsLock());
    EXPECT_EQ(rec->synced.size(), flushes);
    EXPECT_EQ(std::memcmp(&before, db.hdr(), sizeof before), 0);

    // Two commits in a row: the second finds nothing to commit.
    db.runTransaction(2, {});
    EXPECT_EQ(rec->synced.size(), flushes + 2);
    EXPECT_NE(db.hdr()->currentRoot, before.currentRoot);
    db.commit();
    EXPECT_EQ(rec->synced.size(), flushes + 2);
    db.close();
}

// A commit makes durable everything after the header's page, then the header alone with the flip: the header
// page is not written twice, and nothing the transaction wrote is left out of the first flush.
TEST(CommitTest, ACommitFlushesAllButTheHeaderThenTheFlip) {
    TempDir dir;
    CommitDb db;
    auto recorder = std::make_unique<RecordingFile>();
    RecordingFile* rec = recorder.get();
    db.replaceFile(std::move(recorder));
    ASSERT_TRUE(db.open(uniqueName(dir).c_str(), dir.file("f.orv").c_str()));
    Workload workload(5);  // large objects too: the file grows under some of the commits
    for (uint32_t t = 1; t <= 30; t++) {
        const size_t before = rec->synced.size();
        db.runTransaction(t, workload.transaction(t, workload.stateAfter(t - 1)));
        ASSERT_GE(rec->synced.size(), before + 2) << "transaction " << t;
        const size_t size = db.mappedFile().getSize();
        EXPECT_EQ(rec->synced[rec->synced.size() - 2], std::make_pair(size_t(dbPageSize), size - dbPageSize)) << t;
        EXPECT_EQ(rec->synced.back(), std::make_pair(size_t(0), sizeof(dbDatabaseHeader))) << t;
    }
    db.close();
}

// The commit changes the header's page by writes to the file only, never by a store through the view (whose
// write-back and next store would cost the mapping's write-protection and a fault each): the flip, and the
// new working root's fields after it, whether or not the transaction made a handle. A small transaction
// changes the entries of both indexes and its bitmap copies that way too.
TEST(CommitTest, TheCommitChangesTheHeaderThroughTheFileOnly) {
    TempDir dir;
    const std::string path = dir.file("h.orv");
    struct statfs fs {};
    if (statfs(dir.path().c_str(), &fs) == 0 && fs.f_type == TMPFS_MAGIC) {
        GTEST_SKIP() << "memory file systems keep every page writable; set TMPDIR to a disk-backed folder";
    }
    CommitDb db;
    ASSERT_TRUE(db.open(uniqueName(dir).c_str(), path.c_str()));
    Workload workload(13, false);
    runWorkload(db, workload, 5, [](uint32_t) {});
    char* headerPage = reinterpret_cast<char*>(db.hdr());
    for (const bool newHandle : {false, true}) {
        SCOPED_TRACE(newHandle ? "a handle made" : "no handle made");
        ASSERT_TRUE(db.acquireLock(1));
        const uint32_t committedRoot = db.hdr()->currentRoot;
        const oid_t counter = db.handles().at(0);
        fillObject(db.getRowForUpdateOf(counter), 0, newHandle ? 91 : 90, 32);
        if (!newHandle) {
            // The transaction's own changes of entries and of the bitmap copy went to the file as well.
            EXPECT_TRUE(storeTakesFault(&db.working()[counter]));
            EXPECT_TRUE(storeTakesFault(db.at(db.working()[dbBitmapPageOf(db.working()[counter])] & ~dbInternalObjectMarker)));
        }
        oid_t made = dbNullOid;
        if (newHandle) {
            ASSERT_EQ(db.mappedFile().flush(), 0);  // the page as the measure's last store left it is written back
            made = db.allocateOids(1);
            EXPECT_TRUE(storeTakesFault(headerPage + offsetof(dbDatabaseHeader, highWater)));  // nor the new count
            const offs_t pos = db.allocateSpace(64);
            db.working()[made] = pos;
            fillObject(db.at(pos), 500, 1, 64);
        }
        db.commit();
        EXPECT_EQ(db.hdr()->currentRoot, 1 - committedRoot);
        // Written back with the flip and not stored into since: the first store after the commit faults.
        EXPECT_TRUE(storeTakesFault(headerPage + offsetof(dbDatabaseHeader, highWater)));
        const dbHeaderRoot& committed = db.hdr()->root[db.hdr()->currentRoot];
        const dbHeaderRoot& working = db.hdr()->root[committedRoot];
        EXPECT_EQ(working.handleCount, committed.handleCount);
        EXPECT_EQ(working.freeHandleHead, committed.freeHandleHead);
        if (newHandle) {
            EXPECT_GT(committed.handleCount, made);
        } else {
            EXPECT_EQ(db.working()[counter], db.committed()[counter]);
            EXPECT_TRUE(storeTakesFault(&db.committed()[counter]));
            EXPECT_TRUE(storeTakesFault(&db.working()[counter]));
        }
    }
    db.close();
    const dbIntegrityReport report = dbCheckFileIntegrity(path, true);
    EXPECT_TRUE(report.ok()) << report.describe();
}

TEST(CommitTest, RollbackFreesWhatTheTransactionAllocatedAndKeepsTheCommittedState) {
    TempDir dir;
    CommitDb db;
    ASSERT_TRUE(db.open(uniqueName(dir).c_str(), dir.file("r.orv").c_str()));
    Workload workload(11, false);
    runWorkload(db, workload, 5, [](uint32_t) {});
    const ModelState committed = db.currentState();

    ASSERT_TRUE(db.acquireLock(1));
    const oid_t oid = db.allocateOids(1);
    const offs_t pos = db.allocateSpace(500);
    db.working()[oid] = pos;
    fillObject(db.at(pos), 999, 1, 500);
    // A committed object changed and one removed in the same transaction.
    const oid_t counter = db.handles().at(0);
    fillObject(db.getRowForUpdateOf(counter), 0, 77, 32);
    db.rollback();
    EXPECT_FALSE(db.modifiedFlag());
    EXPECT_FALSE(db.context()->holdsLock());
    db.scanObjects();
    EXPECT_EQ(db.currentState(), committed);
    const dbIntegrityReport report = db.integrity(true);
    EXPECT_TRUE(report.ok()) << report.describe();

    // The handle and the space are free again (the integrity check above found no mark that no object owns):
    // a new insert reuses the handle at once, and the search for space starts again at the beginning.
    ASSERT_TRUE(db.acquireLock(1));
    EXPECT_FALSE(db.taken(pos));
    EXPECT_EQ(db.allocateOids(1), oid);
    EXPECT_LE(db.allocateSpace(500), pos);
    db.rollback();
    // Nothing to roll back: the lock of a reader is still given up.
    ASSERT_TRUE(db.acquireLock(0));
    db.rollback();
    EXPECT_FALSE(db.context()->holdsLock());
    db.close();
}

// The open does not visit every committed entry, so the two places that read a committed copy whole without
// a checked accessor check it themselves: the copy made before an object's first change, and the commit's
// freeing of the copies the transaction replaced. A copy outside the file is error 14 there, the transaction
// is rolled back, and the database goes on.
TEST(CommitTest, ACommittedCopyOutsideTheFileIsError14WhenCopiedOrFreed) {
    struct Case {
        const char* what;
        bool freeIt;        // removed by the transaction (freed by the commit) or changed (copied)
        bool pastTheEnd;    // the entry past the end, or a record whose size runs past it
    } const cases[] = {
        {"copied, entry past the end", false, true},
        {"copied, size past the end", false, false},
        {"freed, entry past the end", true, true},
        {"freed, size past the end", true, false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        CommitDb db;
        ASSERT_TRUE(db.open(uniqueName(dir).c_str(), dir.file("d.orv").c_str()));
        Workload workload(3, false);
        runWorkload(db, workload, 3, [](uint32_t) {});
        const ModelState committed = db.currentState();
        const oid_t oid = db.handles().at(0);
        const uint32_t sound = db.committed()[oid];
        const uint64_t fileSize = db.mappedFile().getSize();
        ASSERT_TRUE(db.acquireLock(1));
        uint32_t savedSize = 0;
        if (c.pastTheEnd) {
            db.committed()[oid] = db.working()[oid] = uint32_t(fileSize - 16);  // aligned, its header leaves the file
        } else {
            std::memcpy(&savedSize, db.at(sound), 4);
            const uint32_t huge = uint32_t(fileSize);
            std::memcpy(db.at(sound), &huge, 4);
        }
        int code = 0;
        try {
            if (c.freeIt) {
                db.freeOids(db.allocateOids(1), 1);  // the transaction's first change marks it modified
                db.freeOids(oid, 1);
                db.commit();
            } else {
                db.getObjectForUpdate(oid);
            }
        } catch (const dbException& e) {
            code = e.getErrCode();
        }
        EXPECT_EQ(code, dbAccessToDeletedObject) << c.what;
        db.rollback();
        // The damage undone, the database goes on from its committed state.
        db.committed()[oid] = db.working()[oid] = sound;
        if (!c.pastTheEnd) std::memcpy(db.at(sound), &savedSize, 4);
        db.scanObjects();
        EXPECT_EQ(db.currentState(), committed) << c.what;
        db.runTransaction(4, workload.transaction(4, committed));
        EXPECT_EQ(db.transactionCounter(), 4u) << c.what;
        db.close();
    }
}

TEST(CommitTest, BothIndexCapacityCasesKeepTheRootsPaired) {
    TempDir dir;
    const std::string path = dir.file("g.orv");
    CommitDb db;
    ASSERT_TRUE(db.open(uniqueName(dir).c_str(), path.c_str()));
    const uint32_t capacity = db.hdr()->root[0].indexCapacity;
    ASSERT_EQ(capacity, 9216u);
    // More objects than the index area holds, in one transaction: the working index grows past the
    // committed area, and after the commit both roots have the larger capacity.
    std::vector<Operation> ops;
    for (uint32_t key = 1; key <= 1500; key++) ops.push_back({Operation::create, key, 40});
    db.runTransaction(1, ops);
    for (int r = 0; r < 2; r++) EXPECT_EQ(db.hdr()->root[r].indexCapacity, 2 * capacity) << r;
    dbIntegrityReport report = db.integrity(true);
    ASSERT_TRUE(report.ok()) << report.describe();
    // A further commit with equal capacities, removing and changing objects.
    ops.clear();
    for (uint32_t key = 1; key <= 1500; key += 3) ops.push_back({Operation::remove, key, 0});
    for (uint32_t key = 2; key <= 1500; key += 3) ops.push_back({Operation::resize, key, 5000});
    db.runTransaction(2, ops);
    report = db.integrity(true);
    ASSERT_TRUE(report.ok()) << report.describe();
    EXPECT_EQ(report.freeHandles, 500u);
    // A growth rolled back: the working root is paired with the committed one again.
    ops.clear();
    for (uint32_t key = 2000; key <= 4000; key++) ops.push_back({Operation::create, key, 40});
    db.runTransaction(3, ops, true);
    report = db.integrity(true);
    EXPECT_TRUE(report.ok()) << report.describe();
    db.close();
    report = dbCheckFileIntegrity(path, true);
    EXPECT_TRUE(report.ok()) << report.describe();
}

// A suspended transaction gives up its lock without writing; its later commit (or rollback) still acts on it.
TEST(CommitTest, ASuspendedTransactionIsCommittedLater) {
    TempDir dir;
    CommitDb db;
    ASSERT_TRUE(db.open(uniqueName(dir).c_str(), dir.file("s.orv").c_str()));
    db.runTransaction(1, {});
    const uint32_t root = db.hdr()->currentRoot;
    ASSERT_TRUE(db.acquireLock(1));
    fillObject(db.getRowForUpdateOf(db.handles().at(0)), 0, 2, 32);
    db.suspendTransaction();
    EXPECT_FALSE(db.context()->holdsLock());
    EXPECT_EQ(db.hdr()->currentRoot, root);
    db.commit();
    EXPECT_NE(db.hdr()->currentRoot, root);
    db.scanObjects();
    EXPECT_EQ(db.transactionCounter(), 2u);
    const dbIntegrityReport report = db.integrity(true);
    EXPECT_TRUE(report.ok()) << report.describe();
    db.close();
}

// A transaction that lets its lock go with its changes in place leaves its working bitmap in the file as it
// stands (the view shows the file): whoever takes the lock next reads the bitmap from there. A small
// transaction keeps the bitmap pages it changes in memory until then.
TEST(CommitTest, ASuspendedTransactionLeavesItsBitmapChangesInTheFile) {
    TempDir dir;
    CommitDb db;
    ASSERT_TRUE(db.open(uniqueName(dir).c_str(), dir.file("b.orv").c_str()));
    db.runTransaction(1, {});
    ASSERT_TRUE(db.acquireLock(1));
    const oid_t object = db.handles().at(0);
    const offs_t committedCopy = db.working()[object];
    fillObject(db.getRowForUpdateOf(object), 0, 2, 32);
    const offs_t newCopy = db.working()[object];
    ASSERT_NE(newCopy, committedCopy);
    db.suspendTransaction();
    EXPECT_TRUE(db.taken(newCopy)) << "the new copy's space is marked in the bitmap the file holds";
    EXPECT_TRUE(db.taken(committedCopy)) << "the committed copy is freed by the commit only";
    db.commit();
    EXPECT_TRUE(db.taken(newCopy));
    EXPECT_FALSE(db.taken(committedCopy));
    const dbIntegrityReport report = db.integrity(true);
    EXPECT_TRUE(report.ok()) << report.describe();
    db.close();
}

// In concurrent-update access a transaction runs under the updater section and takes the exclusive lock only
// to commit; what it commits is found after reopening, and the file is whole.
TEST(CommitTest, ConcurrentUpdateAccessCommitsUnderTheUpdaterSection) {
    TempDir dir;
    const std::string path = dir.file("u.orv");
    Workload workload(21);
    {
        WorkloadDb db(dbDatabase::dbConcurrentUpdate, 0, 256 * 1024, 8194, 1);
        ASSERT_TRUE(db.open(uniqueName(dir).c_str(), path.c_str()));
        runWorkload(db, workload, 25, [](uint32_t) {});
        db.close();
    }
    const dbIntegrityReport report = dbCheckFileIntegrity(path, true);
    EXPECT_TRUE(report.ok()) << report.describe();
    CommitDb db;
    ASSERT_TRUE(db.open(uniqueName(dir).c_str(), path.c_str()));
    db.scanObjects();
    EXPECT_EQ(db.currentState(), workload.stateAfter(25));
    db.close();
}

// A commit that cannot get the partner area of a grown index (the file may not grow) fails before anything
// is written; repeating it refuses, and its rollback restores the committed state.
TEST(CommitTest, ACommitRefusedBeforeWritingIsRolledBack) {
    TempDir dir;
    CommitDb db;
    ASSERT_TRUE(db.open(uniqueName(dir).c_str(), dir.file("l.orv").c_str()));
    Workload workload(3, false);
    runWorkload(db, workload, 3, [](uint32_t) {});
    const ModelState committed = db.currentState();

    ASSERT_TRUE(db.acquireLock(1));
    for (uint32_t key = 5000; key < 6500; key++) {  // past the index area's capacity
        const oid_t oid = db.allocateOids(1);
        const offs_t pos = db.allocateSpace(40);
        db.working()[oid] = pos;
        fillObject(db.at(pos), key, 4, 40);
    }
    // The file may not grow any more, and what room it has left is taken.
    db.setFileSizeLimit(db.hdr()->fileSize);
    try {
        while (true) db.allocateSpace(2048);
    } catch (const dbException& e) {
        ASSERT_EQ(e.getErrCode(), dbFileLimitExeeded);
    }
    const uint32_t root = db.hdr()->currentRoot;
    try {
        db.commit();
        ADD_FAILURE() << "the commit found room for the partner area";
    } catch (const dbException& e) {
        EXPECT_EQ(e.getErrCode(), dbFileLimitExeeded);
    }
    try {
        db.commit();
        ADD_FAILURE() << "a failed commit was tried again";
    } catch (const dbException& e) {
        EXPECT_EQ(e.getErrCode(), dbFileError);
    }
    EXPECT_EQ(db.hdr()->currentRoot, root);
    db.rollback();
    db.setFileSizeLimit(0);
    db.scanObjects();
    EXPECT_EQ(db.currentState(), committed);
    dbIntegrityReport report = db.integrity(true);
    EXPECT_TRUE(report.ok()) << report.describe();
    runWorkload(db, workload, 4, [](uint32_t) {});
    report = db.integrity(true);
    EXPECT_TRUE(report.ok()) << report.describe();
    db.close();
}

// dbOtherTransactions moves with what another attachment ends (its commit, its rollback of changes) and never
// with this object's own commits and rollbacks; a new open starts it again from 0.
TEST(CommitTest, OtherTransactionsCountsWhatOtherAttachmentsEndedOnly) {
    TempDir dir;
    const std::string path = dir.file("o.orv");
    const std::string name = uniqueName(dir);
    CommitDb a;
    ASSERT_TRUE(a.open(name.c_str(), path.c_str()));
    a.runTransaction(1, {});
    EXPECT_EQ(dbOtherTransactions(a), 0u);
    CommitDb b;
    ASSERT_TRUE(b.open(name.c_str(), path.c_str()));
    b.scanObjects();
    const uint32_t bBefore = dbOtherTransactions(b);

    a.runTransaction(2, {});
    a.runTransaction(3, {}, true);  // a rollback of this object's own changes
    EXPECT_EQ(dbOtherTransactions(a), 0u) << "own commits and rollbacks do not count";
    EXPECT_EQ(dbOtherTransactions(b), bBefore + 2) << "b saw a's commit and rollback";

    b.scanObjects();
    b.runTransaction(4, {});
    EXPECT_EQ(dbOtherTransactions(a), 1u) << "a saw b's commit";
    EXPECT_EQ(dbOtherTransactions(b), bBefore + 2);
    b.close();
    EXPECT_EQ(dbOtherTransactions(b), 0u) << "not open";

    a.close();
    ASSERT_TRUE(a.open(name.c_str(), path.c_str()));
    EXPECT_EQ(dbOtherTransactions(a), 0u) << "a new open starts from 0";
    a.close();
}

namespace {

struct Keyed {
    int32_t key;
    int32_t value;

    ORVEX_DESCRIBE(Keyed, ORVEX_KEY(key, TREE_INDEX), ORVEX_FIELD(value))
};

// The committed root's entries, read between transactions.
class PlacementDb : public dbDatabase {
public:
    PlacementDb() : dbDatabase(dbAllAccess, 4 * 1024 * 1024) {}
    ~PlacementDb() override { closeIfOpened(); }
    std::vector<uint32_t> committedEntries() {
        const uint32_t c = header->currentRoot;
        const uint32_t* entries = index[c];
        return std::vector<uint32_t>(entries, entries + header->root[c].handleCount);
    }
    size_t fileSize() { return file->getSize(); }
};

// The 4 KiB pages of the objects (bitmap pages left out) whose entries differ between two committed roots.
std::set<uint64_t> pagesOfMovedObjects(const std::vector<uint32_t>& before, const std::vector<uint32_t>& after) {
    std::set<uint64_t> pages;
    for (size_t h = dbFirstUserId; h < after.size(); h++) {
        const uint32_t entry = after[h];
        if ((h < before.size() && before[h] == entry) || (entry & dbFreeHandleMarker) != 0) continue;
        pages.insert((entry & ~dbInternalObjectMarker) / dbPageSize);
    }
    return pages;
}

}  // namespace

// One record inserted per transaction into a table with a T-tree: the record and the copies the transaction
// makes (the table record, the previous last row, the tree node) lie in one page, so the commit's flush writes
// one page for them. The pages the copies leave free are taken again: the file does not grow.
TEST(CommitTest, TheObjectsOfASmallTransactionShareOnePage) {
    TempDir dir;
    dbTypedTable<Keyed> table;
    PlacementDb db;
    ASSERT_TRUE(db.open(uniqueName(dir).c_str(), dir.file("p.orv").c_str()));
    const size_t fileSize = db.fileSize();
    std::vector<uint32_t> before = db.committedEntries();
    constexpr int commits = 600;
    int onePage = 0;
    for (int i = 0; i < commits; i++) {
        storeRecord(Keyed{i, i});
        db.commit();
        const std::vector<uint32_t> after = db.committedEntries();
        const std::set<uint64_t> pages = pagesOfMovedObjects(before, after);
        ASSERT_GE(pages.size(), 1u) << "commit " << i;
        onePage += pages.size() == 1;
        before = after;
    }
    EXPECT_GE(onePage, commits * 9 / 10);
    EXPECT_EQ(db.fileSize(), fileSize);
    dbCursor<Keyed> c;
    EXPECT_EQ(c.checkedSelectWhere("key >= 0"), commits);
    db.close();
}
