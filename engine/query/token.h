// Token codes of the query language and its keyword table.
//
// A token is an int. The keyword codes are the codes interned with the keywords in the symbol table, so the
// scanner learns whether an identifier is a keyword from the code its interning returns.
#pragma once

namespace orvex {

enum dbToken : int {
    tkn_ident = 0,
    tkn_lpar = 1,
    tkn_rpar = 2,
    tkn_lbr = 3,
    tkn_rbr = 4,
    tkn_dot = 5,
    tkn_comma = 6,
    tkn_power = 7,
    tkn_iconst = 8,
    tkn_sconst = 9,
    tkn_fconst = 10,
    tkn_add = 11,  // "+" and "||"
    tkn_sub = 12,
    tkn_mul = 13,
    tkn_div = 14,
    tkn_and = 15,
    tkn_or = 16,
    tkn_not = 17,
    tkn_null = 18,
    // 19 is not used
    tkn_eq = 20,
    tkn_ne = 21,
    tkn_gt = 22,
    tkn_ge = 23,
    tkn_lt = 24,
    tkn_le = 25,
    tkn_between = 26,
    tkn_escape = 27,
    tkn_exists = 28,
    tkn_like = 29,
    tkn_limit = 30,
    tkn_in = 31,
    tkn_length = 32,
    tkn_lower = 33,
    tkn_upper = 34,
    tkn_abs = 35,
    tkn_area = 36,
    tkn_is = 37,
    tkn_integer = 38,
    tkn_real = 39,
    tkn_string = 40,
    tkn_wstring = 41,
    tkn_first = 42,
    tkn_last = 43,
    tkn_current = 44,
    tkn_var = 45,  // a bound variable of the query
    tkn_col = 46,
    tkn_true = 47,
    tkn_false = 48,
    tkn_where = 49,
    tkn_follow = 50,
    tkn_start = 51,
    tkn_from = 52,
    tkn_order = 53,
    tkn_overlaps = 54,
    tkn_by = 55,
    tkn_asc = 56,
    tkn_desc = 57,
    tkn_eof = 58,
    tkn_insert = 59,
    tkn_into = 60,
    tkn_select = 61,
    tkn_table = 62,
    // 63 is not used
    tkn_all = 64,
};

struct dbKeyword {
    const char* name;
    int tkn;
};

// The 39 keywords, lower case and case-sensitive.
extern const dbKeyword dbKeywords[39];

// Interns every keyword with its code; runs once per process, later calls return at once.
void dbRegisterKeywords();

}  // namespace orvex
