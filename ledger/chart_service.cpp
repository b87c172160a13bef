// The chart of accounts' rules over the records of the books (see chart_service.h).
#include "chart_service.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "amount.h"
#include "convert_error.h"

using namespace orvex;

namespace {

const char16_t* wide(const QString& s) {
    return reinterpret_cast<const char16_t*>(s.utf16());
}

QString qstr(const char16_t* s) {
    return s != nullptr ? QString::fromUtf16(s) : QString();
}

QString num(int64_t n) {
    return QString::number(n);
}

// A select by query whose failure is raised, never taken for an empty result.
template <class Cursor>
int selectChecked(Cursor& cursor, dbQuery& query) {
    const int n = cursor.selectByQuery(query);
    if (cursor.selectError()) throw *cursor.selectError();
    return n;
}

Notice notice(const char* key, const QString& tail = {}) {
    return Notice{QString::fromLatin1(key), tail};
}

Notice missing(int32_t code) {
    return notice("5", num(code) + "'不存在.");
}

bool isRootCode(int32_t code) {
    return code >= 1000 && code <= 8000 && code % 1000 == 0;
}

// The account of a code (the first one when the books hold it twice).
std::optional<dbReference<AccCat>> findAccount(int32_t code) {
    dbCursor<AccCat> c;
    dbQuery q;
    q = "accCode=", code;
    if (selectChecked(c, q) == 0) return std::nullopt;
    return c.currentRef();
}

int32_t codeOf(const dbReference<AccCat>& ref) {
    dbCursor<AccCat> c;
    return c.moveTo(ref)->accCode;
}

// Index of the reference in a childs array, or -1.
int indexIn(const dbArray<dbReference<AccCat>>& childs, const dbReference<AccCat>& ref) {
    for (size_t i = 0; i < childs.length(); i++)
        if (childs[i] == ref) return static_cast<int>(i);
    return -1;
}

// The position before the first element whose account has a greater code (the length when none has).
int placeFor(const dbArray<dbReference<AccCat>>& childs, int32_t code) {
    for (size_t i = 0; i < childs.length(); i++)
        if (codeOf(childs[i]) > code) return static_cast<int>(i);
    return static_cast<int>(childs.length());
}

// The whole chart read once: every account by its oid.
struct Node {
    int32_t code = 0;
    int8_t type = 0;
    QString name;
    std::vector<oid_t> childs;
};

struct Snapshot {
    std::unordered_map<oid_t, Node> nodes;
    std::vector<oid_t> order;  // table order, for "the first account of a code"

    Snapshot() {
        dbCursor<AccCat> c;
        if (c.selectAll() == 0) return;
        do {
            Node n;
            n.code = c->accCode;
            n.type = c->type;
            n.name = qstr(c->chinese);
            for (size_t i = 0; i < c->childs.length(); i++) n.childs.push_back(c->childs[i].getOid());
            nodes.emplace(c.getOid(), std::move(n));
            order.push_back(c.getOid());
        } while (c.next() != nullptr);
    }

    oid_t find(int32_t code) const {
        for (oid_t oid : order)
            if (nodes.at(oid).code == code) return oid;
        return 0;
    }

