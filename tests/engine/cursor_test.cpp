// Typed cursors over the books' record types: select all and by query, walking both ways, the current record,
// moving to a reference, the errors of misuse, failed selects that select nothing, and the reset of every
// cursor of the thread when its transaction ends.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "books_records.h"
#include "common/temp_dir.h"
#include "storage/integrity.h"
#include "support/error_code.h"
#include "support/row_db.h"

using namespace orvex;
using namespace orvex::testing;
using namespace books;

namespace {

class CursorTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string name = "cursor-" + dir.path().substr(dir.path().rfind('/') + 1);
        ASSERT_TRUE(db.open(name.c_str(), dir.file("books.orv").c_str()));
        for (int32_t code : {1100, 1000, 2100, 1200}) {
            AccCat a{};
            a.type = int8_t(code / 1000);
            a.accCode = code;
            oids.push_back(db.insert(accCats, a));
        }
        db.commit();
    }
    void TearDown() override { db.close(); }

    template <class Cursor>
    std::vector<int32_t> walk(Cursor& c) {
        std::vector<int32_t> codes;
        if (c.recordOrNull() == nullptr) return codes;
        do codes.push_back(c->accCode); while (c.next() != nullptr);
        return codes;
    }


    TempDir dir;
    dbTypedTable<AccCat> accCats;
    RowDb db;
    std::vector<oid_t> oids;
};

TEST_F(CursorTest, SelectAllWalksStoredOrderBothWays) {
    dbCursor<AccCat> c(dbCursorReadOnly);
    ASSERT_EQ(c.selectAll(), 4);
    EXPECT_EQ(c.currentRef().objectId(), oids[0]);
    EXPECT_EQ(walk(c), (std::vector<int32_t>{1100, 1000, 2100, 1200}));
    EXPECT_EQ(c.next(), nullptr);  // stays on the last record
    EXPECT_EQ(c->accCode, 1200);
    EXPECT_EQ(c.prev()->accCode, 2100);
    EXPECT_EQ(c.last()->accCode, 1200);
    EXPECT_EQ(c.selectedCount(), 4);
    db.commit();
}

TEST_F(CursorTest, SelectByQueryReadsTheBoundVariablesAtEachRun) {
    dbCursor<AccCat> c;
    int32_t type = 1;
    dbQuery q;
    q = "type=", type, " and accCode>=", type;
    // int4 variables bound twice read the same value: codes >= 1 of type 1.
    EXPECT_EQ(c.selectByQuery(q), 3);
    EXPECT_EQ(walk(c), (std::vector<int32_t>{1100, 1000, 1200}));
    type = 2;
    EXPECT_EQ(c.selectByQuery(q), 1);
    EXPECT_EQ(c->accCode, 2100);
    EXPECT_EQ(c.selectWhere("accCode=1000"), 1);
    EXPECT_EQ(c.currentRef().objectId(), oids[1]);
    EXPECT_FALSE(c.selectError().has_value());
    db.commit();
}

TEST_F(CursorTest, FailedSelectSelectsNothingAndKeepsTheError) {
    dbCursor<AccCat> c(dbCursorWritable);
    ASSERT_EQ(c.selectAll(), 4);
    struct Case {
        const char* condition;
        int code;
    } cases[] = {
        {"accCode=", dbQueryError},               // syntax
        {"nosuchfield=1", dbQueryError},          // unknown field
        {"accCode/0=1", dbArithmeticError},       // division by zero while running, after no row matched yet
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.condition);
        EXPECT_EQ(c.selectWhere(k.condition), 0);
        EXPECT_EQ(c.selectedCount(), 0);
        EXPECT_EQ(c.recordOrNull(), nullptr);
        ASSERT_TRUE(c.selectError().has_value());
        EXPECT_EQ(c.selectError()->getErrCode(), k.code);
        EXPECT_EQ(c.next(), nullptr);
        EXPECT_EQ(errorCodeOf([&] { (void)c->accCode; }), dbNoCurrentRecord);
    }
    // A failure after some rows matched leaves nothing behind either.
    EXPECT_EQ(c.selectWhere("type=1 and 10/(accCode-1200)=0 or accCode=2100"), 0);
    EXPECT_EQ(c.selectedCount(), 0);
    db.commit();
}

