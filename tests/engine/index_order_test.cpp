// A select answered from a T-tree keeps the tree's order only for an ORDER BY key that reads the searched
// field itself: in a table whose records refer to each other, "peer.i4" names the indexed field of "i4" but
// orders by another record's value, so the selection must be sorted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvex.h"
#include "support/row_db.h"
#include "common/temp_dir.h"

using namespace orvex;
using namespace orvex::testing;

namespace {

struct OrdNode {
    int32_t seq;
    int32_t i4;
    dbReference<OrdNode> peer;
    ORVEX_DESCRIBE(OrdNode, ORVEX_KEY(seq, TREE_INDEX), ORVEX_KEY(i4, TREE_INDEX), ORVEX_FIELD(peer))
};

class IndexOrderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string name = "idxord-" + dir.path().substr(dir.path().rfind('/') + 1);
        ASSERT_TRUE(db.open(name.c_str(), dir.file("nodes.orv").c_str()));
        // Node k has i4 = k and refers to node (k * 7) % n, so the peers' values are out of the tree's order.
        std::vector<oid_t> oids;
        for (int32_t k = 0; k < n; k++) {
            OrdNode r{};
            r.seq = k;
            r.i4 = k;
            oids.push_back(insertRecord(r).getOid());
        }
        dbCursor<OrdNode> c(dbCursorWritable);
        ASSERT_EQ(c.selectAll(), n);
        do {
            c->peer = dbReference<OrdNode>(oids[size_t((c->seq * 7) % n)]);
            c.update();
        } while (c.next() != nullptr);
        db.commit();
    }
    void TearDown() override { db.close(); }

    // The peers' i4 values of the selected nodes, in the cursor's order.
    std::vector<int32_t> peerValues(const char* text) {
        dbQuery q(text);
        dbCursor<OrdNode> c;
        c.selectByQuery(q);
        EXPECT_FALSE(c.selectError().has_value()) << text;
        std::vector<int32_t> out;
        if (c.recordOrNull() != nullptr) {
            do out.push_back((c->seq * 7) % n);
            while (c.next() != nullptr);
        }
        return out;
    }

    static constexpr int32_t n = 40;
    TempDir dir;
    dbTypedTable<OrdNode> nodes;
    RowDb db;
};

}  // namespace

TEST_F(IndexOrderTest, AKeyThroughAReferenceToTheSameFieldIsSorted) {
    struct Case {
        const char* indexed;
        const char* scanned;  // the same select without an index for its condition
    };
    const Case cases[] = {
        {"i4 < 30 order by peer.i4", "i4 + 0 < 30 order by peer.i4"},
        {"i4 >= 5 order by peer.i4 desc", "i4 + 0 >= 5 order by peer.i4 desc"},
        {"i4 between 3 and 33 and seq > 0 order by peer.i4",
         "i4 + 0 between 3 and 33 and seq > 0 order by peer.i4"},
        {"i4 > 2 order by peer.i4 limit 4, 6", "i4 + 0 > 2 order by peer.i4 limit 4, 6"},
    };
    for (const Case& c : cases) {
        const std::vector<int32_t> got = peerValues(c.indexed);
        EXPECT_EQ(got, peerValues(c.scanned)) << c.indexed;
        EXPECT_FALSE(got.empty()) << c.indexed;
    }
    // A key on the searched field itself still takes the tree's order, ascending or reversed.
    dbQuery q("i4 >= 10 order by i4 desc");
    dbCursor<OrdNode> c;
    ASSERT_EQ(c.selectByQuery(q), n - 10);
    for (int32_t expected = n - 1; expected >= 10; expected--, c.next()) EXPECT_EQ(c->i4, expected);
}