    // The tree under root in pre-order with levels; a child that is missing or already seen is left out.
    std::vector<ChartEntry> tree(oid_t root) const {
        std::vector<ChartEntry> out;
        std::unordered_set<oid_t> seen;
        std::vector<std::pair<oid_t, int>> stack{{root, 0}};
        while (!stack.empty()) {
            const auto [oid, level] = stack.back();
            stack.pop_back();
            const auto it = nodes.find(oid);
            if (it == nodes.end() || !seen.insert(oid).second) continue;
            out.push_back(ChartEntry{level, it->second.code, it->second.name});
            const auto& kids = it->second.childs;
            for (auto k = kids.rbegin(); k != kids.rend(); ++k) stack.emplace_back(*k, level + 1);
        }
        return out;
    }
};

// Stores the lines [begin, end) of a read chart (pre-order, parent indices into the same vector), children
// before their parents so that each record is written once, whole. Returns the references by line index.
std::vector<dbReference<AccCat>> storeLines(const std::vector<charttext::Line>& lines, size_t begin,
                                            size_t end) {
    std::vector<dbReference<AccCat>> refs(lines.size());
    std::vector<std::vector<dbReference<AccCat>>> kids(lines.size());
    for (size_t i = end; i-- > begin;) {
        const charttext::Line& line = lines[i];
        AccCat rec;
        rec.type = static_cast<int8_t>(charttext::categoryOfCode(line.code));
        rec.accCode = line.code;
        rec.chinese = const_cast<char16_t*>(line.name.c_str());
        rec.searchKey = const_cast<char*>("");
        for (auto k = kids[i].rbegin(); k != kids[i].rend(); ++k) rec.childs.append(*k);
        refs[i] = storeRecord(rec);
        if (line.parent >= 0 && static_cast<size_t>(line.parent) >= begin)
            kids[static_cast<size_t>(line.parent)].push_back(refs[i]);
    }
    return refs;
}

// The platform's general real-to-text conversion: at most 15 significant digits, no grouping.
QString generalText(double v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
    return QString::fromLatin1(buf, static_cast<qsizetype>(r.ptr - buf));
}

// Whether a line of amount v stops the decimals from going down to `chosen`.
bool needsMoreDecimals(double v, int chosen) {
    const double c = std::trunc((v - std::floor(v) + 0.0001) * 100);
    if (c == 0) return false;
    if (chosen == 0 && c > 0) return true;
    if (chosen == 1) {
        const double d = std::trunc(v * 100 - std::floor(v * 10) * 10);
        if (d != 0) return true;
    }
    return false;
}

}  // namespace

int32_t parseInteger(const QString& text) {
    const std::string s = text.toStdString();
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') i++;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    int64_t value = 0;
    const size_t digits = i;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; i++) {
        value = value * 10 + (s[i] - '0');
        if (value > int64_t(INT32_MAX) + 1) break;
    }
    if (i == digits || i != s.size() || (negative ? -value < INT32_MIN : value > INT32_MAX))
        throw EConvertError("'" + s + "' is not a valid integer value");
    return static_cast<int32_t>(negative ? -value : value);
}

QString ChartService::defaultText(const QString& key) {
    static const std::unordered_map<std::string, const char*> texts = {
        {"1", "請先選擇母帳戶."},
        {"2", "帳戶"},
        {"3", "還有供應商使用這帳戶, 不能在此加入子帳戶."},
        {"4", "還有客戶使用這帳戶, 不能在此加入子帳戶."},
        {"5", "帳戶編號'"},
        {"6", "找不到帳戶編號:"},
        {"7", "請先選擇帳戶."},
        {"8", "請先刪除'"},
        {"9", "刪除帳戶'"},
        {"10", "不能刪除主帳戶."},
        {"11", "主帳戶最少要有一個子帳戶."},
        {"12", "還有傳票 (編號:"},
        {"13", "還有傳票範本'"},
        {"14", "還有結帳使用這帳戶, 不能刪除."},
        {"15", "還有供應商使用這帳戶, 不能刪除."},
        {"16", "還有客戶使用這帳戶, 不能刪除."},
        {"17", "還有貨品使用這帳戶, 不能刪除."},
        {"18", "不能更改主帳戶."},
        {"19", "帳戶編號 '"},
        {"20", "不可以轉移有子帳戶的帳戶."},
        {"21", "沒有可轉移的帳戶."},
        {"22", "沒有可轉移的傳票."},
        {"23", "己成功轉移"},
        {"24", "開始值"},
        {"25", "0"},
        {"26", ""},
        {"27", ""},
        {"28", "0"},
        {"29", "第一層        第二層        第三層      第四層"},
        {"30", "傳票編號'"},
        {"31", "已有傳票, 無法匯入"},
        {"32", "科目表檔案格式錯誤, 行數: "},
        {"33", "已有傳票範本或結帳資料, 無法匯入"},
        {"34", "還有線上匯入設定使用這帳戶, 不能刪除."},
    };
    const auto it = texts.find(key.toStdString());
    return it != texts.end() ? QString::fromUtf8(it->second) : QString();
}

const std::array<const char16_t*, 8>& ChartService::categoryNames() {
    static const std::array<const char16_t*, 8> names = {u"資產", u"負債", u"股本",     u"收入",
                                                         u"成本", u"支出", u"其他收入", u"其他支出"};
    return names;
}

std::vector<ChartEntry> ChartService::categoryTree(int category) const {
    const Snapshot s;
    const oid_t root = s.find(category * 1000);
    return root != 0 ? s.tree(root) : std::vector<ChartEntry>{};
}