TEST_F(CursorTest, MoveToAndTheErrorsOfMisuse) {
    dbCursor<AccCat> c;
    EXPECT_EQ(c.moveTo(dbReference<AccCat>(oids[2]))->accCode, 2100);
    EXPECT_EQ(c.selectedCount(), 1);
    EXPECT_EQ(c.next(), nullptr);

    try {
        c.moveTo(dbReference<AccCat>());
        ADD_FAILURE() << "null reference accepted";
    } catch (const dbException& e) {
        EXPECT_EQ(e.getErrCode(), dbNullReferenceError);
        EXPECT_STREQ(e.getMsg(), "Attempt to set NULL reference as cursor current value");
    }
    EXPECT_EQ(errorCodeOf([&] { c.moveTo(dbReference<AccCat>(0x7fffff)); }), dbAccessToDeletedObject);

    dbCursor<AccCat> empty;
    EXPECT_EQ(empty.selectWhere("accCode=9999"), 0);
    EXPECT_EQ(empty.recordOrNull(), nullptr);
    EXPECT_EQ(errorCodeOf([&] { (void)empty->accCode; }), dbNoCurrentRecord);
    EXPECT_EQ(empty.last(), nullptr);
    EXPECT_FALSE(empty.currentRef() != dbReference<AccCat>());
    db.commit();
}

TEST_F(CursorTest, EndOfTransactionResetsEveryCursorOfTheThread) {
    dbCursor<AccCat> all, some;
    ASSERT_EQ(all.selectAll(), 4);
    ASSERT_EQ(some.selectWhere("type=1"), 3);
    db.commit();  // a commit between two next calls ends the loop
    EXPECT_EQ(all.next(), nullptr);
    EXPECT_EQ(some.next(), nullptr);
    EXPECT_EQ(all.selectedCount(), 0);
    EXPECT_EQ(some.recordOrNull(), nullptr);

    ASSERT_EQ(all.selectAll(), 4);
    db.rollback();
    EXPECT_EQ(all.recordOrNull(), nullptr);
    EXPECT_EQ(all.selectAll(), 4);  // selecting again works
    db.commit();
}

// A select whose database lock cannot be taken selects nothing and says why; it never reads without the lock.
// The lock fails when another process grew the file past what this process can map: the child reserves little
// address space (its address-space limit is low), a peer grows the file well past it, and the child's next
// select must fail with a file error instead of reading through a stale view.
TEST(CursorLockTest, ASelectWhoseLockCannotBeTakenSelectsNothing) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' own mappings do not live under a tight address-space limit";
#endif
    TempDir dir;
    const std::string name = "lockfail-" + dir.path().substr(dir.path().rfind('/') + 1);
    const std::string file = dir.file("books.orv");
    int toChild[2], toParent[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Exit codes: 0 as expected, 10+ the step that went wrong.
        close(toChild[1]);
        close(toParent[0]);
        long vmKiB = 0;
        if (FILE* f = std::fopen("/proc/self/status", "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, f) != nullptr) {
                if (std::sscanf(line, "VmSize: %ld kB", &vmKiB) == 1) break;
            }
            std::fclose(f);
        }
        // Room for the open's small reservation, not for the large ones it tries first.
        struct rlimit limit;
        limit.rlim_cur = limit.rlim_max = rlim_t(vmKiB) * 1024 + (rlim_t(256) << 20);
        if (vmKiB == 0 || setrlimit(RLIMIT_AS, &limit) != 0) _exit(10);
        int code = 0;
        try {
            char start = 0;
            if (read(toChild[0], &start, 1) != 1) _exit(18);
            dbTypedTable<AccCat> accCats;
            RowDb db;
            if (!db.open(name.c_str(), file.c_str())) _exit(11);
            {
                dbCursor<AccCat> c;
                if (c.selectWhere("accCode=1") != 1) _exit(12);
            }
            db.commit();
            char go = 0;
            if (write(toParent[1], "o", 1) != 1 || read(toChild[0], &go, 1) != 1) _exit(13);
            dbCursor<AccCat> c;
            if (c.selectWhere("accCode=1") != 0) code = 14;
            else if (c.selectedCount() != 0 || c.recordOrNull() != nullptr) code = 15;
            else if (!c.selectError().has_value() || c.selectError()->getErrCode() != dbFileError) code = 16;
        } catch (...) {
            code = 17;
        }
        _exit(code);
    }
    close(toChild[0]);
    close(toParent[1]);
    {
        dbTypedTable<AccCat> accCats;
        RowDb db;
        ASSERT_TRUE(db.open(name.c_str(), file.c_str()));
        AccCat first{};
        first.accCode = 1;
        db.insert(accCats, first);
        db.commit();
        // The child opens once the first record is in; then wait for its first select.
        ASSERT_EQ(write(toChild[1], "s", 1), 1);
        char ready = 0;
        ASSERT_EQ(read(toParent[0], &ready, 1), 1);
        std::string text(4000, 'x');
        for (int i = 0; i < 10000; i++) {  // about 40 MiB of records
            AccCat a{};
            a.accCode = 100 + i;
            a.searchKey = text.data();
            db.insert(accCats, a);
        }
        db.commit();
        db.close();
    }
    ASSERT_EQ(write(toChild[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    close(toChild[1]);
    close(toParent[0]);
}

TEST_F(CursorTest, SelectAllOnAClosedDatabaseIsAnAssertion) {
    dbCursor<AccCat> c;
    db.close();
    EXPECT_EQ(errorCodeOf([&] { c.selectAll(); }), dbAssertionFailed);  // "opened", as for every select
}

}  // namespace

namespace {

// The books' voucher header and lines: writable cursors, inverse references and owned records.
class WritableCursorTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string name = "wcursor-" + dir.path().substr(dir.path().rfind('/') + 1);
        ASSERT_TRUE(db.open(name.c_str(), dir.file("books.orv").c_str()));
        for (int32_t id = 1; id <= 3; id++) {
            GeneralLedger g{};
            g.id = id;
            g.transDate.stamp = 45000 + id;
            headers.push_back(insertRecord(g));
            for (int line = 0; line < 2; line++) {
                Voucher v{};
                v.value = id * 10 + line;
                v.generalLedger = headers.back();
                insertRecord(v);
            }
        }
        db.commit();
    }
    void TearDown() override { db.close(); }

    int count(const char* condition = nullptr) {
        dbCursor<GeneralLedger> c;
        return condition ? c.selectWhere(condition) : c.selectAll();
    }

    TempDir dir;
    dbTypedTable<AccCat> accCats;
    dbTypedTable<Voucher> vouchers;
    dbTypedTable<GeneralLedger> ledgers;
    RowDb db;
    std::vector<dbReference<GeneralLedger>> headers;
};

