// Money amounts as text: the one display formatter, its reader and the tolerant comparison.
//
// Every amount the program shows passes through formatAmount; amounts typed or read back from grids go
// through parseAmount. The rules are fixed and locale-free: "," groups thousands, "." is the decimal point,
// no currency sign, a leading "-" for negative amounts. The arithmetic at decimal boundaries is done in
// extended precision (x87 80-bit long double), on which the rounding of values such as 0.0049 depends.
// Pure functions of their arguments and of DecimalPlaces; GUI thread only (DecimalPlaces is a plain global).
#pragma once

#include <string>

// Decimals shown in amount texts: -1 until start-up sets it from the books' settings, and -1 counts as 2.
extern int DecimalPlaces;

// The display text of an amount: "0" when |v| < 0.0001, "NAN" beyond kLargestShownAmount in size or for NaN,
// otherwise the value rounded half up to `decimals` places (-1: DecimalPlaces) with a comma every three
// digits. shortForm is accepted for the callers that pass it; every caller uses the long form, and there is
// only one.
std::string formatAmount(double v, bool shortForm = false, int decimals = -1);

// An amount shown on its own as a total or a balance: formatAmount's text, except that a value it shows as
// "0" is written as a zero amount with the configured decimals ("0.00" with 2, "0.0" with 1, "0" with 0, 3, 4
// or 6 decimals, which show no point for a zero fraction), like the other totals beside it.
std::string formatTotal(double v);

// The value without thousands separators, with 0 to 4 or 6 decimals (-1: DecimalPlaces). 0, 1 and 2
// decimals round half up after cutting at three decimals; 3, 4 and 6 cut, and drop the point when the
// fraction cuts to zero. "0" when |v| < 0.000001 and for an unsupported count; "Nan" when v is not a
// finite number.
std::string formatDecimals(double v, int decimals);

// Commas inserted every three characters from the right ("1234567" -> "1,234,567").
std::string groupThousands(const std::string& digits);

// An amount typed as text, normalised to DecimalPlaces and grouped; a leading "-" is kept.
// Throws EConvertError when the text is not an amount as parseAmount reads it.
std::string groupAmountText(const std::string& text);

// The number read as parseAmount reads it and written again, without separators, by formatDecimals with
// DecimalPlaces. Throws EConvertError when the text is not an amount.
std::string reformatAmount(const std::string& text);

// The number an amount text stands for: 0 for "", otherwise read with "." as the decimal point (blanks
// around it, a sign and an exponent allowed) and "," only between the groups of three digits of the integer
// part ("1,234.50", "12,345,678"). A comma anywhere else is no thousands separator: "12,50", "1,2,3" and
// "1234,567" are refused, never read as another amount. Full-width digits, comma, point and minus, as an
// input method types them (UTF-8 or Big5 text), read as their ASCII forms ("１２３" is 123, "1，234" is
// 1234). Throws EConvertError, carrying the text as typed, for anything else.
long double parseAmount(const std::string& text);

// The largest amount in size that formatAmount shows whole; beyond it shows "NAN".
constexpr double kLargestShownAmount = 1e14;

// The largest amount in size that may be booked. Below 10^12 a double holds every cent exactly, and so do
// the totals that books of many such amounts reach (every cent is exact up to about 7e13). Amounts from any
// source (typed, quick entry, imported, received, opening balances) are held to it.
constexpr double kLargestAmount = 999'999'999'999.99;

// Whether an amount may be booked: finite, and no larger in size than kLargestAmount once it is the double
// that is stored. Every place where an amount enters the books asks this one question.
bool amountInRange(long double value);

// The reason given when an amount is refused by amountInRange: "金額超出範圍 (最大 999,999,999,999.99)".
std::string amountOutOfRangeText();

// The value of a sum typed into an amount cell as "a+b+c" (an empty piece counts 0, so "100+20.5+" is
// 120.5); each piece is read by parseAmount, whose EConvertError passes through. The sum is not checked
// against kLargestAmount: the caller asks amountInRange.
long double parseAmountSum(const std::string& text);

// Equality at the displayed precision: |a - b| < 0.0001 when DecimalPlaces > 2; otherwise
// b - 1e-7 < a and a - 1e-6 < b (a may exceed b by a little more than b may exceed a).
bool amountsEqual(double a, double b);