std::array<std::vector<ChartEntry>, 8> ChartService::allTrees() const {
    const Snapshot s;
    std::array<std::vector<ChartEntry>, 8> trees;
    for (int i = 0; i < 8; i++)
        if (const oid_t root = s.find((i + 1) * 1000)) trees[static_cast<size_t>(i)] = s.tree(root);
    return trees;
}

int32_t ChartService::proposeCode(int32_t parentCode, std::optional<int32_t> lastChildCode) {
    const int32_t step = parentCode % 1000 == 0 ? 100 : parentCode % 100 == 0 ? 10 : 1;
    return lastChildCode.value_or(parentCode) + step;
}

std::optional<Notice> ChartService::checkParentTakesChildren(int32_t parentCode) const {
    const auto parent = findAccount(parentCode);
    if (!parent) return std::nullopt;  // the add itself reports the missing parent
    dbCursor<Voucher> v;
    dbQuery q;
    q = "accCat=", *parent, " limit 1";
    if (selectChecked(v, q) > 0) return notice("2", num(parentCode) + "已有一些傳票, 不能在此加入子帳戶.");
    return std::nullopt;
}

ChartService::Placed ChartService::addAccount(int category, int32_t parentCode, const QString& codeText,
                                              int32_t code, const QString& name,
                                              const std::string& searchKey) {
    if (findAccount(code)) return {notice("5", codeText + "'已存在.")};
    dbCursor<AccCat> parent(dbCursorWritable);
    dbQuery q;
    q = "accCode=", parentCode;
    if (selectChecked(parent, q) == 0) return {notice("6", num(parentCode))};
    AccCat rec;
    rec.type = static_cast<int8_t>(category);
    rec.accCode = code;
    rec.chinese = const_cast<char16_t*>(wide(name));
    rec.searchKey = const_cast<char*>(searchKey.c_str());
    const int position = placeFor(parent->childs, code);
    const dbReference<AccCat> ref = storeRecord(rec);
    parent->childs.insertAt(ref, static_cast<size_t>(position));
    parent.update();
    db_.commit();
    return {std::nullopt, position};
}

ChartService::AccountText ChartService::accountText(int32_t code) const {
    dbCursor<AccCat> c;
    dbQuery q;
    q = "accCode=", code;
    if (selectChecked(c, q) == 0) return {missing(code), {}, {}};
    return {std::nullopt, qstr(c->chinese),
            c->searchKey != nullptr ? std::string(c->searchKey) : std::string()};
}

ChartService::Placed ChartService::editAccount(int32_t code, int32_t parentCode, const QString& codeText,
                                               int32_t newCode, const QString& name,
                                               const std::string& searchKey) {
    dbCursor<AccCat> acc(dbCursorWritable);
    dbQuery q;
    q = "accCode=", code;
    if (selectChecked(acc, q) == 0) return {missing(code)};
    if (newCode != code && findAccount(newCode)) return {notice("19", codeText + "' 已存在.")};
    dbCursor<AccCat> parent(dbCursorWritable);
    dbQuery pq;
    pq = "accCode=", parentCode;
    if (selectChecked(parent, pq) == 0) return {missing(parentCode)};
    const dbReference<AccCat> ref = acc.currentRef();
    const int index = indexIn(parent->childs, ref);
    if (index < 0) return {missing(code)};
    acc->accCode = newCode;
    acc->chinese = const_cast<char16_t*>(wide(name));
    acc->searchKey = const_cast<char*>(searchKey.c_str());
    acc.update();
    parent->childs.remove(static_cast<size_t>(index));
    const int position = placeFor(parent->childs, newCode);
    parent->childs.insertAt(ref, static_cast<size_t>(position));
    parent.update();
    db_.commit();
    return {std::nullopt, position};
}

