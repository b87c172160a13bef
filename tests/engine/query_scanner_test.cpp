// The query scanner: tokens, constants, comments, errors with their positions, and the symbol table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "books_records.h"
#include "orvex.h"
#include "query/scanner.h"

using namespace orvex;

namespace {

// A chain of text pieces for the scanner.
struct Chain {
    // The elements hold raw pointers into these strings, so the chain must outlive the scanner
    // reading it. A copied chain would still link to the original's elements.
    std::vector<std::string> texts;
    std::vector<dbQueryElement> elements;

    // texts is declared before elements and so is initialized first, which lets elements take its
    // size from the moved-in pieces. Neither vector grows afterwards, so the links and text
    // pointers stay valid. Callers pass at least one piece, since they start at elements[0].
    explicit Chain(std::vector<std::string> pieces) : texts(std::move(pieces)), elements(texts.size()) {
        for (size_t i = 0; i < texts.size(); i++) {
            elements[i].ptr = texts[i].c_str();
            elements[i].kind = dbQueryElement::qText;
            elements[i].next = i + 1 < texts.size() ? &elements[i + 1] : nullptr;
        }
    }
};

// The end token is not stored, so blank text gives an empty list. A scanning error leaves as an
// exception and fails the calling test.
std::vector<int> tokensOf(const std::string& text) {
    Chain chain({text});
    dbQueryScanner scanner;
    scanner.start(&chain.elements[0]);
    std::vector<int> tokens;
    for (int tkn; (tkn = scanner.scan()) != tkn_eof;) tokens.push_back(tkn);
    return tokens;
}

// Scans the whole text and returns the error raised: code, message and position.
dbException errorOf(const std::vector<std::string>& pieces) {
    Chain chain(pieces);
    dbQueryScanner scanner;
    scanner.start(&chain.elements[0]);
    try {
        // Tokens ahead of the error are dropped; the loop ends by exception or at the end of the
        // text.
        while (scanner.scan() != tkn_eof) {
        }
    } catch (const dbException& e) {
        return e;
    }
    // Text that scans without error yields dbNoError, so a caller expecting dbQueryError fails on
    // the comparison.
    return dbException(dbNoError, "no error");
}

}  // namespace

TEST(QueryScannerTest, KeywordsHaveTheirCodesAndAreCaseSensitive) {
    // The codes are written as numbers rather than token names, so renumbering a token makes this
    // test fail.
    const std::pair<const char*, int> keywords[] = {
        {"all", 64},     {"abs", 35},     {"and", 15},     {"area", 36},    {"asc", 56},      {"between", 26},
        {"by", 55},      {"current", 44}, {"desc", 57},    {"escape", 27},  {"exists", 28},   {"first", 42},
        {"false", 48},   {"follow", 50},  {"from", 52},    {"in", 31},      {"is", 37},       {"integer", 38},
        {"insert", 59},  {"into", 60},    {"last", 43},    {"length", 32},  {"like", 29},     {"limit", 30},
        {"lower", 33},   {"not", 17},     {"null", 18},    {"or", 16},      {"order", 53},    {"overlaps", 54},
        {"real", 39},    {"select", 61},  {"start", 51},   {"string", 40},  {"table", 62},    {"true", 47},
        {"upper", 34},   {"where", 49},   {"wstring", 41}};
    // Dropping or adding a row without changing the count stops compilation.
    static_assert(std::size(keywords) == 39);
    for (auto [name, code] : keywords) {
        EXPECT_EQ(tokensOf(name), std::vector<int>{code}) << name;
        std::string upper = name;
        // The shift suits lower-case ASCII letters, which is what the names above consist of.
        for (char& c : upper) c = char(c - 'a' + 'A');
        EXPECT_EQ(tokensOf(upper), std::vector<int>{tkn_ident}) << upper;
    }
}

