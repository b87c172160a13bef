// Amount texts: rounding at decimal boundaries (extended precision), separators, signs, parsing and the
// asymmetric equality.
#include "amount.h"
#include "convert_error.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

struct DecimalsScope {
    int saved = DecimalPlaces;
    explicit DecimalsScope(int d) { DecimalPlaces = d; }
    ~DecimalsScope() { DecimalPlaces = saved; }
};

struct FormatCase {
    double value;
    int places;  // DecimalPlaces while formatting
    const char* text;
};

TEST(Amount, FormatAmountTable) {
    const FormatCase cases[] = {
        {0.00009, 2, "0"},
        {-0.00009, 2, "0"},
        {0.0001, 2, "0.00"},
        {-0.001, 2, "-0.00"},
        {1234.5, 2, "1,234.50"},
        {999.995, 2, "1,000.00"},
        {1.005, 2, "1.01"},
        {1e14, 2, "100,000,000,000,000.00"},
        {-1e14, 2, "-100,000,000,000,000.00"},
        {1e14 + 1, 2, "NAN"},
        {-1e14 - 1, 2, "NAN"},
        {std::numeric_limits<double>::quiet_NaN(), 2, "NAN"},
        {std::numeric_limits<double>::infinity(), 2, "NAN"},
        // Values whose third decimal sits just below a boundary: extended precision keeps them below.
        {0.0049, 2, "0.00"},
        {7.0049, 2, "7.01"},
        {0.1249, 2, "0.12"},
        {0.0049, 1, "0.0"},
        {0.1249, 1, "0.1"},
        {0.0049, 0, "0"},
        {999.995, 1, "1,000.0"},
        {999.995, 0, "1,000"},
        {2.5, 0, "3"},
        {2.4996, 0, "2"},
        {0.05, 1, "0.1"},
        {0.95, 1, "1.0"},
        {1234567.891, -1, "1,234,567.89"},  // -1 counts as 2
        {-1234567.891, 0, "-1,234,568"},
        {123, 2, "123.00"},
        {1000, 2, "1,000.00"},
        {999999.999, 2, "1,000,000.00"},
    };
    for (const auto& c : cases) {
        DecimalsScope d(c.places);
        EXPECT_EQ(formatAmount(c.value), c.text) << c.value << " at " << c.places;
    }
}