ChartService::Deleted ChartService::deleteAccount(int32_t code, int32_t parentCode) {
    if (parentCode == 0) return {notice("10")};
    dbCursor<AccCat> parent(dbCursorWritable);
    dbQuery pq;
    pq = "accCode=", parentCode;
    if (selectChecked(parent, pq) == 0) return {missing(parentCode)};
    if (isRootCode(parentCode) && parent->childs.length() == 1) return {notice("11")};
    for (size_t i = 0; i < parent->childs.length(); i++) {
        const dbReference<AccCat> ref = parent->childs[i];
        if (codeOf(ref) != code) continue;
        {
            dbCursor<Voucher> v;
            dbQuery q;
            q = "accCat=", ref, " limit 1";
            if (selectChecked(v, q) > 0) {
                dbCursor<GeneralLedger> g;
                return {notice("12", num(g.moveTo(v->generalLedger)->id) + ") 使用這帳戶, 不能刪除.")};
            }
        }
        {
            dbCursor<VoucherSample> s;
            dbQuery q;
            q = "accCat=", ref, " limit 1";
            if (selectChecked(s, q) > 0) {
                dbCursor<GLSample> g;
                return {notice("13", qstr(g.moveTo(s->glSample)->name) + "' 使用這帳戶, 不能刪除.")};
            }
        }
        {
            dbCursor<YearEndValue> y;
            dbQuery q;
            q = "accCat=", ref, " limit 1";
            if (selectChecked(y, q) > 0) return {notice("14")};
        }
        {
            dbCursor<OnlineImport> o;
            dbQuery q;
            q = "accCatAsset=", ref, " or accCatIncome=", ref;
            if (selectChecked(o, q) > 0) return {notice("34")};
        }
        parent->childs.remove(i);
        parent.update();
        dbCursor<AccCat> acc(dbCursorWritable);
        acc.moveTo(ref);
        acc.removeCurrent();
        db_.commit();
        return {};
    }
    return {std::nullopt, true};
}

ChartService::MoveCheck ChartService::prepareMove(int32_t code) const {
    MoveCheck out;
    const auto acc = findAccount(code);
    if (!acc) return {missing(code), {}};
    {
        dbCursor<AccCat> c;
        dbQuery q;
        q = "accCode!=", code, " and length(childs)=0 order by accCode";
        if (selectChecked(c, q) == 0) return {notice("21"), {}};
        do {
            out.plan.candidates.push_back(LeafAccount{c->accCode, qstr(c->chinese), c.currentRef()});
        } while (c.next() != nullptr);
    }
    out.plan.closing = latestClosing();
    dbCursor<Voucher> v;
    dbQuery q;
    const dbReference<AccCat> ref = *acc;
    if (out.plan.closing) {
        q = out.plan.closing->fieldAfter("generalLedger.transDate"), " and accCat=", ref;
    } else {
        q = "accCat=", ref;
    }
    out.plan.lineCount = selectChecked(v, q);
    if (out.plan.lineCount == 0) return {notice("22"), std::move(out.plan)};
    return out;
}

Notice ChartService::moveLines(int32_t code, const LeafAccount& target) {
    const auto acc = findAccount(code);
    if (!acc) return missing(code);
    const std::optional<orvexTDateTime> closing = latestClosing();
    const dbReference<AccCat> ref = *acc;
    dbCursor<Voucher> v(dbCursorWritable);
    dbQuery q;
    if (closing) {
        q = closing->fieldAfter("generalLedger.transDate"), " and accCat=", ref;
    } else {
        q = "accCat=", ref;
    }
    const int count = selectChecked(v, q);
    if (count > 0) {
        do {
            v->accCat = target.ref;
            v.update();
        } while (v.next() != nullptr);
    }
    db_.commit();
    return notice("23", num(count) + "個傳票.");
}

bool ChartService::canDrop(const std::vector<int32_t>& draggedPath, const std::vector<int32_t>& targetPath) {
    if (draggedPath.size() < 2 || targetPath.size() < 2) return false;
    const int32_t dragged = draggedPath.back();
    return std::find(targetPath.begin(), targetPath.end(), dragged) == targetPath.end();
}

std::optional<Notice> ChartService::drop(int32_t draggedCode, int32_t draggedParentCode, int32_t targetCode,
                                         int32_t targetParentCode) {
    const auto dragged = findAccount(draggedCode);
    if (!dragged) return missing(draggedCode);
    const auto target = findAccount(targetCode);
    if (!target) return missing(targetCode);
    dbCursor<AccCat> from(dbCursorWritable);
    dbQuery fq;
    fq = "accCode=", draggedParentCode;
    if (selectChecked(from, fq) == 0) return missing(draggedParentCode);
    dbCursor<AccCat> to(dbCursorWritable);
    dbQuery tq;
    tq = "accCode=", targetParentCode;
    if (selectChecked(to, tq) == 0) return missing(targetParentCode);
    const int draggedIndex = indexIn(from->childs, *dragged);
    if (draggedIndex < 0) return missing(draggedCode);
    if (indexIn(to->childs, *target) < 0) return missing(targetCode);
    // The new parent must not lie below the dragged account, or the chart would hang in a loop.
    {
        const Snapshot s;
        for (const ChartEntry& e : s.tree(dragged->getOid()))
            if (e.code == targetParentCode) return missing(targetCode);
    }
    if (from.getOid() == to.getOid()) {
        from->childs.remove(static_cast<size_t>(draggedIndex));
        from->childs.insertAt(*dragged, static_cast<size_t>(indexIn(from->childs, *target)));
        from.update();
    } else {
        from->childs.remove(static_cast<size_t>(draggedIndex));
        from.update();
        to->childs.insertAt(*dragged, static_cast<size_t>(indexIn(to->childs, *target)));
        to.update();
    }
    db_.commit();
    return std::nullopt;
}

