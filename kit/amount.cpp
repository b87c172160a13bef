// Amount texts. The nudges and boundaries below are extended-precision constants on purpose: the results
// at decimal boundaries (0.0049 -> 0.00 but 7.0049 -> 7.01 at two decimals) are those of 80-bit arithmetic
// rounded after each operation, which long double gives on x86-64. Only the zero ranges compare in double.
#include "amount.h"

#include "codepage.h"
#include "convert_error.h"

#include <QString>
#include <QStringDecoder>

#include <charconv>
#include <cmath>
#include <algorithm>
#include <limits>

// The rounding rules above are those of the x87 80-bit format; a build whose long double is another
// format would round differently at decimal boundaries, so it does not build.
static_assert(std::numeric_limits<long double>::digits == 64,
              "amount formatting needs long double with a 64-bit mantissa (x87 extended precision)");

int DecimalPlaces = -1;

namespace {

int configuredDecimals() { return DecimalPlaces == -1 ? 2 : DecimalPlaces; }

// An integral value written as plain decimal digits, no separators and no exponent.
std::string integerText(long double i) {
    // Amounts fit a 64-bit integer, whose conversion costs a fraction of the long double one; the value is
    // integral, so the cast is exact.
    if (i > -9.0e18L && i < 9.0e18L) return std::to_string(static_cast<long long>(i));
    char buf[5000];
    auto res = std::to_chars(buf, buf + sizeof buf, i, std::chars_format::fixed, 0);
    return std::string(buf, res.ptr);
}

// The ASCII form of an amount typed with full-width characters, as an input method gives them
// ("１２３" or "1，234" in UTF-8, or the same in Big5): digits, comma, point, minus and the ideographic
// space become their ASCII forms. Other characters beyond ASCII are left as they are, and the number
// reader refuses them.
std::string asciiForm(const std::string& t) {
    if (std::all_of(t.begin(), t.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return t;
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString wide = utf8(QByteArrayView(t.data(), static_cast<qsizetype>(t.size())));
    if (utf8.hasError()) {
        const std::u16string big5 = codepage::big5ToUnicode(t);
        wide = QString::fromUtf16(big5.data(), static_cast<qsizetype>(big5.size()));
    }
    std::string out;
    out.reserve(t.size());
    for (QChar ch : wide) {
        const char16_t c = ch.unicode();
        if (c < 0x80) out += static_cast<char>(c);
        else if (c >= 0xFF10 && c <= 0xFF19) out += static_cast<char>('0' + (c - 0xFF10));
        else if (c == 0xFF0C) out += ',';
        else if (c == 0xFF0E) out += '.';
        else if (c == 0xFF0D) out += '-';
        else if (c == 0x3000) out += ' ';
        else out += '\x7f';  // no digit: the reader refuses the text
    }
    return out;
}

// A typed text as UTF-8 for messages: UTF-8 as it stands, otherwise read as Big5.
std::string asUtf8(const std::string& t) {
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString wide = utf8(QByteArrayView(t.data(), static_cast<qsizetype>(t.size())));
    if (!utf8.hasError()) return t;
    const std::u16string big5 = codepage::big5ToUnicode(t);
    return QString::fromUtf16(big5.data(), static_cast<qsizetype>(big5.size())).toStdString();
}

// The conversion error of a text that is no amount, carrying the text for the caller's message.
[[noreturn]] void refuseNumber(const std::string& asTyped) {
    throw EConvertError("'" + asTyped + "' is not a valid floating point value", asUtf8(asTyped));
}

// The text without its thousands separators. A comma stands only between groups of digits of the integer
// part: one to three digits before the first comma, not starting with 0, and exactly three after each
// ("1,234.50", "12,345,678"). Anywhere else ("12,50", "1,2,3", "1,,2", ",5", "0,500", "1.2,5") it is no
// separator the books know, and the text is refused rather than read as another amount.
std::string withoutCommas(const std::string& t, const std::string& asTyped) {
    if (t.find(',') == std::string::npos) return t;
    // The integer part: the run of digits and commas after the blanks and the sign.
    size_t begin = t.find_first_not_of(' ');
    if (t[begin] == '+' || t[begin] == '-') ++begin;
    const size_t end = std::min(t.find_first_not_of("0123456789,", begin), t.size());
    const std::string integer = t.substr(begin, end - begin);
    const size_t lead = integer.find(',');
    bool grouped = t.find(',', end) == std::string::npos && lead >= 1 && lead <= 3 && integer[0] != '0' &&
                   (integer.size() - lead) % 4 == 0;
    for (size_t k = lead; grouped && k < integer.size(); k += 4)
        grouped = integer[k] == ',' && integer.find(',', k + 1) >= k + 4;
    if (!grouped) refuseNumber(asTyped);
    std::string s;
    s.reserve(t.size());
    for (char c : t)
        if (c != ',') s += c;
    return s;
}

// The number a text (its thousands separators already removed from asTyped) stands for, read the way the
// platform's text-to-float conversion reads it: blanks around it, an optional sign, digits with an optional
// "." and an optional exponent. Nothing else.
long double readNumber(const std::string& text, const std::string& asTyped) {
    size_t b = 0, e = text.size();
    while (b < e && text[b] == ' ') ++b;
    while (e > b && text[e - 1] == ' ') --e;
    std::string s = text.substr(b, e - b);
    bool negative = false;
    size_t p = 0;
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) {
        negative = s[p] == '-';
        ++p;
    }
    // from_chars would also take "inf", "nan" and a second sign; the conversion takes digits only.
    bool ok = p < s.size() && s[p] != '+' && s[p] != '-';
    for (size_t k = p; ok && k < s.size(); ++k) {
        char c = s[k];
        ok = (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
    }
    long double v = 0;
    if (ok) {
        auto res = std::from_chars(s.data() + p, s.data() + s.size(), v, std::chars_format::general);
        if (res.ec == std::errc() && res.ptr == s.data() + s.size() && std::isfinite(v))
            return negative ? -v : v;
    }
    refuseNumber(asTyped);
}

// The usual case of formatAmount, two decimals of v in [0.0001, kLargestAmount], written straight into one
// buffer: the very digits of grouped(formatDecimals(v, 2)), the same extended-precision cut included.
std::string twoDecimalsGrouped(double v) {
    const long double i = std::floor(static_cast<long double>(v));
    const long double frac = static_cast<long double>(v) - i;
    const long long f = static_cast<long long>(std::trunc((frac + 0.0001L) * 1000)) + 5;
    const long long whole = static_cast<long long>(i) + (f < 1000 ? 0 : 1);
    const long long hundredths = f < 1000 ? f / 10 : 0;
    char digits[24];
    const size_t n = static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, whole).ptr - digits);
    char out[40];
    size_t k = 0;
    for (size_t j = 0; j < n; j++) {
        if (j > 0 && (n - j) % 3 == 0) out[k++] = ',';
        out[k++] = digits[j];
    }
    out[k++] = '.';
    out[k++] = static_cast<char>('0' + hundredths / 10);
    out[k++] = static_cast<char>('0' + hundredths % 10);
    return std::string(out, k);
}

std::string grouped(const std::string& s) {
    auto dot = s.find('.');
    if (dot == std::string::npos) return groupThousands(s);
    return groupThousands(s.substr(0, dot)) + s.substr(dot);
}

}  // namespace

