// String pools: block boundaries, shared empty texts, stable copies and reuse after a rewind.
#include <gtest/gtest.h>

#include <string>

#include "orvex.h"

using namespace orvex;

namespace {

std::u16string wide(size_t n, char16_t c = u'\x6587') { return std::u16string(n, c); }

TEST(StringPool, NarrowTextsFillTheFirstBlockThenMoveOn) {
    orvexBuffer pool;
    std::string t510(510, 'a');
    char* a = pool.store(t510.c_str());
    EXPECT_EQ(std::string(a), t510);
    EXPECT_EQ(pool.blockCount(), 1);
    EXPECT_EQ(pool.used(), 511);

    orvexBuffer second;
    std::string t511(511, 'b');
    char* b = second.store(t511.c_str());
    EXPECT_EQ(std::string(b), t511);
    EXPECT_EQ(second.blockCount(), 2);
    EXPECT_EQ(second.currentCapacity(), 511 + 1026);

    // Copies keep their place while later texts go to other blocks.
    std::string big(5000, 'z');
    char* c = pool.store(big.c_str());
    char* d = pool.store("tail");
    EXPECT_EQ(std::string(a), t510);
    EXPECT_EQ(std::string(c), big);
    EXPECT_STREQ(d, "tail");
    EXPECT_EQ(pool.blockCount(), 2);  // the big text's block was made with room to spare
}

TEST(StringPool, EmptyTextsTakeNoRoom) {
    orvexBuffer narrow;
    char* e1 = narrow.store("");
    char* e2 = narrow.store(nullptr);
    ASSERT_NE(e1, nullptr);
    EXPECT_STREQ(e1, "");
    EXPECT_EQ(e1, e2);
    EXPECT_EQ(narrow.used(), 0);

    orvexWBuffer w;
    EXPECT_EQ(w.store(u""), nullptr);
    EXPECT_EQ(w.store(nullptr), nullptr);
    EXPECT_EQ(w.used(), 0);
}

TEST(StringPool, WideCapacitiesCountCharactersAndRewindReusesTheChain) {
    orvexWBuffer pool;
    std::u16string t510 = wide(510), t511 = wide(511, u'x');
    char16_t* a = pool.store(t510.c_str());
    EXPECT_EQ(std::u16string(a), t510);
    EXPECT_EQ(pool.blockCount(), 1);
    char16_t* b = pool.store(t511.c_str());
    EXPECT_EQ(std::u16string(b), t511);
    EXPECT_EQ(pool.blockCount(), 2);
    EXPECT_EQ(pool.currentCapacity(), 1537);

    pool.rewind();
    EXPECT_TRUE(pool.currentIsFirst());
    char16_t* again = pool.store(u"ab");
    EXPECT_EQ(again, a);  // the first block is written over from its start
    EXPECT_EQ(std::u16string(again), u"ab");
    // A text too long for the rest of the first block goes to the existing second block, not a new one.
    std::u16string t600 = wide(600, u'y');
    char16_t* c = pool.store(t600.c_str());
    EXPECT_EQ(c, b);
    EXPECT_EQ(pool.blockCount(), 2);
    // Past the end of the chain a new block is made.
    std::u16string t2000 = wide(2000, u'q');
    EXPECT_EQ(std::u16string(pool.store(t2000.c_str())), t2000);
    EXPECT_EQ(pool.blockCount(), 3);
}

}  // namespace