int ChartService::ensureRootAccounts() {
    const charttext::ReadResult chart = charttext::readChart(charttext::defaultChartBig5());
    int stored = 0;
    for (int category = 1; category <= 8; category++) {
        if (findAccount(category * 1000)) continue;
        for (size_t i = 0; i < chart.lines.size(); i++) {
            if (chart.lines[i].parent != -1 || chart.lines[i].code != category * 1000) continue;
            size_t end = i + 1;
            while (end < chart.lines.size() && chart.lines[end].parent != -1) end++;
            storeLines(chart.lines, i, end);
            stored += static_cast<int>(end - i);
        }
    }
    return stored;
}

std::string ChartService::exportText() const {
    std::vector<std::vector<charttext::Line>> blocks;
    for (const auto& tree : allTrees()) {
        std::vector<charttext::Line> block;
        for (const ChartEntry& e : tree) {
            charttext::Line line;
            line.level = e.level;
            line.code = e.code;
            line.name = std::u16string(wide(e.name), static_cast<size_t>(e.name.size()));
            block.push_back(std::move(line));
        }
        blocks.push_back(std::move(block));
    }
    return charttext::writeChart(blocks);
}

std::optional<Notice> ChartService::importText(std::string_view bytes) {
    const charttext::ReadResult chart = charttext::readChart(bytes);
    if (!chart.ok) return notice("32", num(chart.errorLine));
    {
        dbCursor<Voucher> v;
        if (v.selectAll() > 0) return notice("31");
        dbCursor<VoucherSample> s;
        dbCursor<YearEndValue> y;
        if (s.selectAll() > 0 || y.selectAll() > 0) return notice("33");
    }
    // The codes the settings records name, to point them at the new accounts afterwards.
    const Snapshot old;
    auto oldCode = [&](const dbReference<AccCat>& ref) -> std::optional<int32_t> {
        const auto it = old.nodes.find(ref.getOid());
        if (ref.isNull() || it == old.nodes.end()) return std::nullopt;
        return it->second.code;
    };
    try {
        {
            dbCursor<AccCat> all(dbCursorWritable);
            if (all.selectAll() > 0) all.removeAllSelected();
        }
        if (afterChartRemoved) afterChartRemoved();
        const std::vector<dbReference<AccCat>> refs = storeLines(chart.lines, 0, chart.lines.size());
        std::unordered_map<int32_t, dbReference<AccCat>> byCode;
        for (size_t i = 0; i < chart.lines.size(); i++) byCode.emplace(chart.lines[i].code, refs[i]);
        auto remap = [&](dbReference<AccCat>& ref) {
            const auto code = oldCode(ref);
            const auto it = code ? byCode.find(*code) : byCode.end();
            ref = it != byCode.end() ? it->second : dbReference<AccCat>();
        };
        {
            dbCursor<AccValue> a(dbCursorWritable);
            if (a.selectAll() > 0) {
                do {
                    remap(a->purchaseTax);
                    remap(a->saleTax);
                    remap(a->closeCat);
                    a.update();
                } while (a.next() != nullptr);
            }
        }
        {
            dbCursor<OnlineImport> o(dbCursorWritable);
            if (o.selectAll() > 0) {
                do {
                    remap(o->accCatAsset);
                    remap(o->accCatIncome);
                    o.update();
                } while (o.next() != nullptr);
            }
        }
    } catch (...) {
        db_.rollback();
        throw;
    }
    return std::nullopt;
}

std::vector<QString> ChartService::printRows() const {
    std::vector<QString> rows;
    for (const auto& tree : allTrees())
        for (const ChartEntry& e : tree)
            rows.push_back(QString(e.level * 12, QLatin1Char(' ')) + "--- " + num(e.code) + " " + e.name);
    return rows;
}

