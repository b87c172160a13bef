/*
 * Produces books in two stages: a plan is computed in memory from options and a seed, then its
 * records are inserted so that whatever a record refers to already exists. The plan names accounts
 * by their position in one shared chart, which the writer maps to database references. A second
 * writer takes small hand-given books and works out their closings while writing. The dump reads
 * the tables back as text with row labels in place of object ids, so that two databases can be
 * compared. Amounts stay whole cents in the plan and become doubles only when written.
 */
#include "books_fixture.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <stdexcept>

#include "codepage.h"
#include "records.h"

using namespace orvex;

namespace bookgen {

namespace {

// One root, two groups and three leaves under each group: nine accounts a category, so the eight
// categories give 72 accounts, 48 of them leaves.
struct Category {
    const char16_t* root;
    const char16_t* groups[2];
    const char16_t* leaves[2][3];
};

// The position decides the account type (index + 1) and the code range. Closings treat type 3 as
// equity and types above 3 as results, so reordering the rows would change the sums as well as the
// names.
const Category kCategories[8] = {
    {u"資產", {u"流動資產", u"固定資產"}, {{u"現金", u"銀行存款", u"應收帳款"}, {u"土地", u"房屋及建築", u"辦公設備"}}},
    {u"負債", {u"流動負債", u"長期負債"}, {{u"應付帳款", u"應付票據", u"應付費用"}, {u"長期借款", u"應付公司債", u"存入保證金"}}},
    {u"股本", {u"資本", u"保留盈餘"}, {{u"普通股股本", u"特別股股本", u"資本公積"}, {u"法定盈餘公積", u"累積盈虧", u"本期損益"}}},
    {u"收入", {u"營業收入", u"其他營業收入"}, {{u"銷貨收入", u"勞務收入", u"銷貨退回"}, {u"佣金收入", u"租金收入", u"權利金收入"}}},
    {u"成本", {u"銷貨成本", u"勞務成本"}, {{u"進貨", u"進貨運費", u"進貨折讓"}, {u"直接人工", u"製造費用", u"外包費用"}}},
    {u"支出", {u"營業費用", u"管理費用"}, {{u"薪資支出", u"租金支出", u"文具用品"}, {u"水電瓦斯費", u"郵電費", u"交際費"}}},
    {u"其他收入", {u"利息收入", u"投資收益"}, {{u"銀行利息", u"放款利息", u"其他利息"}, {u"股利收入", u"處分投資利益", u"兌換利益"}}},
    {u"其他支出", {u"利息費用", u"其他損失"}, {{u"借款利息", u"手續費", u"其他利息費用"}, {u"兌換損失", u"處分資產損失", u"災害損失"}}},
};

// Adding or removing a text changes which one a given seed picks, though not the draws that
// follow, since a pick takes one draw whatever the table size.
const char16_t* const kRemarks[] = {
    u"支付三月份辦公室租金", u"銷貨收入入帳", u"進貨一批", u"支付員工薪資", u"收回客戶貨款", u"支付水電瓦斯費",
    u"銀行利息入帳", u"購置辦公設備", u"償還短期借款", u"支付郵電費", u"客戶訂金", u"年終獎金",
};

const char16_t* const kPeriods[] = {u"（第一期）", u"（第二期）", u"（第三期）"};

const char16_t* const kDescriptions[] = {
    u"現金收付", u"轉帳", u"依發票入帳", u"月結", u"代收代付", u"預付款項", u"補登", u"分期付款",
};

// A fixed generator: the same seed gives the same draws on every platform.
class Draw {
public:
    // Equal seeds give equal books only while the draws are made in the same order and number.
    explicit Draw(uint64_t seed) : engine(seed) {}
    // A whole number in 0 .. n-1.
    int64_t below(int64_t n) { return int64_t(engine() % uint64_t(n)); }

private:
    // The standard fixes this engine's output sequence but not the algorithms of its
    // distributions, which is why below() uses a plain remainder. The bound n must be positive.
    std::mt19937_64 engine;
};

// Lists each parent before its children and links them by index. The codes follow from the loop
// counters: c=0, g=1, l=2 gives root 1000, group 1200 and leaf 1230.
std::vector<Account> buildChart() {
    std::vector<Account> chart;
    for (int c = 0; c < 8; c++) {
        const int8_t type = int8_t(c + 1);
        const int root = int(chart.size());
        // A parent of -1 marks a root; the writer starts its recursion from these.
        chart.push_back({(c + 1) * 1000, type, kCategories[c].root, -1, false});
        for (int g = 0; g < 2; g++) {
            const int group = int(chart.size());
            const int32_t groupCode = (c + 1) * 1000 + (g + 1) * 100;
            chart.push_back({groupCode, type, kCategories[c].groups[g], root, false});
            for (int l = 0; l < 3; l++) {
                chart.push_back({groupCode + (l + 1) * 10, type, kCategories[c].leaves[g][l], group, true});
            }
        }
    }
    return chart;
}

// The equity leaf that takes the net result: the last whose name holds 盈, else the first.
int closingAccount(const std::vector<Account>& chart) {
    // With the chart above, both 3210 and 3220 hold the character and the later one, 3220, wins.
    // The group 3200 holds it too but is passed over as no leaf. Without a type 3 leaf the result
    // is -1.
    int first = -1, marked = -1;
    for (int i = 0; i < int(chart.size()); i++) {
        if (!chart[size_t(i)].leaf || chart[size_t(i)].type != 3) continue;
        if (first < 0) first = i;
        if (chart[size_t(i)].name.find(u'盈') != std::u16string::npos) marked = i;
    }
    return marked >= 0 ? marked : first;
}

}  // namespace

// Built on the first call and unchanged afterwards, so an index stored in a plan still means the
// same account when the plan is written.
const std::vector<Account>& chartOfAccounts() {
    static const std::vector<Account> chart = buildChart();
    return chart;
}

// Works without a database and throws std::invalid_argument for options that don't fit together,
// so a caller can reject them before creating a file.
BookPlan planBooks(const BookOptions& options) {
    // A stamp counts days, with the time of day as its fraction; the floor leaves the day.
    const int64_t firstDay = int64_t(std::floor(options.from.stamp));
    const int64_t lastDay = int64_t(std::floor(options.till.stamp));
    if (options.vouchers < 0) throw std::invalid_argument("the number of vouchers is negative");
    if (lastDay < firstDay) throw std::invalid_argument("the range ends before it starts");
    // Both ends count, so a range from a day till the same day has one day.
    const int64_t days = lastDay - firstDay + 1;
    if (options.closings < 0 || options.closings > days) {
        throw std::invalid_argument("the number of closings does not fit the range");
    }

    const std::vector<Account>& chart = chartOfAccounts();
    std::vector<int> leaves;
    for (int i = 0; i < int(chart.size()); i++) {
        if (chart[size_t(i)].leaf) leaves.push_back(i);
    }

    BookPlan plan;
    // The writer takes its switches for optional records from this copy, not from the caller's
    // options.
    plan.options = options;
    // All draws come from this one sequence. An extra or missing draw anywhere below changes
    // everything after it for the same seed.
    Draw draw(options.seed);
    plan.vouchers.reserve(size_t(options.vouchers));
    const int n = options.vouchers;
    for (int i = 0; i < n; i++) {
        PlannedVoucher v;
        v.id = i + 1;
        // Numbered roughly in date order, one in ten back-dated by up to ten days.
        int64_t day = firstDay + (n > 1 ? int64_t(i) * (days - 1) / (n - 1) : 0);
        // The second draw happens only for back-dated vouchers. It moves the day back by 1 to 10
        // days but not past the start of the range: offset 4 with a draw of 6 would be -3 and
        // becomes 0.
        if (draw.below(10) == 0) day = std::max(firstDay, day - 1 - draw.below(10));
        int64_t ms = 0;
        if (options.voucherTimes) {
            // The 1441 values are the minutes of a day plus one extra, 1440, which stands for the
            // last millisecond. That is the very instant of a closing, so vouchers exactly on the
            // boundary occur too.
            const int64_t minute = draw.below(1441);
            ms = minute == 1440 ? 86399999 : minute * 60000;
        }
        v.stamp = double(day) + double(ms) / 86400000.0;
        v.remark = kRemarks[draw.below(std::size(kRemarks))];
        if (draw.below(3) == 0) v.remark += kPeriods[draw.below(std::size(kPeriods))];
        // Two to five lines, so there is at least one free amount and one that balances it.
        const int count = 2 + int(draw.below(4));
        int64_t total = 0;
        for (int k = 0; k < count; k++) {
            PlannedLine line;
            line.account = leaves[size_t(draw.below(int64_t(leaves.size())))];
            // All lines but the last get a random amount of 0.01 to 50000.00 with either sign; the
            // last takes the negated sum. Amounts of 300 and -120 cents leave 180, so the last
            // line is -180 and the voucher sums to exactly zero. The last line can itself be zero.
            if (k + 1 < count) {
                line.cents = 1 + draw.below(5000000);
                if (draw.below(2) == 0) line.cents = -line.cents;
                total += line.cents;
            } else {
                line.cents = -total;
            }
            line.description = kDescriptions[draw.below(std::size(kDescriptions))];
            v.lines.push_back(std::move(line));
        }
        plan.vouchers.push_back(std::move(v));
    }

    // Closings in date order, each summing the lines after the previous one and at or before its own instant.
    if (options.closings > 0) {
        // Pointers into plan.vouchers stay valid because no voucher is added from here on.
        std::vector<const PlannedVoucher*> byDate;
        for (const PlannedVoucher& v : plan.vouchers) byDate.push_back(&v);
        // Back-dating leaves the vouchers out of date order, while the single pass below needs
        // them sorted. Equal stamps keep their number order.
        std::stable_sort(byDate.begin(), byDate.end(),
                         [](const PlannedVoucher* a, const PlannedVoucher* b) { return a->stamp < b->stamp; });
        const int equity = closingAccount(chart);
        std::map<int, int64_t> balance;  // the previous closing's values
        // Carries on from one closing to the next, so a voucher is summed in at most one closing.
        size_t next = 0;
        for (int k = 0; k < options.closings; k++) {
            // Distinct days inside the range, since there are no more closings than days.
            const int64_t day = firstDay + (int64_t(k) + 1) * days / (int64_t(options.closings) + 1);
            PlannedClosing closing;
            // The last millisecond of the day, so that vouchers of the closing day count. A range
            // of 365 days with three closings puts them at day offsets 91, 182 and 273; vouchers
            // after the last one remain unclosed.
            closing.stamp = double(day) + 86399999.0 / 86400000.0;
            closing.equity = equity;
            std::map<int, int64_t> moved;
            int64_t result = 0;
            for (; next < byDate.size() && byDate[next]->stamp <= closing.stamp; next++) {
                for (const PlannedLine& line : byDate[next]->lines) {
                    moved[line.account] += line.cents;
                    // Only types above 3 make up the result; a line of 500 cents on type 6 against
                    // -500 on type 1 gives a result of 500.
                    if (chart[size_t(line.account)].type > 3) result += line.cents;
                }
            }
            closing.profitLostCents = result;
            // Every leaf gets a value, zero if it never moved, because the map lookups create
            // missing entries as zero.
            for (int leaf : leaves) {
                int64_t value = balance[leaf] + moved[leaf];
                // Each voucher sums to zero, so the lines on types 1 to 3 sum to minus the result.
                // Adding the result to the equity leaf brings the values of those types back to a
                // total of zero.
                if (leaf == equity) value += closing.profitLostCents;
                closing.values.emplace_back(leaf, value);
                // Values of result accounts are carried forward as well and are not reset by a
                // closing.
                balance[leaf] = value;
            }
            plan.closings.push_back(std::move(closing));
        }
    }
    return plan;
}

// The order matters: accounts come first because lines and closing values refer to them, and the
// settings come after the closings because they refer to the closing account.
void writeBooks(dbDatabase& db, const BookPlan& plan) {
    const BookOptions& o = plan.options;
    const std::vector<Account>& chart = chartOfAccounts();
    orvexBuffer narrowPool;
    orvexWBuffer widePool;

    Config config;
    config.version = o.configVersion;
    config.everyday = true;
    config.totalBackup = 3;
    config.password = narrowPool.store(o.rawPassword.c_str());
    insertRecord(config);

    // Bottom-up, so that every parent is written with its sub-accounts.
    std::vector<dbReference<AccCat>> refs(chart.size());
    // The chart knows only parents, so the child lists are collected here. They keep chart order,
    // which is ascending by code.
    std::vector<std::vector<int>> children(chart.size());
    for (int i = 0; i < int(chart.size()); i++) {
        if (chart[size_t(i)].parent >= 0) children[size_t(chart[size_t(i)].parent)].push_back(i);
    }
    // The lambda receives itself as a parameter because it cannot call itself by name. For root
    // 1000 the order of insertion is 1110, 1120, 1130, 1100, then 1210, 1220, 1230, 1200, and 1000
    // last.
    auto writeAccount = [&](auto& self, int i) -> void {
        for (int child : children[size_t(i)]) self(self, child);
        const Account& a = chart[size_t(i)];
        AccCat record;
        record.type = a.type;
        record.accCode = a.code;
        record.chinese = widePool.store(a.name.c_str());
        // Kept in a variable so that the bytes c_str() points to still exist when store reads
        // them.
        const std::string key = codepage::unicodeToBig5(a.name);
        record.searchKey = narrowPool.store(key.c_str());
        for (int child : children[size_t(i)]) record.childs.append(refs[size_t(child)]);
        refs[size_t(i)] = insertRecord(record);
    };
    for (int i = 0; i < int(chart.size()); i++) {
        if (chart[size_t(i)].parent < 0) writeAccount(writeAccount, i);
    }
    db.commit();

    // Written in number order, which is not always date order because of the back-dating.
    for (size_t i = 0; i < plan.vouchers.size(); i++) {
        const PlannedVoucher& v = plan.vouchers[i];
        GeneralLedger header;
        header.id = v.id;
        header.transDate = orvexTDateTime(v.stamp);
        header.remark = widePool.store(v.remark.c_str());
        // The header goes in before its lines because each line needs this reference.
        const dbReference<GeneralLedger> ref = insertRecord(header);
        for (const PlannedLine& line : v.lines) {
            Voucher record;
            record.accCat = refs[size_t(line.account)];
            record.description = widePool.store(line.description.c_str());
            // Cents turn into a double in a single division, 12345 to 123.45, so no rounding adds
            // up from earlier sums.
            record.value = double(line.cents) / 100.0;
            record.generalLedger = ref;
            insertRecord(record);
        }
        // The remark and all descriptions of this voucher have been inserted by now, so nothing
        // still needs their text.
        widePool.rewind();
        // Commits after vouchers 1000, 2000 and so on, which bounds the size of a transaction;
        // with 2500 vouchers the last 500 are left to the commit after the loop.
        if (i % 1000 == 999) db.commit();
    }
    db.commit();

    // Keeps its default when there are no closings.
    dbReference<AccCat> closeCat;
    for (const PlannedClosing& c : plan.closings) {
        YearEnd closing;
        closing.transDate = orvexTDateTime(c.stamp);
        closing.profitLost = double(c.profitLostCents) / 100.0;
        const dbReference<YearEnd> ref = insertRecord(closing);
        for (const auto& [leaf, cents] : c.values) {
            YearEndValue value;
            value.accCat = refs[size_t(leaf)];
            value.value = double(cents) / 100.0;
            value.yearEnd = ref;
            insertRecord(value);
        }
        closeCat = refs[size_t(c.equity)];
        // A closing and its values are committed together.
        db.commit();
    }

    if (o.accValue) {
        AccValue settings;
        // The next free voucher number: the ids run from 1 without gaps, so 1000 vouchers give
        // 1001.
        settings.generalLedger = int32_t(plan.vouchers.size()) + 1;
        settings.beginDate = orvexTDateTime(std::floor(o.from.stamp));
        settings.orderMethod = 1;
        settings.listCount = 1000;
        settings.closeCat = closeCat;
        insertRecord(settings);
    }
    // Four columns for each of four grids, 16 records. The width depends on both: column 2 of a
    // grid numbered 3 would get 60 + 40 + 3 = 103.
    if (o.columnWidths) {
        const int8_t grids[] = {gridVoucherEntry, gridVoucherList, gridLedgerInquiry, gridListPrintLandscape};
        for (int8_t grid : grids) {
            for (int8_t col = 0; col < 4; col++) {
                ColumnWidth width;
                width.type = grid;
                width.col = col;
                width.width = int16_t(60 + 20 * col + grid);
                insertRecord(width);
            }
        }
    }
    if (o.backupRecord) {
        BackupRecord backup;
        // Half a day after midnight, that is noon on the last day of the range.
        backup.lastBackupDate = orvexTDateTime(std::floor(o.till.stamp) + 0.5);
        backup.everyday = true;
        backup.lastBackup = 1;
        backup.totalBackup = 3;
        backup.path = narrowPool.store("/srv/備份/books");
        backup.path2 = narrowPool.store("/media/usb/backup");
        backup.backupPath = true;
        insertRecord(backup);
    }
    db.commit();
}

// Needs only the accounts, vouchers and closings given; the eight roots are added by themselves.
// Unlike a plan, amounts are doubles taken as they are, and a voucher is not checked to sum to
// zero.
void writeSmallBooks(dbDatabase& db, const SmallBooks& books, const std::string& imagesFolder) {
    orvexBuffer narrowPool;
    orvexWBuffer widePool;

    // Roots first, then the accounts under them, each root written with its sub-accounts in code order.
    std::map<int32_t, std::u16string> names;
    // The map sorts by code, and an account given with a root's own code replaces the default
    // name.
    for (int c = 1; c <= 8; c++) names[c * 1000] = kCategories[c - 1].root;
    for (const SmallAccount& a : books.accounts) names[a.code] = a.name;
    std::map<int32_t, dbReference<AccCat>> refs;
    std::map<int32_t, int8_t> types;
    auto store = [&](int32_t code, const std::vector<dbReference<AccCat>>& children) {
        AccCat record;
        // The thousands digit is the type, so 5120 becomes type 5.
        record.type = int8_t(code / 1000);
        record.accCode = code;
        record.chinese = widePool.store(names[code].c_str());
        const std::string key = codepage::unicodeToBig5(names[code]);
        record.searchKey = narrowPool.store(key.c_str());
        for (const auto& child : children) record.childs.append(child);
        refs[code] = insertRecord(record);
        types[code] = record.type;
    };
    std::vector<int32_t> leaves;
    // The tree has just two levels: each account hangs directly under the root of its thousand.
    // Codes outside 1000 to 8999 match no root and are not written, so a line on one is rejected
    // later.
    for (int c = 1; c <= 8; c++) {
        std::vector<dbReference<AccCat>> children;
        for (const auto& [code, name] : names) {
            if (code / 1000 != c || code == c * 1000) continue;
            store(code, {});
            children.push_back(refs[code]);
            leaves.push_back(code);
        }
        store(c * 1000, children);
    }
    db.commit();

    if (!imagesFolder.empty()) std::filesystem::create_directories(imagesFolder);
    // Keeps what the closings need from each voucher, so nothing has to be read back from the
    // database.
    struct Dated {
        double stamp;
        std::vector<std::pair<int32_t, double>> lines;
    };
    std::vector<Dated> dated;
    for (const SmallVoucher& v : books.vouchers) {
        GeneralLedger header;
        header.id = v.id;
        header.transDate = parseDateTime(v.date);
        header.remark = widePool.store(v.remark.c_str());
        header.type = v.type;
        const dbReference<GeneralLedger> ref = insertRecord(header);
        Dated d{header.transDate.stamp, {}};
        for (const SmallLine& line : v.lines) {
            auto found = refs.find(line.code);
            // At this point the accounts are committed, while this voucher's header and the
            // vouchers before it are inserted but not yet committed.
            if (found == refs.end()) throw std::invalid_argument("a line on an unknown account");
            Voucher record;
            record.accCat = found->second;
            record.description = widePool.store(line.description.c_str());
            record.value = line.value;
            record.generalLedger = ref;
            insertRecord(record);
            d.lines.emplace_back(line.code, line.value);
        }
        dated.push_back(std::move(d));
        // Needs both the flag and a folder. Voucher 7 gets 7.jpg holding the text "picture 7", not
        // image data.
        if (v.picture && !imagesFolder.empty()) {
            std::ofstream out(imagesFolder + "/" + std::to_string(v.id) + ".jpg", std::ios::binary);
            out << "picture " << v.id;
        }
    }
    db.commit();

    // Zero asks for a choice: the type 3 account with the lowest code, since leaves are in code
    // order. It stays zero when there is none, and then no account takes the result.
    int32_t equity = books.closeCat;
    for (int32_t code : leaves) {
        if (equity == 0 && types[code] == 3) equity = code;
    }
    std::map<int32_t, double> previous;  // the previous closing's values; absent: not held
    // Minus infinity lets the first closing take in every earlier voucher.
    double previousStamp = -std::numeric_limits<double>::infinity();
    for (const SmallClosing& c : books.closings) {
        orvexTDateTime day = parseDateTime(c.date);
        day.setTime("23:59");
        double result = 0.0;
        std::map<int32_t, double> moved;
        // The vouchers may come in any date order, so all are scanned for each closing. One counts
        // when it lies after the previous closing and not after this one. Closings must be given
        // in ascending order: one dated before its predecessor would sum nothing.
        for (const Dated& d : dated) {
            if (d.stamp <= previousStamp || d.stamp > day.stamp) continue;
            for (const auto& [code, value] : d.lines) {
                moved[code] += value;
                if (types[code] > 3) result += value;
            }
        }
        YearEnd closing;
        closing.transDate = day;
        closing.profitLost = result;
        const dbReference<YearEnd> ref = insertRecord(closing);
        std::map<int32_t, double> values;
        for (int32_t code : leaves) {
            // A left-out account gets no record here and is missing from the carried values too,
            // so its next closing starts from zero: 100 before the gap and a later movement of 30
            // give 30, not 130.
            if (std::find(c.without.begin(), c.without.end(), code) != c.without.end()) continue;
            double value = (previous.count(code) != 0 ? previous[code] : 0.0) + moved[code];
            if (code == equity) value += closing.profitLost;
            YearEndValue record;
            record.accCat = refs[code];
            record.value = value;
            record.yearEnd = ref;
            insertRecord(record);
            values[code] = value;
        }
        // Replaces the old values instead of merging them, which is what makes a left-out account
        // lose its balance.
        previous = std::move(values);
        previousStamp = day.stamp;
        db.commit();
    }

    AccValue settings;
    settings.generalLedger = 1;
    // One more than the highest number, since these ids may have gaps or be unordered: 5 and 2
    // give 6. Without vouchers it stays 1.
    for (const SmallVoucher& v : books.vouchers) settings.generalLedger = std::max(settings.generalLedger, v.id + 1);
    settings.beginDate = parseDateTime(books.beginDate);
    settings.dec_len = books.decimals;
    if (!books.closings.empty() && equity != 0) settings.closeCat = refs[equity];
    insertRecord(settings);
    db.commit();
}

namespace {

// Texts and numbers written the same way on every run, whatever the locale.
class Dump {
public:
    std::string text;