// The two-decimal texts, which every list and report writes row by row, are the general formatter's digits
// grouped, its extended-precision rounding included: around every cent boundary of the first two thousand
// units, and at random sizes up to the largest amount, both signs.
TEST(Amount, TwoDecimalsAreTheGeneralFormattersDigitsGrouped) {
    const auto general = [](double v) {
        if (-0.0001 < v && v < 0.0001) return std::string("0");
        const std::string plain = formatDecimals(std::fabs(v), 2);
        const size_t dot = plain.find('.');
        return (v < 0 ? "-" : "") + groupThousands(plain.substr(0, dot)) + plain.substr(dot);
    };
    std::vector<double> values;
    for (int cents = 0; cents <= 200000; cents++) {
        for (double off : {0.0, 0.0049, 0.005, 0.00499999, -0.0001, 1e-9, -1e-9})
            values.push_back(cents / 100.0 + off);
    }
    std::mt19937_64 random(20240101);
    std::uniform_real_distribution<double> exponent(-4.0, 14.0), mantissa(1.0, 10.0);
    for (int i = 0; i < 200000; i++) values.push_back(mantissa(random) * std::pow(10.0, exponent(random)));
    size_t mismatches = 0;
    for (double magnitude : values) {
        for (double v : {magnitude, -magnitude}) {
            if (std::fabs(v) > kLargestAmount) continue;
            const std::string expected = general(v);
            for (int places : {-1, 2}) {
                DecimalsScope d(places);
                const std::string got = formatAmount(v);
                if (got != expected && ++mismatches <= 10)
                    ADD_FAILURE() << v << ": " << got << ", not " << expected;
            }
            if (formatAmount(v, false, 2) != expected && ++mismatches <= 10)
                ADD_FAILURE() << v << " with 2 given";
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST(Amount, FormatAmountExplicitDecimalsOverrideSetting) {
    DecimalsScope d(2);
    EXPECT_EQ(formatAmount(1234.5, false, 0), "1,235");
    EXPECT_EQ(formatAmount(1234.5, false, -1), "1,234.50");
    EXPECT_EQ(formatAmount(1234.5678, false, 4), "1,234.5678");
}

// A total shows a zero as a zero amount with the configured decimals, like the totals beside it; anything
// else as formatAmount does.
TEST(Amount, TotalsShowZeroWithTheirDecimals) {
    struct Case {
        double value;
        int places;
        const char* text;
    };
    const Case cases[] = {
        {0, -1, "0.00"},
        {0, 2, "0.00"},
        {0.00009, 2, "0.00"},
        {-0.00009, 2, "0.00"},
        {0, 1, "0.0"},
        {0, 0, "0"},
        {0, 3, "0"},
        {0, 4, "0"},
        {0, 6, "0"},
        {-0.001, 2, "-0.00"},
        {1234.5, 2, "1,234.50"},
        {1234.5, 0, "1,235"},
        {1e14 + 1, 2, "NAN"},
        {-48210.5, 1, "-48,210.5"},
    };
    for (const Case& c : cases) {
        DecimalsScope d(c.places);
        EXPECT_EQ(formatTotal(c.value), c.text) << c.value << " at " << c.places;
    }
}

struct DecimalsCase {
    double value;
    int decimals;
    const char* text;
};

TEST(Amount, FormatDecimalsTable) {
    DecimalsScope d(2);
    const DecimalsCase cases[] = {
        {1.0, 3, "1"},
        {1.5, 3, "1.500"},
        {1.9999, 3, "2"},
        {1.0049, 3, "1.004"},
        {1.05, 3, "1.050"},
        {1.5, 6, "1.500000"},
        {1.000001, 6, "1.000001"},
        {0.9999999, 6, "1"},
        {1.5, 4, "1.5000"},
        {1.00005, 4, "1"},  // cut, not rounded: the nudge is a tenth of the last place
        {1.0001, 4, "1.0001"},
        {2.99999, 4, "2.9999"},
        {0.0000009, 2, "0"},
        {-0.0000009, 2, "0"},
        {0.000001, 2, "0.00"},
        {0.000001, 5, "0"},
        {12345.678, 5, "0"},
        {-0.000001, 5, "-0"},
        {-12345.678, 5, "-0"},
        {-2.5, 0, "-3"},
        {12345.678, 1, "12345.7"},
        {12345.678, -1, "12345.68"},
        {0.0049, 2, "0.00"},
        {0.1249, 2, "0.12"},
        {std::numeric_limits<double>::quiet_NaN(), 2, "Nan"},
        {1e15, 2, "1000000000000000.00"},
        // Whole parts on both sides of the 64-bit range.
        {8.5e18, 0, "8500000000000000000"},
        {1e19, 2, "10000000000000000000.00"},
        {-1e19, 1, "-10000000000000000000.0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatDecimals(c.value, c.decimals), c.text) << c.value << " with " << c.decimals;
}

TEST(Amount, GroupThousandsTable) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""}, {"1", "1"}, {"123", "123"}, {"1234", "1,234"}, {"123456", "123,456"},
        {"1234567", "1,234,567"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(groupThousands(in), out) << in;
}

TEST(Amount, GroupAndReformatTypedText) {
    DecimalsScope d(2);
    const std::pair<const char*, const char*> cases[] = {
        {"-1234.5", "-1,234.50"}, {"1,234", "1,234.00"}, {"0", "0"}, {"1234567.891", "1,234,567.89"},
        {"999.995", "1,000.00"}, {"--5", "--5.00"}, {" 12 ", "12.00"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(groupAmountText(in), out) << in;
    EXPECT_EQ(reformatAmount("1,234.5"), "1234.50");
    EXPECT_THROW(groupAmountText("-"), EConvertError);
    EXPECT_THROW(groupAmountText("12a"), EConvertError);
    EXPECT_THROW(reformatAmount(""), EConvertError);
}

TEST(Amount, ParseAmount) {
    const std::pair<const char*, long double> good[] = {
        {"", 0}, {"1,234.50", 1234.5L}, {"-100", -100}, {"+7", 7}, {" 3.5 ", 3.5L},
        {".5", 0.5L}, {"1e3", 1000},
    };
    for (auto [in, v] : good) EXPECT_EQ(parseAmount(in), v) << in;
    EXPECT_TRUE(std::signbit(parseAmount("-0")));
    const char* bad[] = {"abc", "-", "1-2", "1.2.3", "inf", "nan", "0x10", "1 2", "--1", "12元", ",", " "};
    for (const char* in : bad) {
        try {
            parseAmount(in);
            ADD_FAILURE() << in << " parsed";
        } catch (const EConvertError& e) {
            EXPECT_NE(std::string(e.what()).find(in), std::string::npos) << e.what();
        }
    }
}

TEST(Amount, ACommaOnlySeparatesGroupsOfThreeDigits) {
    const std::pair<const char*, long double> grouped[] = {
        {"1,234.50", 1234.5L},     {"12,345,678", 12345678}, {"-1,234", -1234},      {"+1,000.5", 1000.5L},
        {" 999,999.99 ", 999999.99L}, {"123,456", 123456},   {"1，234", 1234},       {"１２，３４５", 12345},
        {"1,000e2", 100000},
    };
    for (const auto& [in, v] : grouped) EXPECT_EQ(parseAmount(in), v) << in;
    // A decimal comma and stray commas are no grouping: refused, never read as another number
    // ("12,50" is no 1250, "1,2,3" no 123).
    const char* stray[] = {"12,50", "1,2,3", "1,,2",     ",123",    "123,",      "1234,567", "1,23",
                           "1,2345", "1.234,50", "1,234.5,0", "-,123", "1,234,56", "12，50", "0,5",
                           "0,500", "012,345"};
    for (const char* in : stray) {
        try {
            const long double v = parseAmount(in);
            ADD_FAILURE() << in << " read as " << static_cast<double>(v);
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.text(), in);
        }
    }
    // The same rule on every reader of typed amounts.
    DecimalsScope d(2);
    EXPECT_EQ(groupAmountText("12,345.5"), "12,345.50");
    EXPECT_EQ(reformatAmount("12,345.5"), "12345.50");
    EXPECT_EQ(parseAmountSum("1,000+12.5"), 1012.5L);
    EXPECT_THROW(groupAmountText("1,2,3,4"), EConvertError);
    EXPECT_THROW(groupAmountText("-12,50"), EConvertError);
    EXPECT_THROW(reformatAmount("12,50"), EConvertError);
    EXPECT_THROW(parseAmountSum("100+12,50"), EConvertError);
}

TEST(Amount, ParseAmountReadsFullWidthCharacters) {
    // As an input method types them, in UTF-8 and in Big5 ("１２３" is A2 B0 A2 B1 A2 B2 in Big5).
    const std::pair<std::string, long double> good[] = {
        {"１２３", 123}, {"1，234", 1234}, {"１，２３４．５", 1234.5L}, {"－１２", -12}, {"\xA2\xB0\xA2\xB1\xA2\xB2", 123},
        {"\xA2\xB0\xA1\x41\xA2\xB1\xA2\xB2\xA2\xB3", 1234},
    };
    for (const auto& [in, v] : good) EXPECT_EQ(parseAmount(in), v) << in;
    DecimalsScope d(2);
    EXPECT_EQ(groupAmountText("１２３４"), "1,234.00");
    for (const char* in : {"１２三", "１２元", "一二"}) {
        try {
            parseAmount(in);
            ADD_FAILURE() << in << " parsed";
        } catch (const EConvertError& e) {
            // The text as typed, for the caller's own message.
            EXPECT_EQ(e.text(), in);
            EXPECT_TRUE(e.hasText());
        }
    }
    // A Big5 text comes back as UTF-8 for the message.
    try {
        parseAmount("\xA2\xB0\xA4\xB8");  // "１元" in Big5
        ADD_FAILURE() << "parsed";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.text(), "１元");
    }
}

TEST(Amount, ParseAmountKeepsExtendedPrecision) {
    // 0.1 read as extended differs from 0.1 read as double.
    EXPECT_NE(parseAmount("0.1"), static_cast<long double>(0.1));
}

TEST(Amount, EqualityAtDisplayedPrecision) {
    struct Case {
        double a, b;
        int places;
        bool equal;
    } cases[] = {
        {1.0000009, 1.0, 2, true},
        {1.0, 1.0000009, 2, false},
        {1.0, 1.00000009, 2, true},
        {1.0000011, 1.0, 2, false},
        {1.0000009, 1.0, -1, true},
        {1.0, 1.0000009, -1, false},
        {1.0000009, 1.0, 4, true},
        {1.0, 1.0000009, 4, true},
        {1.0, 1.00009, 4, true},
        {1.0, 1.00011, 4, false},
        {1.00011, 1.0, 3, false},
        {0.1 + 0.2, 0.3, 2, true},
        {-5, -5, 0, true},
        {std::nan(""), std::nan(""), 2, false},
    };
    for (const auto& c : cases) {
        DecimalsScope d(c.places);
        EXPECT_EQ(amountsEqual(c.a, c.b), c.equal) << c.a << " vs " << c.b << " at " << c.places;
    }
}

}  // namespace

// An amount is taken in up to 999,999,999,999.99 in size, where a double still holds every cent: the typed
// 99999999999999.99, which a double holds only as .98, is out, as is anything else beyond the limit.
TEST(Amount, AmountsUpToTheLimitAreInRange) {
    DecimalsScope places(2);
    const long double inf = std::numeric_limits<long double>::infinity();
    const struct {
        long double value;
        bool in;
    } cases[] = {
        {0, true},
        {1234.5L, true},
        {parseAmount("999,999,999,999.99"), true},
        {parseAmount("-999999999999.99"), true},
        {parseAmount("999999999999.991"), false},
        {std::nextafter(kLargestAmount, 1e12), false},
        {-std::nextafter(kLargestAmount, 1e12), false},
        {1e12L, false},
        {parseAmount("99999999999999.99"), false},
        {parseAmount("-99999999999999.99"), false},
        {1e14L, false},
        {1e15L, false},
        {1e308L, false},
        {-1e308L, false},
        {parseAmount("99999999999999999999"), false},
        {parseAmount("1e4000"), false},  // finite as read, infinite once stored
        {inf, false},
        {-inf, false},
        {std::numeric_limits<long double>::quiet_NaN(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<double>(c.value));
        EXPECT_EQ(amountInRange(c.value), c.in);
    }
    EXPECT_EQ(amountOutOfRangeText(), "金額超出範圍 (最大 999,999,999,999.99)");
}

// Every cent just below the limit, stored as the double the books keep, reads back as typed; so does a total
// of ten such amounts. Above the old limit of 1e14 a double lost cents (99999999999999.99 came back .98).
TEST(Amount, EveryCentWithinTheLimitIsExact) {
    DecimalsScope places(2);
    for (int cents = 0; cents < 100; cents++) {
        char typed[32];
        std::snprintf(typed, sizeof typed, "999,999,999,9%02d.%02d", cents, (cents * 37) % 100);
        const double stored = static_cast<double>(parseAmount(typed));
        ASSERT_TRUE(amountInRange(stored)) << typed;
        EXPECT_EQ(formatAmount(stored), typed);
        EXPECT_EQ(formatAmount(-stored), std::string("-") + typed);
    }
    double total = 0;
    for (int i = 0; i < 10; i++) total += static_cast<double>(parseAmount("999999999999.99"));
    EXPECT_EQ(formatAmount(total), "9,999,999,999,999.90");
    EXPECT_EQ(formatAmount(static_cast<double>(parseAmount("99999999999999.99"))), "99,999,999,999,999.98");
}

// A sum typed into an amount cell: "+" between the pieces, an empty piece counts 0, each piece read as any
// amount text; a piece that does not read is an EConvertError naming it.
TEST(Amount, TypedSums) {
    EXPECT_EQ(parseAmountSum("100+20.5+"), 120.5L);
    EXPECT_EQ(parseAmountSum("1,000+１２+-3"), 1009.0L);
    EXPECT_EQ(parseAmountSum(""), 0.0L);
    EXPECT_EQ(parseAmountSum("+"), 0.0L);
    EXPECT_EQ(parseAmountSum("999999999999.99+0.01"), 1e12L);
    try {
        parseAmountSum("1+2x+3");
        ADD_FAILURE() << "no error";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.text(), "2x");
    }
}