TEST_F(WritableCursorTest, InsertedLinesJoinTheirHeaderAndUpdatesPersist) {
    dbCursor<GeneralLedger> g(dbCursorWritable);
    ASSERT_EQ(g.selectAll(), 3);
    EXPECT_EQ(g->vouchers.length(), 2u);
    dbCursor<Voucher> v;
    EXPECT_EQ(v.moveTo(dbReference<Voucher>(g->vouchers.at(1)))->value, 11.0);

    char16_t remark[] = u"rent";
    g->remark = remark;
    g->id = 7;
    g.update();
    db.commit();
    ASSERT_EQ(g.selectWhere("id=7"), 1);
    EXPECT_EQ(std::u16string(g->remark), u"rent");
    EXPECT_EQ(g.currentRef(), headers[0]);
    db.commit();
}

// Removing the current record of three, in all-records mode and in a selection, and where the cursor goes.
TEST_F(WritableCursorTest, RemoveCurrentMovesOnWithoutSkipping) {
    struct Case {
        bool select;           // by query, else select all
        int position;          // 0-based record made current
        int32_t afterNext;     // id next() returns afterwards (0: none)
        int32_t afterPrev;     // id prev() returns afterwards in a fresh run (0: none)
    } cases[] = {
        {false, 1, 3, 1}, {true, 1, 3, 1},  // the middle record
        {false, 2, 0, 2}, {true, 2, 0, 2},  // the last: the cursor stands on the one before
        {false, 0, 2, 0}, {true, 0, 2, 0},  // the first
    };
    for (const Case& k : cases) {
        for (bool usePrev : {false, true}) {
            SCOPED_TRACE(std::string(k.select ? "query" : "all") + " position " + std::to_string(k.position) +
                         (usePrev ? " prev" : " next"));
            dbCursor<GeneralLedger> c(dbCursorWritable);
            ASSERT_EQ(k.select ? c.selectWhere("id>0") : c.selectAll(), 3);
            for (int i = 0; i < k.position; i++) ASSERT_NE(c.next(), nullptr);
            c.removeCurrent();
            EXPECT_EQ(c.selectedCount(), 3);  // the count still holds the removed record
            GeneralLedger* r = usePrev ? c.prev() : c.next();
            const int32_t expected = usePrev ? k.afterPrev : k.afterNext;
            if (expected == 0) {
                EXPECT_EQ(r, nullptr);
            } else {
                ASSERT_NE(r, nullptr);
                EXPECT_EQ(r->id, expected);
            }
            EXPECT_EQ(count(), 2);
            EXPECT_EQ(count("id>0") , 2);
            db.rollback();  // the removed record and its lines come back
            EXPECT_EQ(count(), 3);
            db.commit();
        }
    }

    // The only record of a selection.
    dbCursor<GeneralLedger> c(dbCursorWritable);
    ASSERT_EQ(c.selectWhere("id=2"), 1);
    c.removeCurrent();
    EXPECT_EQ(c.next(), nullptr);
    EXPECT_EQ(c.prev(), nullptr);
    EXPECT_EQ(c.recordOrNull(), nullptr);
    db.commit();
}

