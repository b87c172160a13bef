// The query scanner and the keyword table (see query/scanner.h and query/token.h).
//
// Numbers are read without the C library's locale: decimal integers of up to nine digits are accumulated
// directly, longer ones and reals go through std::from_chars. A constant that does not fit (an integer beyond
// 64 bits, a real beyond the double range) is reported as a bad constant rather than silently cut.
#include "query/scanner.h"

#include <charconv>
#include <cstring>
#include <mutex>
#include <string>

#include "base/exception.h"
#include "base/symbol_table.h"
#include "records/descriptor.h"

namespace orvex {

// Cuts a chain of text pieces and bound variables into token codes for a parser. The table below
// feeds the symbol table when a scanner is constructed, so the name branch of scan() gets keywords
// and identifiers from a single lookup. After start() sets the chain, each scan() call skips
// blanks and comments, moves currElem and currPos past one token and leaves its value in the
// members. Line breaks met on the way update lineOffset, from which errorPosition() derives the
// positions that syntaxError() reports.
const dbKeyword dbKeywords[39] = {
    {"all", tkn_all},         {"abs", tkn_abs},         {"and", tkn_and},         {"area", tkn_area},
    {"asc", tkn_asc},         {"between", tkn_between}, {"by", tkn_by},           {"current", tkn_current},
    {"desc", tkn_desc},       {"escape", tkn_escape},   {"exists", tkn_exists},   {"first", tkn_first},
    {"false", tkn_false},     {"follow", tkn_follow},   {"from", tkn_from},       {"in", tkn_in},
    {"is", tkn_is},           {"integer", tkn_integer}, {"insert", tkn_insert},   {"into", tkn_into},
    {"last", tkn_last},       {"length", tkn_length},   {"like", tkn_like},       {"limit", tkn_limit},
    {"lower", tkn_lower},     {"not", tkn_not},         {"null", tkn_null},       {"or", tkn_or},
    {"order", tkn_order},     {"overlaps", tkn_overlaps}, {"real", tkn_real},     {"select", tkn_select},
    {"start", tkn_start},     {"string", tkn_string},   {"table", tkn_table},     {"true", tkn_true},
    {"upper", tkn_upper},     {"where", tkn_where},     {"wstring", tkn_wstring},
};

void dbRegisterKeywords() {
    static std::once_flag once;
    // Every scanner constructor comes through here, possibly on several threads at once; call_once
    // makes late callers wait until the whole table has been added, so no scan can meet a
    // half-registered keyword set.
    std::call_once(once, [] {
        for (const dbKeyword& keyword : dbKeywords) {
            const char* name = keyword.name;  // static text: interned without a copy
            dbSymbolTable::add(name, keyword.tkn, false);
        }
    });
}

namespace {

bool isSpace(unsigned char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }
bool isDigit(unsigned char ch) { return ch >= '0' && ch <= '9'; }
bool isLetter(unsigned char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); }
bool isNameChar(unsigned char ch) { return isLetter(ch) || isDigit(ch) || ch == '$' || ch == '_'; }

int hexDigit(unsigned char ch) {
    if (isDigit(ch)) return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

}  // namespace

dbQueryScanner::dbQueryScanner() { dbRegisterKeywords(); }

void dbQueryScanner::start(const dbQueryElement* first, int startLineOffset, dbTableDescriptor* tables) {
    currElem = first;
    currPos = 0;
    lineOffset = startLineOffset;
    whereFloor = 0;
    lookahead = tkn_eof;
    // Drops a token pushed back while scanning an earlier chain, which would otherwise come out as
    // the first token of this one.
    hasToken = false;
    databaseTables = tables;
}

dbTableDescriptor* dbQueryScanner::tableInDatabase(dbTableDescriptor* table) const {
    for (dbTableDescriptor* t = databaseTables; t != nullptr; t = t->nextInDatabase) {
        // A table matches either as itself or as the source from which this database's descriptor
        // was cloned. If neither is found, the caller's descriptor is returned unchanged.
        if (t == table || t->cloneSource == table) return t;
    }
    return table;
}

int dbQueryScanner::errorPosition(int pos) const {
    if (pos == -1) {
        pos = currPos > 0 ? currPos - 1 : 0;
    } else if (pos < whereFloor) {
        // The floor applies to explicit positions, not to -1. With whereFloor 12 and lineOffset
        // -10, position 3 is raised to 12 and reported as 2; without a floor it would give -7, so
        // the plain 3 is reported.
        pos = whereFloor;
    }
    int reported = pos + lineOffset;
    return reported < 0 ? pos : reported;
}

void dbQueryScanner::syntaxError(const char* message, int pos) {
    throw dbException(dbQueryError, message, errorPosition(pos));
}

int dbQueryScanner::scan() {
    // There is one pushback slot and it holds just the code: the value members still describe the
    // last token really scanned, so a token must be pushed back before another is read.
    if (hasToken) {
        hasToken = false;
        return lookahead;
    }
    for (;;) {
        if (currElem == nullptr) return tkn_eof;
        if (currElem->kind != dbQueryElement::qText) {
            varKind = currElem->kind;
            varPtr = currElem->ptr;
            varTable = currElem->table;
            if (varKind == dbQueryElement::qVarReference && varTable != nullptr) varTable = tableInDatabase(varTable);
            // The chain moves on before the return, so the parser must take the variable from
            // varKind, varPtr and varTable rather than from currElem.
            currElem = currElem->next;
            currPos = 0;
            return tkn_var;
        }
        const char* text = currElem->ptr != nullptr ? static_cast<const char*>(currElem->ptr) : "";
        int pos = currPos;
        unsigned char ch;
        while (isSpace(ch = static_cast<unsigned char>(text[pos]))) {
            pos += 1;
            if (ch == '\n') {
                // pos is already past the newline, so adding this negative offset to a later
                // position in the piece counts from the start of the line. The floor belonged to
                // the line just left and is cleared with it.
                lineOffset = -pos;
                whereFloor = 0;
            }
        }
        if (ch == 0) {
            currElem = currElem->next;
            currPos = 0;
            continue;
        }
        const int tokenStart = pos;
        // Set before the switch so that one-character tokens can return at once, and so that an
        // error raised with the default position points at tokenStart.
        currPos = pos + 1;
        switch (ch) {
            case '(': return tkn_lpar;
            case ')': return tkn_rpar;
            case '[': return tkn_lbr;
            case ']': return tkn_rbr;
            case '.': return tkn_dot;
            case ',': return tkn_comma;
            case '^': return tkn_power;
            case ':': return tkn_col;
            case '*': return tkn_mul;
            case '/': return tkn_div;
            case '+': return tkn_add;
            case '=': return tkn_eq;
            case '-':
                if (text[currPos] == '-') {  // comment up to the end of the line
                    pos = currPos + 1;
                    while (text[pos] != 0 && text[pos] != '\n') pos += 1;
                    // Stops on the newline instead of behind it, so the blank loop of the next
                    // round sees it and updates lineOffset.
                    currPos = pos;
                    continue;
                }
                return tkn_sub;
            case '<':
                if (text[currPos] == '=') {
                    currPos += 1;
                    return tkn_le;
                }
                if (text[currPos] == '>') {
                    currPos += 1;
                    return tkn_ne;
                }
                return tkn_lt;
            case '>':
                if (text[currPos] == '=') {
                    currPos += 1;
                    return tkn_ge;
                }
                return tkn_gt;
            case '!':
                if (text[currPos] != '=') syntaxError("Invalid token '!'");
                currPos += 1;
                return tkn_ne;
            case '|':
                if (text[currPos] != '|') syntaxError("Invalid token '|'");
                currPos += 1;
                // Shares its code with '+', so the parser cannot tell the two spellings apart by
                // token.
                return tkn_add;
            case '#': {
                uint64_t value = 0;
                int digit;
                while ((digit = hexDigit(static_cast<unsigned char>(text[currPos]))) >= 0) {
                    // Accumulated unsigned, so a constant may use the top bit: #1F gives 1 * 16 +
                    // 15 = 31, and sixteen F digits give -1 after the cast.
                    value = value * 16 + static_cast<unsigned>(digit);
                    currPos += 1;
                }
                ivalue = static_cast<int64_t>(value);
                return tkn_iconst;
            }
            case '\'': {
                std::string buffer;
                buffer.reserve(4096);
                pos = currPos;
                for (;;) {
                    char c = text[pos];
                    if (c == 0) {
                        currPos = pos;
                        syntaxError("Unterminated character constant");
                    }
                    pos += 1;
                    if (c == '\'') {
                        // A quote directly followed by another stands for one quote in the text.
                        // 'it''s' yields the four characters it's and slen 5, and '' yields an
                        // empty text with slen 1.
                        if (text[pos] != '\'') break;
                        pos += 1;
                    }
                    buffer.push_back(c);
                }
                currPos = pos;
                slen = static_cast<int>(buffer.size()) + 1;
                svalue.reset(new char[slen]);
                std::memcpy(svalue.get(), buffer.c_str(), slen);
                return tkn_sconst;
            }
            default:
                break;
        }
        if (isDigit(ch)) {
            uint32_t value = 0;
            pos = tokenStart;
            while (isDigit(static_cast<unsigned char>(text[pos]))) {
                // May wrap for long numbers, which does no harm: the value is used for at most
                // nine digits, and 999999999 fits in 32 bits. Longer integers are parsed again
                // below.
                value = value * 10 + static_cast<unsigned>(text[pos] - '0');
                pos += 1;
            }
            const int digits = pos - tokenStart;
            const char* first = text + tokenStart;
            const char* last = text + tokenStart + std::strlen(first);
            if (text[pos] == '.' || text[pos] == 'e' || text[pos] == 'E') {
                auto [end, error] = std::from_chars(first, last, fvalue, std::chars_format::general);
                if (error != std::errc()) syntaxError("Bad floating point constant");
                // The end comes from the conversion, not from the digit loop, since it also covers
                // fraction and exponent. For 12.5e3 the loop stops at the dot, while the token
                // ends after the 3.
                currPos = static_cast<int>(end - text);
                return tkn_fconst;
            }
            if (digits <= 9) {
                ivalue = static_cast<int32_t>(value);
            } else {
                int64_t wide = 0;
                auto [end, error] = std::from_chars(first, text + pos, wide);
                if (error != std::errc() || end != text + pos) syntaxError("Bad integer constant");
                ivalue = wide;
            }
            currPos = pos;
            return tkn_iconst;
        }
        if (isLetter(ch) || ch == '$' || ch == '_') {
            pos = tokenStart;
            while (isNameChar(static_cast<unsigned char>(text[pos]))) {
                pos += 1;
                // Tested inside the loop, so an overlong name is refused before it is copied or
                // added to the symbol table.
                if (pos - tokenStart > maxNameLength) {
                    currPos = pos;
                    syntaxError("Name too long");
                }
            }
            std::string buffer(text + tokenStart, pos - tokenStart);
            const char* interned = buffer.c_str();
            int tkn = dbSymbolTable::add(interned, tkn_ident, true);
            // The local buffer dies with this block, so name takes the pointer that add() left in
            // interned, not the buffer's own.
            name = interned;
            currPos = pos;
            return tkn;
        }
        syntaxError("Invalid symbol");
    }
}

}  // namespace orvex