std::string formatAmount(double v, bool shortForm, int decimals) {
    (void)shortForm;
    // The zero ranges compare in double precision, so that a value written as 0.0001 or -0.000001 lies on
    // the excluded bound, not inside it as it would against the nearer extended constant.
    if (-0.0001 < v && v < 0.0001) return "0";
    if (v > kLargestShownAmount || v < -kLargestShownAmount || std::isnan(v)) return "NAN";
    if (v < 0) return "-" + formatAmount(-v, shortForm, decimals);
    if ((decimals == -1 ? configuredDecimals() : decimals) == 2) return twoDecimalsGrouped(v);
    return grouped(formatDecimals(v, decimals));
}

std::string formatTotal(double v) {
    const std::string text = formatAmount(v);
    if (text != "0") return text;
    const int d = configuredDecimals();
    return d == 1 || d == 2 ? "0." + std::string(size_t(d), '0') : text;
}

std::string formatDecimals(double v, int d) {
    if (-0.000001 < v && v < 0.000001) return "0";
    if (!std::isfinite(v)) return "Nan";
    if (v < 0) return "-" + formatDecimals(-v, d);
    if (d == -1) d = configuredDecimals();

    const long double i = std::floor(static_cast<long double>(v));
    const long double frac = static_cast<long double>(v) - i;
    const std::string I = integerText(i);
    auto J = [&] { return integerText(i + 1); };
    auto cut = [&](long double nudge, long double scale) {
        return static_cast<long long>(std::trunc((frac + nudge) * scale));
    };
    auto num = [](long long n) { return std::to_string(n); };

    switch (d) {
    case 0: {
        long long f = cut(0.0001L, 1000) + 500;
        return f < 1000 ? I : J();
    }
    case 1: {
        long long f = cut(0.0001L, 1000) + 50;
        if (f < 100) return I + ".0";
        if (f < 1000) return I + "." + num(f / 100);
        return J() + ".0";
    }
    case 2: {
        // f / 10 below 100 is the two decimals (zero-padded); from 1000 the amount rounds up to J.00.
        const long long f = cut(0.0001L, 1000) + 5;
        const char cents[3] = {'.', char('0' + (f < 1000 ? f / 100 : 0)), char('0' + (f < 1000 ? f / 10 % 10 : 0))};
        std::string out = f < 1000 ? I : J();
        out.append(cents, 3);
        return out;
    }
    case 3: {
        long long f = cut(0.0001L, 1000);
        if (f < 1) return I;
        if (f < 10) return I + ".00" + num(f);
        if (f < 100) return I + ".0" + num(f);
        if (f < 1000) return I + "." + num(f);
        return J();
    }
    case 4: {
        long long f = cut(0.00001L, 10000);
        if (f < 1) return I;
        if (f >= 10000) return J();
        std::string s = num(f);
        return I + "." + std::string(4 - s.size(), '0') + s;
    }
    case 6: {
        long long f = cut(0.0000001L, 1000000);
        if (f < 1) return I;
        if (f >= 1000000) return J();
        std::string s = num(f);
        return I + "." + std::string(6 - s.size(), '0') + s;
    }
    default:
        return "0";
    }
}