TEST_F(WritableCursorTest, RemoveAllSelectedTakesOwnedLinesAlong) {
    dbCursor<GeneralLedger> c(dbCursorWritable);
    ASSERT_EQ(c.selectWhere("id<=2"), 2);
    c.removeAllSelected();
    EXPECT_EQ(c.selectedCount(), 0);
    EXPECT_EQ(c.recordOrNull(), nullptr);
    EXPECT_EQ(count(), 1);
    dbCursor<Voucher> lines;
    EXPECT_EQ(lines.selectAll(), 2);  // only the lines of header 3 remain
    db.commit();

    ASSERT_EQ(c.selectAll(), 1);
    c.removeSelected();
    EXPECT_EQ(count(), 0);
    EXPECT_EQ(lines.selectAll(), 0);
    db.commit();
    const dbIntegrityReport report = dbCheckFileIntegrity(dir.file("books.orv"), false);
    EXPECT_TRUE(report.ok()) << report.describe();
}

TEST_F(WritableCursorTest, MisuseErrorsInTheirOrder) {
    dbCursor<GeneralLedger> ro(dbCursorReadOnly), rw(dbCursorWritable);
    // Update tests the mode first, then the current record; remove the other way round.
    EXPECT_EQ(errorCodeOf([&] { ro.update(); }), dbCursorReadOnlyError);
    EXPECT_EQ(errorCodeOf([&] { rw.update(); }), dbNoCurrentRecord);
    EXPECT_EQ(errorCodeOf([&] { ro.removeCurrent(); }), dbNoCurrentRecord);
    try {
        rw.removeCurrent();
        ADD_FAILURE() << "no error";
    } catch (const dbException& e) {
        EXPECT_STREQ(e.getMsg(), "Attempt to remove unexisted record");
    }
    ASSERT_EQ(ro.selectAll(), 3);
    EXPECT_EQ(errorCodeOf([&] { ro.update(); }), dbCursorReadOnlyError);
    EXPECT_EQ(errorCodeOf([&] { ro.removeCurrent(); }), dbCursorReadOnlyError);
    EXPECT_EQ(errorCodeOf([&] { ro.removeSelected(); }), dbCursorReadOnlyError);
    EXPECT_EQ(errorCodeOf([&] { ro.removeWholeTable(); }), dbCursorReadOnlyError);
    EXPECT_EQ(count(), 3);

    // A writable select as read-only follows the mode it was given.
    EXPECT_EQ(rw.selectAllAs(dbCursorReadOnly), 3);
    EXPECT_EQ(errorCodeOf([&] { rw.update(); }), dbCursorReadOnlyError);
    db.commit();
}

TEST_F(WritableCursorTest, ARecordRemovedElsewhereLeavesOtherCursorsWithoutIt) {
    dbCursor<GeneralLedger> watcher, remover(dbCursorWritable);
    ASSERT_EQ(watcher.selectWhere("id=2"), 1);
    ASSERT_EQ(remover.selectWhere("id=2"), 1);
    remover.removeCurrent();
    EXPECT_EQ(watcher.recordOrNull(), nullptr);
    db.rollback();
}

}  // namespace

namespace {

TEST_F(WritableCursorTest, ArrayChangedInTheBufferReachesTheRecordOnlyByUpdate) {
    AccCat parent{};
    parent.accCode = 1000;
    dbReference<AccCat> kids[3];
    for (int i = 0; i < 3; i++) {
        AccCat child{};
        child.accCode = 1100 + i;
        kids[i] = insertRecord(child);
        parent.childs.append(kids[i]);
    }
    insertRecord(parent);
    db.commit();

    dbCursor<AccCat> edit(dbCursorWritable), look;
    ASSERT_EQ(edit.selectWhere("accCode=1000"), 1);
    ASSERT_EQ(edit->childs.length(), 3u);
    edit->childs.remove(1);  // borrowed elements: copied, the stored record untouched
    ASSERT_EQ(look.selectWhere("length(childs)=3"), 1);
    edit.update();
    EXPECT_EQ(look->childs.length(), 2u);  // a cursor on the changed record fetched it again
    EXPECT_EQ(look.selectWhere("length(childs)=3"), 0);
    ASSERT_EQ(look.selectWhere("length(childs)=2"), 1);
    EXPECT_EQ(look->childs.at(1), kids[2]);
    db.commit();
}

}  // namespace