std::vector<LeafAccount> ChartService::leafAccounts(int category) {
    std::vector<LeafAccount> out;
    dbCursor<AccCat> c;
    dbQuery q;
    int32_t n = category;
    q = "type=", n, " and length(childs)=0 order by accCode";
    if (selectChecked(c, q) == 0) return out;
    do {
        out.push_back(LeafAccount{c->accCode, qstr(c->chinese), c.currentRef()});
    } while (c.next() != nullptr);
    return out;
}

std::optional<LeafAccount> ChartService::leafByCode(int32_t code) {
    dbCursor<AccCat> c;
    dbQuery q;
    q = "accCode=", code, " and length(childs)=0";
    if (selectChecked(c, q) == 0) return std::nullopt;
    return LeafAccount{c->accCode, qstr(c->chinese), c.currentRef()};
}

int ChartService::typedAccount(const std::vector<LeafAccount>& leaves, const QString& typed) {
    const QString text = typed.trimmed();
    if (text.isEmpty()) return -1;
    const bool digits = std::all_of(text.begin(), text.end(), [](QChar c) { return c >= '0' && c <= '9'; });
    for (size_t i = 0; i < leaves.size(); i++) {
        // Case-insensitive through Unicode's case folding, which does not depend on the locale.
        const bool match = digits ? QString::number(leaves[i].code).startsWith(text)
                                  : leaves[i].name.contains(text, Qt::CaseInsensitive);
        if (match) return static_cast<int>(i);
    }
    return -1;
}

std::optional<orvexTDateTime> ChartService::latestClosing() {
    dbCursor<YearEnd> y;
    dbQuery q;
    q = "order by ", orvexTDateTime::descending("transDate");
    if (selectChecked(y, q) == 0) return std::nullopt;
    return y->transDate;
}

bool ChartService::hasVouchers() {
    dbCursor<GeneralLedger> g;
    return g.selectAll() > 0;
}

std::optional<SettingsPage> ChartService::readSettings() const {
    dbCursor<AccValue> a;
    if (a.selectAll() == 0) return std::nullopt;
    SettingsPage p;
    p.beginDate = a->beginDate;
    p.generalLedger = num(a->generalLedger);
    p.showTime = a->showTime;
    p.decLen = a->dec_len;
    p.orderMethod = a->orderMethod;
    p.listCount = num(a->listCount);
    p.day = num(a->day);
    p.signature = a->signature;
    p.pageHeight = num(a->pageHeight);
    p.purchaseTax = a->purchaseTax;
    p.saleTax = a->saleTax;
    return p;
}

SettingsWrite ChartService::writeSettings(const SettingsPage& page) {
    dbCursor<AccValue> a(dbCursorWritable);
    if (a.selectAll() == 0) return {};
    int32_t generalLedger, pageHeight, day, listCount;
    try {
        generalLedger = parseInteger(page.generalLedger);
        pageHeight = parseInteger(page.pageHeight);
        day = parseInteger(page.day);
        listCount = parseInteger(page.listCount);
    } catch (const EConvertError& e) {
        return {Notice{{}, QString::fromStdString(e.what())}, true};
    }
    if (page.decLen < a->dec_len) {
        dbCursor<Voucher> v;
        if (v.selectAll() > 0) {
            do {
                const double value = v->value;
                if (!needsMoreDecimals(value, page.decLen)) continue;
                dbCursor<GeneralLedger> g;
                const int32_t id = g.moveTo(v->generalLedger)->id;
                return {notice("30", num(id) + "' 有金額 '" + generalText(value) +
                                         "' 資料, 不能更改金額小數位為 '" + num(page.decLen) + "'"),
                        true};
            } while (v.next() != nullptr);
        }
    }
    orvexTDateTime begin = page.beginDate;
    begin.setTime("00:00");
    a->beginDate = begin;
    a->generalLedger = generalLedger;
    a->signature = page.signature;
    a->showTime = page.showTime;
    a->pageHeight = static_cast<int16_t>(static_cast<uint16_t>(pageHeight & 0xFFFF));
    a->day = day;
    a->purchaseTax = page.purchaseTax;
    a->saleTax = page.saleTax;
    a->dec_len = static_cast<int8_t>(page.decLen);
    a->orderMethod = static_cast<int8_t>(page.orderMethod);
    a->listCount = listCount;
    DecimalPlaces = page.decLen;
    a.update();
    db_.commit();
    return {};
}