    // Without a precision, to_chars writes the shortest text that reads back as the same double,
    // so even the smallest difference in value shows. Such a text fits well within the buffer.
    void number(double v) {
        char buffer[40];
        auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
        text.append(buffer, r.ptr);
    }
    // Callers cast to int64_t because a plain int would be ambiguous between the two overloads.
    void number(int64_t v) { text += std::to_string(v); }
    // Printable ASCII as it stands; other bytes, '\' and '"' as \xHH.
    void bytes(const char* s) {
        // A null pointer and an empty text both print as an empty pair of quotes.
        text += '"';
        for (const char* p = s != nullptr ? s : ""; *p != '\0'; p++) {
            // Without the unsigned cast, a byte from 0x80 up could be negative and index outside
            // the hex digits. Byte 0xe5 gives digits 14 and 5, printed as \xe5.
            const unsigned char c = static_cast<unsigned char>(*p);
            if (c >= 0x20 && c < 0x7f && c != '\\' && c != '"') {
                text += char(c);
            } else {
                static const char hex[] = "0123456789abcdef";
                text += "\\x";
                text += hex[c >> 4];
                text += hex[c & 15];
            }
        }
        text += '"';
    }
    // UTF-16 as code units in hex where not printable ASCII.
    void wide(const char16_t* s) {
        text += "u\"";
        for (const char16_t* p = s != nullptr ? s : u""; *p != 0; p++) {
            if (*p >= 0x20 && *p < 0x7f && *p != u'\\' && *p != u'"') {
                text += char(*p);
            } else {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", unsigned(*p));
                text += buffer;
            }
        }
        text += '"';
    }
    void date(const orvexTDateTime& d) {
        // The raw stamp comes first so that differences too small for the date and time texts
        // still show.
        number(d.stamp);
        text += "(" + d.dateText() + " " + d.timeText() + ")";
    }
    void field(const char* name) { text += std::string(" ") + name + "="; }
};

template <class T>
std::vector<oid_t> rowsOf() {
    std::vector<oid_t> rows;
    dbCursor<T> c;
    // The cursor already stands on the first row after the selection, hence do-while; an empty
    // table gives an empty list.
    if (c.selectAll() > 0) {
        do rows.push_back(c.currentRef().getOid()); while (c.next() != nullptr);
    }
    return rows;
}

}  // namespace

// Runs in two passes, since records refer to tables printed before and after their own: first
// every row gets a label, then the rows are printed. The result depends on the order in which the
// cursors return rows.
std::string dumpBooks() {
    std::map<oid_t, std::string> labels;
    auto label = [&](const char* table, const std::vector<oid_t>& rows) {
        // Labels such as AccCat#0 count from zero within a table and hide the object ids.
        for (size_t i = 0; i < rows.size(); i++) labels[rows[i]] = std::string(table) + "#" + std::to_string(i);
        return rows;
    };
    const auto config = label("Config", rowsOf<Config>());
    const auto widths = label("ColumnWidth", rowsOf<ColumnWidth>());
    const auto closings = label("YearEnd", rowsOf<YearEnd>());
    const auto values = label("YearEndValue", rowsOf<YearEndValue>());
    const auto accounts = label("AccCat", rowsOf<AccCat>());
    const auto settings = label("AccValue", rowsOf<AccValue>());
    const auto lines = label("Voucher", rowsOf<Voucher>());
    const auto headers = label("GeneralLedger", rowsOf<GeneralLedger>());
    const auto sampleLines = label("VoucherSample", rowsOf<VoucherSample>());
    const auto samples = label("GLSample", rowsOf<GLSample>());
    const auto descriptions = label("GLDescription", rowsOf<GLDescription>());
    const auto scanners = label("ScannerSetup", rowsOf<ScannerSetup>());
    const auto imports = label("OnlineImport", rowsOf<OnlineImport>());
    const auto backups = label("BackupRecord", rowsOf<BackupRecord>());

    Dump d;
    // An id without a label prints as a question mark and the raw number, so a reference to a row
    // the scan did not find stands out.
    auto ref = [&](oid_t oid) {
        if (oid == 0) {
            d.text += "null";
            return;
        }
        auto found = labels.find(oid);
        d.text += found != labels.end() ? found->second : "?" + std::to_string(oid);
    };
    // Keeps the stored order of the array, so the same members in another order give a different
    // dump.
    auto refs = [&](const auto& array) {
        d.text += "[";
        for (size_t i = 0; i < array.length(); i++) {
            if (i > 0) d.text += ",";
            ref(array[i].getOid());
        }
        d.text += "]";
    };
    // The pointer argument is always null and serves only to tell the lambda the record type. Each
    // record becomes one line, and an empty table adds no text.
    auto each = [&](const char* table, const std::vector<oid_t>& rows, auto* type, auto print) {
        using T = std::remove_pointer_t<decltype(type)>;
        dbCursor<T> cursor;
        for (size_t i = 0; i < rows.size(); i++) {
            const T& record = *cursor.moveTo(dbReference<T>(rows[i]));
            d.text += std::string(table) + "#" + std::to_string(i) + ":";
            print(record);
            d.text += "\n";
        }
    };

    // The comma operators guarantee that the name is appended before its value. Field order is
    // part of the format, so changing it makes new dumps differ from earlier ones.
    each("Config", config, static_cast<Config*>(nullptr), [&](const Config& r) {
        d.field("version"), d.number(int64_t(r.version));
        d.field("lastBackupDate"), d.date(r.lastBackupDate);
        d.field("everytime"), d.number(int64_t(r.everytime));
        d.field("everyday"), d.number(int64_t(r.everyday));
        d.field("lastBackup"), d.number(int64_t(r.lastBackup));
        d.field("totalBackup"), d.number(int64_t(r.totalBackup));
        d.field("password"), d.bytes(r.password);
    });
    each("ColumnWidth", widths, static_cast<ColumnWidth*>(nullptr), [&](const ColumnWidth& r) {
        d.field("type"), d.number(int64_t(r.type));
        d.field("col"), d.number(int64_t(r.col));
        d.field("width"), d.number(int64_t(r.width));
    });
    each("YearEnd", closings, static_cast<YearEnd*>(nullptr), [&](const YearEnd& r) {
        d.field("profitLost"), d.number(r.profitLost);
        d.field("yearEndValues"), refs(r.yearEndValues);
        d.field("transDate"), d.date(r.transDate);
    });
    // Both references print as labels, which ties a value to its account and closing without any
    // object id.
    each("YearEndValue", values, static_cast<YearEndValue*>(nullptr), [&](const YearEndValue& r) {
        d.field("accCat"), ref(r.accCat.getOid());
        d.field("value"), d.number(r.value);
        d.field("yearEnd"), ref(r.yearEnd.getOid());
    });
    each("AccCat", accounts, static_cast<AccCat*>(nullptr), [&](const AccCat& r) {
        d.field("type"), d.number(int64_t(r.type));
        d.field("accCode"), d.number(int64_t(r.accCode));
        d.field("chinese"), d.wide(r.chinese);
        d.field("childs"), refs(r.childs);
        d.field("searchKey"), d.bytes(r.searchKey);
    });
    each("AccValue", settings, static_cast<AccValue*>(nullptr), [&](const AccValue& r) {
        d.field("generalLedger"), d.number(int64_t(r.generalLedger));
        d.field("yearEnd"), d.date(r.yearEnd);
        d.field("beginDate"), d.date(r.beginDate);
        d.field("signature"), d.number(int64_t(r.signature));
        d.field("closeCat"), ref(r.closeCat.getOid());
        d.field("purchaseTax"), ref(r.purchaseTax.getOid());
        d.field("saleTax"), ref(r.saleTax.getOid());
        d.field("dec_len"), d.number(int64_t(r.dec_len));
        d.field("orderMethod"), d.number(int64_t(r.orderMethod));
        d.field("listCount"), d.number(int64_t(r.listCount));
        d.field("pageHeight"), d.number(int64_t(r.pageHeight));
        d.field("day"), d.number(int64_t(r.day));
        d.field("showTime"), d.number(int64_t(r.showTime));
    });
    each("Voucher", lines, static_cast<Voucher*>(nullptr), [&](const Voucher& r) {
        d.field("accCat"), ref(r.accCat.getOid());
        d.field("description"), d.wide(r.description);
        d.field("value"), d.number(r.value);
        d.field("generalLedger"), ref(r.generalLedger.getOid());
    });
    // The label number is the row position from zero, whereas id is the voucher number, so the two
    // normally differ.
    each("GeneralLedger", headers, static_cast<GeneralLedger*>(nullptr), [&](const GeneralLedger& r) {
        d.field("id"), d.number(int64_t(r.id));
        d.field("remark"), d.wide(r.remark);
        d.field("vouchers"), refs(r.vouchers);
        d.field("type"), d.number(int64_t(r.type));
        d.field("transDate"), d.date(r.transDate);
    });
    // Neither writer above fills this table or the four after it, so they appear only if something
    // else has added rows.
    each("VoucherSample", sampleLines, static_cast<VoucherSample*>(nullptr), [&](const VoucherSample& r) {
        d.field("accCat"), ref(r.accCat.getOid());
        d.field("description"), d.wide(r.description);
        d.field("value"), d.number(r.value);
        d.field("glSample"), ref(r.glSample.getOid());
    });
    each("GLSample", samples, static_cast<GLSample*>(nullptr), [&](const GLSample& r) {
        d.field("remark"), d.wide(r.remark);
        d.field("voucherSamples"), refs(r.voucherSamples);
        d.field("name"), d.wide(r.name);
    });
    each("GLDescription", descriptions, static_cast<GLDescription*>(nullptr), [&](const GLDescription& r) {
        d.field("position"), d.number(int64_t(r.position));
        d.field("description"), d.wide(r.description);
    });
    each("ScannerSetup", scanners, static_cast<ScannerSetup*>(nullptr), [&](const ScannerSetup& r) {
        d.field("scanner"), d.bytes(r.scanner);
        d.field("used"), d.number(int64_t(r.used));
    });
    each("OnlineImport", imports, static_cast<OnlineImport*>(nullptr), [&](const OnlineImport& r) {
        d.field("domain"), d.bytes(r.domain);
        d.field("ip"), d.bytes(r.ip);
        d.field("port"), d.number(int64_t(r.port));
        d.field("id"), d.bytes(r.id);
        d.field("password"), d.bytes(r.password);
        d.field("accCatAsset"), ref(r.accCatAsset.getOid());
        d.field("accCatIncome"), ref(r.accCatIncome.getOid());
    });
    // Flags are printed as numbers, true as 1.
    each("BackupRecord", backups, static_cast<BackupRecord*>(nullptr), [&](const BackupRecord& r) {
        d.field("lastBackupDate"), d.date(r.lastBackupDate);
        d.field("everytime"), d.number(int64_t(r.everytime));
        d.field("everyday"), d.number(int64_t(r.everyday));
        d.field("lastBackup"), d.number(int64_t(r.lastBackup));
        d.field("totalBackup"), d.number(int64_t(r.totalBackup));
        d.field("path"), d.bytes(r.path);
        d.field("path2"), d.bytes(r.path2);
        d.field("backupPath"), d.number(int64_t(r.backupPath));
        d.field("backupPath2"), d.number(int64_t(r.backupPath2));
        d.field("everyhour"), d.number(int64_t(r.everyhour));
        d.field("hour"), d.number(int64_t(r.hour));
        d.field("isEveryTime"), d.number(int64_t(r.isEveryTime));
    });
    return d.text;
}

}  // namespace bookgen
