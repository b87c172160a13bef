// A process killed between an append and its commit: the next open finds the rows of the last commit, with a
// sound row chain, and the file passes the file checker.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "books_records.h"
#include "orvex.h"
#include "support/peer_process.h"

using namespace orvex;
using namespace books;

namespace {

class OpenedDb : public dbDatabase {
public:
    OpenedDb() : dbDatabase(dbAllAccess, 1024 * 1024, 1024 * 1024, 64 * 1024, 1) {}

    // Writes the table record into the Metatable.
    void attach(dbTableDescriptor& table) {
        beginWrite();
        const size_t size = 52 + 44 * size_t(table.fieldCount) + table.tableRecordSize();
        const oid_t id = allocateOids(1);
        char* rec = appendRow(dbMetaTableId, id, uint32_t(size));
        table.writeTableRecord(reinterpret_cast<unsigned char*>(rec));
        table.tableId = id;
    }
    // Stands in for a commit: the working root becomes the committed one on disk.
    void commitStandIn() {
        const uint32_t w = 1 - header->currentRoot;
        std::memcpy(index[1 - w], currIndex, size_t(currIndexSize) * 4);
        header->root[1 - w].handleCount = header->root[w].handleCount;
        header->root[1 - w].freeHandleHead = header->root[w].freeHandleHead;
        ASSERT_EQ(file->flush(), 0);
        header->currentRoot = w;
        shared->currentRoot = int(w);
        ASSERT_EQ(file->flush(), 0);
        bindLayout();
    }
    // The oids of the rows of the table named `name`, following the chain from its first row.
    std::vector<oid_t> rowsOf(const char* name) {
        acquireLock(0);
        std::vector<oid_t> rows;
        const auto* meta = reinterpret_cast<const dbTable*>(recordAt(dbMetaTableId));
        for (oid_t t = meta->firstRow; t != 0; t = reinterpret_cast<const dbRecord*>(recordAt(t))->next) {
            const auto* table = reinterpret_cast<const dbTable*>(recordAt(t));
            if (std::strcmp(reinterpret_cast<const char*>(table) + table->name.offs, name) != 0) continue;
            oid_t prev = 0;
            for (oid_t r = table->firstRow; r != 0; r = reinterpret_cast<const dbRecord*>(recordAt(r))->next) {
                EXPECT_EQ(reinterpret_cast<const dbRecord*>(recordAt(r))->prev, prev);
                rows.push_back(r);
                prev = r;
            }
            EXPECT_EQ(table->lastRow, prev);
            EXPECT_EQ(size_t(table->nRows), rows.size());
        }
        return rows;
    }
};

}  // namespace

TEST(RecordsCrashTest, KilledBetweenAppendAndCommitReopensClean) {
    orvex::test::TempFolder dir;
    const std::string file = dir.file("books.orv");
    const std::string name = orvex::test::uniqueName("crash");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child appends three lines, commits, appends two more (the committed last row then links to
        // them) and is killed before it commits again.
        OpenedDb db;
        dbTypedTable<Voucher> voucher;
        dbTypedTable<GeneralLedger> ledger;
        if (!db.open(name.c_str(), file.c_str())) _exit(2);
        db.attach(ledger);
        db.attach(voucher);
        ledger.verifyRelations();
        voucher.verifyRelations();
        auto add = [&](double value) {
            Voucher v{};
            v.description = const_cast<char16_t*>(u"line");
            v.value = value;
            oid_t oid;
            db.addRecord(&voucher, oid, &v);
        };
        for (int i = 1; i <= 3; i++) add(i);
        db.commitStandIn();
        if (::testing::Test::HasFailure()) _exit(3);
        add(4);
        add(5);
        kill(getpid(), SIGKILL);
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;

    {
        OpenedDb db;
        ASSERT_TRUE(db.open(name.c_str(), file.c_str()));
        const std::vector<oid_t> rows = db.rowsOf("Voucher");
        ASSERT_EQ(rows.size(), 3u);
        for (size_t i = 0; i < rows.size(); i++) {
            double value;
            std::memcpy(&value, db.recordAt(rows[i]) + 24, 8);
            EXPECT_EQ(value, double(i + 1));
        }
        db.close();
    }
    const std::string command = std::string("python3 ") + ORVEX_SOURCE_DIR + "/tools/orvcheck.py " + file + " > " +
                                dir.file("check.txt") + " 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << "the file checker found problems";
}
