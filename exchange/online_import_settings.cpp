// The sales-import settings record, its account lists and its protected password.
#include "online_import_settings.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <charconv>
#include <string>

#include "codepage.h"
#include "orvex.h"
#include "secret_store.h"

using namespace orvex;

namespace {

// Texts of the record may be null pointers; those become an empty QString instead of reaching the
// converter.
QString fromBig5(const char* text) {
    return text ? QString::fromStdU16String(codepage::big5ToUnicode(text)) : QString();
}

}  // namespace

OnlineImportSettings::OnlineImportSettings(dbDatabase& db, const SecretStore& secrets, Resolver resolve)
    : db_(db), secrets_(secrets), resolve_(std::move(resolve)) {}

QString OnlineImportSettings::upperAscii(const QString& text) {
    QString out = text;
    // Works on the copy in UTF-16 units, so 'b' (98) becomes 98 - 97 + 65 = 66, 'B'.
    for (QChar& c : out)
        if (c.unicode() >= 'a' && c.unicode() <= 'z') c = QChar(c.unicode() - 'a' + 'A');
    return out;
}

// An entry is the account code, a blank and the name. The position of an entry is what the
// dialog's values carry, and leafAt() turns it back into an account by running the same query, so
// the two queries must stay alike.
QStringList OnlineImportSettings::leafEntries(int type) {
    QStringList entries;
    dbCursor<AccCat> c;
    dbQuery q;
    q = "type=", type, " and length(childs)=0";
    if (c.selectByQuery(q) > 0) {
        do {
            const QString name = c->chinese ? QString::fromUtf16(c->chinese) : QString();
            // The name as 8-bit text and back, as the list has always shown it.
            entries << QString::number(c->accCode) + " " + QString::fromStdU16String(codepage::big5ToUnicode(
                                                              codepage::unicodeToBig5(name.toStdU16String())));
        } while (c.next() != nullptr);
    }
    return entries;
}

dbReference<AccCat> OnlineImportSettings::leafAt(int type, int index) {
    dbCursor<AccCat> c;
    dbQuery q;
    q = "type=", type, " and length(childs)=0";
    const int count = c.selectByQuery(q);
    // An index of -1, or one past the end, gives a null reference, which store() then writes as no
    // account.
    if (count == 0 || index < 0 || index >= count) return {};
    // The cursor already stands on the first match after the query: index 2 takes two steps.
    for (int i = 0; i < index; i++) c.next();
    return c.currentRef();
}

std::optional<QString> OnlineImportSettings::resolve(const QString& domain) const {
    const QString name = domain.trimmed();
    if (name.isEmpty() || !resolve_) return std::nullopt;
    return resolve_(name);
}

OnlineImportValues OnlineImportSettings::load() {
    OnlineImportValues v;
    dbReference<AccCat> asset, income;
    {
        dbCursor<OnlineImport> o;
        // Without a record the struct's defaults stay, and both account references stay null.
        if (o.selectAll() > 0) {
            asset = o->accCatAsset;
            income = o->accCatIncome;
            v.domain = fromBig5(o->domain);
            v.ip = fromBig5(o->ip);
            v.port = QString::number(o->port);
            v.id = fromBig5(o->id);
            const char* stored = o->password ? o->password : "";
            // A protected value is read as Latin-1; any other is decoded as Big5 like the other
            // texts before it goes to reveal().
            const QString text = SecretStore::isProtected(QString::fromLatin1(stored))
                                     ? QString::fromLatin1(stored)
                                     : fromBig5(stored);
            // A value that does not open shows empty.
            v.password = secrets_.reveal(text).value_or(QString());
        }
    }
    // A resolved address replaces the stored one in the returned values only; the record keeps its
    // own until store() runs.
    if (const auto address = resolve(v.domain)) v.ip = *address;
    assets_ = leafEntries(1);
    incomes_ = leafEntries(4);
    // Gives -1 for an empty list, and 0, the first entry, when the reference is null or its
    // account is no longer among the leaves. Each leafAt() call runs the query again.
    const auto indexOf = [](int type, dbReference<AccCat> ref, const QStringList& entries) {
        if (entries.isEmpty()) return -1;
        if (!ref.isNull())
            for (int i = 0; i < entries.size(); i++)
                if (leafAt(type, i) == ref) return i;
        return 0;
    };
    v.asset = indexOf(1, asset, assets_);
    v.income = indexOf(4, income, incomes_);
    return v;
}

// Everything that can be refused or fail to convert comes before the old record is touched, so a
// bad port or a failed protection leaves the books as they were.
std::optional<OnlineImportRefusal> OnlineImportSettings::store(const OnlineImportValues& values) {
    const std::string portText = values.port.trimmed().toStdString();
    int32_t port = 0;
    const auto r = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // The whole text must be the number: "80a" stops at the 'a', "70000" reads but is out of
    // range, and an empty text is an error of from_chars.
    if (r.ec != std::errc() || r.ptr != portText.data() + portText.size() || port < 1 || port > 65535)
        return OnlineImportRefusal{"PORT", QString::fromUtf8("Port 值必須是 1 到 65535."), "port"};

    std::string protectedPassword;
    // An empty password is stored as an empty text and never sealed.
    if (!values.password.isEmpty()) {
        QString error;
        const auto sealed = secrets_.protect(values.password, &error);
        if (!sealed) throw std::runtime_error(error.toStdString());
        protectedPassword = sealed->toStdString();
    }
    // The record below holds bare pointers into these strings, so they must live until
    // insertRecord() has returned.
    const std::string domain = codepage::unicodeToBig5(values.domain.toStdU16String());
    const std::string ip = codepage::unicodeToBig5(values.ip.toStdU16String());
    const std::string id = codepage::unicodeToBig5(values.id.toStdU16String());

    try {
        {
            dbCursor<OnlineImport> old(dbCursorWritable);
            old.selectAll();
            old.removeSelected();
        }
        OnlineImport record;
        record.domain = const_cast<char*>(domain.c_str());
        record.ip = const_cast<char*>(ip.c_str());
        record.port = port;
        record.id = const_cast<char*>(id.c_str());
        record.password = const_cast<char*>(protectedPassword.c_str());
        // The index is looked up afresh, so it means the chosen account only while the leaf
        // accounts are those load() listed.
        record.accCatAsset = leafAt(1, values.asset);
        record.accCatIncome = leafAt(4, values.income);
        insertRecord(record);
        // Removal and insertion are committed together; a failure between them rolls back to the
        // old record.
        db_.commit();
    } catch (...) {
        db_.rollback();
        throw;
    }
    return std::nullopt;
}

std::optional<QString> resolveIPv4(const QString& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Asking for one socket type keeps getaddrinfo from listing the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const QByteArray name = host.trimmed().toUtf8();
    if (name.isEmpty() || ::getaddrinfo(name.constData(), nullptr, &hints, &found) != 0 || !found)
        return std::nullopt;
    std::optional<QString> address;
    for (addrinfo* a = found; a; a = a->ai_next) {
        if (a->ai_family != AF_INET) continue;
        // Room for the longest dotted quad, 15 characters, and its final null.
        char text[INET_ADDRSTRLEN];
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) {
            address = QString::fromLatin1(text);
            // Leaves the loop, not the function, so that the address list is still freed.
            break;
        }
    }
    ::freeaddrinfo(found);
    return address;
}
