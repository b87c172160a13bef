// A process killed between an append and its commit: the next open (its recovery) finds exactly the rows of
// the last commit, with a sound row chain, and the file passes the integrity check and the file checker.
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
#include "storage/integrity.h"
#include "support/peer_process.h"

using namespace orvex;
using namespace books;

namespace {

class OpenedDb : public dbDatabase {
public:
    OpenedDb() : dbDatabase(dbAllAccess, 1024 * 1024, 1024 * 1024, 64 * 1024, 1) {}

    // The integrity check of the mapped file as it stands.
    dbIntegrityReport integrity(bool quiescent) {
        acquireLock(0);
        return dbCheckIntegrity(static_cast<const char*>(file->getAddress()), file->getSize(), quiescent);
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
        // The child opens the database (the schema load attaches the tables), appends three lines, commits,
        // appends two more (the committed last row then links to them) and is killed before it commits again.
        dbTypedTable<Voucher> voucher;
        dbTypedTable<GeneralLedger> ledger;
        if (!ledger.verifyRelations() || !voucher.verifyRelations()) _exit(2);
        OpenedDb db;
        if (!db.open(name.c_str(), file.c_str())) _exit(2);
        if (db.lookupTable(&voucher) == nullptr || db.lookupTable(&ledger) == nullptr) _exit(3);
        auto add = [&](double value) {
            Voucher v{};
            v.description = const_cast<char16_t*>(u"line");
            v.value = value;
            oid_t oid;
            db.addRecord(&voucher, oid, &v);
        };
        try {
            for (int i = 1; i <= 3; i++) add(i);
            db.commit();
            add(4);
            add(5);
        } catch (const dbException&) {
            _exit(3);
        }
        kill(getpid(), SIGKILL);
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;

    // As the crash left it, the committed state is sound.
    const dbIntegrityReport left = dbCheckFileIntegrity(file, false);
    EXPECT_TRUE(left.ok()) << left.describe();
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
        const dbIntegrityReport recovered = db.integrity(true);
        EXPECT_TRUE(recovered.ok()) << recovered.describe();
        db.close();
    }
    const dbIntegrityReport closed = dbCheckFileIntegrity(file, true);
    EXPECT_TRUE(closed.ok()) << closed.describe();
    const std::string command = std::string("python3 ") + ORVEX_SOURCE_DIR + "/tools/orvcheck.py " + file + " > " +
                                dir.file("check.txt") + " 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << "the file checker found problems";
}
