// The rules of the sales-import settings without a window: the single OnlineImport record read and replaced,
// the leaf account lists of the asset and income choices, the host-name resolution, and the password kept
// through the secret store (never in the clear in the books).
//
// Works in the calling thread's transaction of the books; store commits. GUI thread only.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "records.h"

class SecretStore;

// What the dialog shows.
struct OnlineImportValues {
    QString domain;
    QString ip = QStringLiteral("127.0.0.1");
    QString port = QStringLiteral("8000");
    QString id;
    QString password;
    int asset = -1;   // index into the asset entries; -1 none
    int income = -1;  // index into the income entries; -1 none
};

// A refusal at close: message key, default text, and the control to focus.
struct OnlineImportRefusal {
    QString key;
    QString text;
    QString focus;
};

class OnlineImportSettings {
  public:
    // The first IPv4 address of a host name as a dotted quad, or nothing.
    using Resolver = std::function<std::optional<QString>(const QString& host)>;

    OnlineImportSettings(orvex::dbDatabase& db, const SecretStore& secrets, Resolver resolve);

    // Reads the record (defaults without one), fills the account lists and resolves a stored domain.
    OnlineImportValues load();
    const QStringList& assetEntries() const { return assets_; }
    const QStringList& incomeEntries() const { return incomes_; }

    // The address of a domain when it resolves; an empty (trimmed) domain or an unresolved one gives nothing.
    std::optional<QString> resolve(const QString& domain) const;

    // Replaces the record with the values and commits; a port outside 1..65535 is refused and stores nothing.
    std::optional<OnlineImportRefusal> store(const OnlineImportValues& values);

    // ASCII upper case, the rule of the upper-case edits; every other character unchanged.
    static QString upperAscii(const QString& text);

  private:
    static QStringList leafEntries(int type);
    static orvex::dbReference<AccCat> leafAt(int type, int index);

    orvex::dbDatabase& db_;
    const SecretStore& secrets_;
    Resolver resolve_;
    QStringList assets_;
    QStringList incomes_;
};

// getaddrinfo with AF_INET: the first address of the host, or nothing.
std::optional<QString> resolveIPv4(const QString& host);