TEST(QueryScannerTest, OperatorsAndPunctuation) {
    // Different spellings can share a code: <> and != both give 21, and || gives 11, the same as
    // +. A sign is a token of its own, so -5 is 12 then 8. A -- comment ends at the newline, after
    // which scanning resumes with "and" (15).
    const std::pair<const char*, std::vector<int>> cases[] = {
        {"( ) [ ] . , ^ :", {1, 2, 3, 4, 5, 6, 7, 46}},
        {"+ - * / =", {11, 12, 13, 14, 20}},
        {"a<>b", {0, 21, 0}},
        {"a!=b", {0, 21, 0}},
        {"a||b", {0, 11, 0}},
        {"a>b a>=b a<b a<=b", {0, 22, 0, 0, 23, 0, 0, 24, 0, 0, 25, 0}},
        {"-5", {12, 8}},
        {".5", {5, 8}},
        {"x = 1 -- note", {0, 20, 8}},
        {"x = 1 -- note\nand y", {0, 20, 8, 15, 0}},
        {"$a _b a1$_", {0, 0, 0}},
        {"", {}},
        {" \t\r\n\v\f", {}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(tokensOf(text), expected) << text;
}

TEST(QueryScannerTest, Constants) {
    struct Case {
        const char* text;
        int tkn;
        int64_t ivalue;
        double fvalue;
    };
    // 4294967297 is 2^32 + 1 and would come out as 1 if cut to 32 bits. Thirteen digits with
    // leading zeros still give 12, so the value decides what fits, not the digit count.
    // Hexadecimal constants fill the 64 bits as a pattern, hence sixteen f digits read as -1,
    // while a decimal constant above INT64_MAX is an error.
    const Case cases[] = {
        {"0", tkn_iconst, 0, 0},
        {"123456789", tkn_iconst, 123456789, 0},
        {"999999999", tkn_iconst, 999999999, 0},
        {"1234567890", tkn_iconst, 1234567890, 0},
        {"4294967297", tkn_iconst, 4294967297LL, 0},
        {"9223372036854775807", tkn_iconst, INT64_MAX, 0},
        {"0000000000012", tkn_iconst, 12, 0},
        {"#ff", tkn_iconst, 255, 0},
        {"#FF", tkn_iconst, 255, 0},
        {"#", tkn_iconst, 0, 0},
        {"#ffffffffffffffff", tkn_iconst, -1, 0},
        {"#10000000000000000", tkn_iconst, 0, 0},  // wraps modulo 2^64
        {"1e3", tkn_fconst, 0, 1000.0},
        {"1.", tkn_fconst, 0, 1.0},
        {"2.5", tkn_fconst, 0, 2.5},
        {"1.5E-3", tkn_fconst, 0, 0.0015},
        {"12345678901.25", tkn_fconst, 0, 12345678901.25},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        Chain chain({text});
        dbQueryScanner scanner;
        scanner.start(&chain.elements[0]);
        ASSERT_EQ(scanner.scan(), c.tkn) << c.text;
        // Just the field belonging to the token kind is compared; the zero in the other column is
        // filler.
        if (c.tkn == tkn_iconst) {
            EXPECT_EQ(scanner.ivalue, c.ivalue) << c.text;
        } else {
            EXPECT_DOUBLE_EQ(scanner.fvalue, c.fvalue) << c.text;
        }
        // Reaching the end here shows that the whole text was taken as one constant.
        EXPECT_EQ(scanner.scan(), tkn_eof) << c.text;
    }
    // "1e" is the real 1 followed by the identifier e
    EXPECT_EQ(tokensOf("1e"), (std::vector<int>{tkn_fconst, tkn_ident}));
    // A second dot cannot continue a real, so 1.5 ends there and the rest scans as a dot and the
    // integer 5.
    EXPECT_EQ(tokensOf("1.5.5"), (std::vector<int>{tkn_fconst, tkn_dot, tkn_iconst}));
}

TEST(QueryScannerTest, StringConstants) {
    // A doubled quote inside a constant stands for one quote: '''' is the opening quote, one pair
    // and the closing quote. The -- in the fourth case is plain text because it lies within
    // quotes.
    const std::pair<const char*, std::string> cases[] = {
        {"'it''s'", "it's"}, {"''", ""}, {"''''", "'"}, {"'a -- b'", "a -- b"}, {"'\xA4\xA4\xA4\xE5'", "\xA4\xA4\xA4\xE5"}};
    for (const auto& [text, value] : cases) {
        std::string source = text;
        Chain chain({source});
        dbQueryScanner scanner;
        scanner.start(&chain.elements[0]);
        ASSERT_EQ(scanner.scan(), tkn_sconst) << text;
        EXPECT_EQ(std::string(scanner.svalue.get()), value);
        // slen includes the terminating zero: 5 for it's, 1 for the empty string.
        EXPECT_EQ(scanner.slen, int(value.size()) + 1);
        EXPECT_EQ(scanner.scan(), tkn_eof);
    }
    // The 4096-character limit on names does not apply to string constants.
    std::string big(10000, 'x');
    Chain chain({"'" + big + "'"});
    dbQueryScanner scanner;
    scanner.start(&chain.elements[0]);
    ASSERT_EQ(scanner.scan(), tkn_sconst);
    EXPECT_EQ(std::string(scanner.svalue.get()), big);
}

TEST(QueryScannerTest, ErrorsWithTheirPositions) {
    struct Case {
        std::vector<std::string> pieces;
        const char* message;
        int position;
    };
    // Positions count from 0. A bad number is reported at its first digit, an unterminated string
    // at the last character of its piece (the c at 7), and an overlong name at the first character
    // beyond the limit.
    const Case cases[] = {
        {{"a ! b"}, "Invalid token '!'", 2},
        {{"a | b"}, "Invalid token '|'", 2},
        {{"x = 'abc"}, "Unterminated character constant", 7},
        {{"x = 'abc", "def'"}, "Unterminated character constant", 7},  // a token never spans two pieces
        {{"x = 9223372036854775808"}, "Bad integer constant", 4},
        {{"x = 99999999999999999999999"}, "Bad integer constant", 4},
        {{"x = 1e999"}, "Bad floating point constant", 4},
        {{"x ? 1"}, "Invalid symbol", 2},
        {{"x = \xA4\xA4"}, "Invalid symbol", 4},  // a Big5 byte outside a string constant
        {{"x = 1\n  and ?"}, "Invalid symbol", 6},  // counted from the start of the line
        {{"a\nb\n#ff @"}, "Invalid symbol", 4},
        {{"x = 1\n", "?"}, "Invalid symbol", 0},  // the line offset stays across pieces but never goes negative
        {{std::string(4097, 'n')}, "Name too long", 4096},
    };
    for (const Case& c : cases) {
        dbException e = errorOf(c.pieces);
        EXPECT_EQ(e.getErrCode(), dbQueryError) << c.pieces[0];
        EXPECT_STREQ(e.what(), c.message) << c.pieces[0];
        EXPECT_EQ(e.getArg(), c.position) << c.pieces[0];
    }
    // a name of 4096 characters is still a name
    EXPECT_EQ(tokensOf(std::string(4096, 'n')), std::vector<int>{tkn_ident});
}

TEST(QueryScannerTest, PiecesAndParametersFormOneStream) {
    int32_t code = 1100;
    std::string first = "accCode=", second = "and type = ";
    // Built by hand because Chain makes text elements only. The initializers give the next
    // element, the text or variable address, the kind, and the table used by a reference
    // parameter.
    std::vector<dbQueryElement> elements(4);
    elements[0] = {&elements[1], first.c_str(), dbQueryElement::qText, nullptr};
    elements[1] = {&elements[2], &code, dbQueryElement::qVarInt4, nullptr};
    elements[2] = {&elements[3], second.c_str(), dbQueryElement::qText, nullptr};
    elements[3] = {nullptr, "12", dbQueryElement::qText, nullptr};
    dbQueryScanner scanner;
    scanner.start(&elements[0]);
    EXPECT_EQ(scanner.scan(), tkn_ident);
    EXPECT_STREQ(scanner.name, "accCode");
    EXPECT_EQ(scanner.scan(), tkn_eq);
    EXPECT_EQ(scanner.scan(), tkn_var);
    EXPECT_EQ(scanner.varKind, dbQueryElement::qVarInt4);
    // The scanner passes on the variable's address, not its value 1100.
    EXPECT_EQ(scanner.varPtr, &code);
    EXPECT_EQ(scanner.scan(), tkn_and);
    // The returned token comes out again on the next scan, and the one after it is the identifier
    // "type", so no input is lost or repeated.
    scanner.ungetToken(tkn_and);
    EXPECT_EQ(scanner.scan(), tkn_and);
    EXPECT_EQ(scanner.scan(), tkn_ident);
    EXPECT_EQ(scanner.scan(), tkn_eq);
    EXPECT_EQ(scanner.scan(), tkn_iconst);
    EXPECT_EQ(scanner.ivalue, 12);
    EXPECT_EQ(scanner.scan(), tkn_eof);
    // Scanning past the end keeps returning the end token.
    EXPECT_EQ(scanner.scan(), tkn_eof);
}

TEST(SymbolTableTest, InterningAndKeywordCodes) {
    EXPECT_EQ(dbSymbolTable::hash("a"), 97u);
    // Each step multiplies the hash by 31 and adds the next byte: 97 * 31 + 98 = 3105.
    EXPECT_EQ(dbSymbolTable::hash("ab"), 97u * 31 + 98);
    EXPECT_EQ(dbSymbolTable::hash("\xff"), 255u);  // bytes count as unsigned

    // Two buffers with equal text, so equal pointers later can come only from interning. add
    // changes the pointer passed to it.
    std::string one = "symbolTableTestName", two = one;
    const char* p = one.c_str();
    const char* q = two.c_str();
    EXPECT_EQ(dbSymbolTable::add(p, 0), 0);
    EXPECT_NE(p, one.c_str());  // copied
    EXPECT_EQ(dbSymbolTable::add(q, 0), 0);
    EXPECT_EQ(p, q);  // the same interned pointer

    // a later registration with a larger code raises the entry's code; a smaller one does not lower it
    const char* r = "symbolTableTestName";
    EXPECT_EQ(dbSymbolTable::add(r, 77, false), 77);
    EXPECT_EQ(r, p);
    const char* s = "symbolTableTestName";
    EXPECT_EQ(dbSymbolTable::add(s, 3), 77);

    // an identifier read by the scanner is the interned pointer
    Chain chain({"symbolTableTestName2"});
    dbQueryScanner scanner;
    scanner.start(&chain.elements[0]);
    EXPECT_EQ(scanner.scan(), tkn_ident);
    // This compares addresses, not characters, unlike EXPECT_STREQ.
    EXPECT_EQ(scanner.name, dbSymbolTable::intern("symbolTableTestName2"));
}

TEST(QueryScannerTest, ReferenceParametersTakeTheQueriedDatabasesTable) {
    dbTypedTable<books::AccCat> accounts;
    std::unique_ptr<dbTableDescriptor> clone(accounts.cloneForDatabase());
    dbTypedTable<books::Voucher> lines;
    std::unique_ptr<dbTableDescriptor> linesClone(lines.cloneForDatabase());
    // linesClone is declared after clone and destroyed before it, so this link never points at a
    // freed table.
    linesClone->nextInDatabase = clone.get();  // the tables of one open database

    dbReference<books::AccCat> account(8300);
    std::string text = "accCat=";
    dbQueryElement elements[2];
    elements[0] = {&elements[1], text.c_str(), dbQueryElement::qText, nullptr};
    elements[1] = {nullptr, &account, dbQueryElement::qVarReference, &accounts};
    dbQueryScanner scanner;
    // The table passed in is the Voucher clone although the parameter refers to AccCat, so the
    // match has to be found by following nextInDatabase.
    scanner.start(&elements[0], 0, linesClone.get());
    EXPECT_EQ(scanner.scan(), tkn_ident);
    EXPECT_EQ(scanner.scan(), tkn_eq);
    EXPECT_EQ(scanner.scan(), tkn_var);
    EXPECT_EQ(scanner.varPtr, &account);
    EXPECT_EQ(scanner.varTable, clone.get());  // the database's clone of the registered table

    // Restarting the same scanner must also drop the earlier database, or varTable would again be
    // the clone.
    scanner.start(&elements[0]);  // no database: the table as given
    scanner.scan();
    scanner.scan();
    EXPECT_EQ(scanner.scan(), tkn_var);
    EXPECT_EQ(scanner.varTable, &accounts);
}