std::string groupThousands(const std::string& t) {
    if (t.size() < 4) return t;
    // Groups of three from the right; the leading group holds one to three characters.
    const size_t lead = t.size() % 3 == 0 ? 3 : t.size() % 3;
    std::string out;
    out.reserve(t.size() + t.size() / 3);
    out.append(t, 0, lead);
    for (size_t k = lead; k < t.size(); k += 3) {
        out += ',';
        out.append(t, k, 3);
    }
    return out;
}

std::string groupAmountText(const std::string& t) {
    if (t.size() > 1 && t[0] == '-') return "-" + groupAmountText(t.substr(1));
    return grouped(reformatAmount(t));
}

std::string reformatAmount(const std::string& t) {
    return formatDecimals(static_cast<double>(readNumber(withoutCommas(asciiForm(t), t), t)), -1);
}

long double parseAmount(const std::string& t) {
    if (t.empty()) return 0;
    return readNumber(withoutCommas(asciiForm(t), t), t);
}

bool amountInRange(long double value) {
    const double stored = static_cast<double>(value);
    return std::isfinite(stored) && std::fabs(stored) <= kLargestAmount;
}

std::string amountOutOfRangeText() {
    return "金額超出範圍 (最大 " + formatAmount(kLargestAmount, false, 2) + ")";
}

long double parseAmountSum(const std::string& text) {
    long double sum = 0;
    size_t start = 0;
    for (;;) {
        const size_t plus = text.find('+', start);
        sum += parseAmount(text.substr(start, plus == std::string::npos ? std::string::npos : plus - start));
        if (plus == std::string::npos) return sum;
        start = plus + 1;
    }
}

bool amountsEqual(double a, double b) {
    const long double x = a, y = b;
    if (DecimalPlaces > 2) return y - 0.0001L < x && x - 0.0001L < y;
    return y - 0.0000001L < x && x - 0.000001L < y;
}
