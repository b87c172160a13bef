// The secret store: protects passwords kept in per-user files.
//
// A secret is sealed with libsodium's secretbox (XSalsa20-Poly1305) under a 32-byte key kept in its own file,
// "$XDG_CONFIG_HOME/vorlix/secret.key" (mode 0600 in a 0700 folder). The stored text is "sb1$" followed by
// the base64 of the 24-byte nonce and the box. A value without the "sb1$" marker is a legacy clear value:
// reveal() returns it as it stands, and it is stored protected at the next write (writeSecretSetting, and
// readSecretSetting, which does that write at once). A marked value that does not open under the key (changed
// bytes, another key file, no key file) counts as unset.
//
// The key file is made on first protect(): 32 random bytes written to a temporary file, synced, then
// link()ed to its name, so that of two processes making it at once one wins and both use the winner's key.
// An existing key file is never replaced, also when it cannot be read or has the wrong size: that would
// orphan every secret sealed with it; protect() then fails instead. A key file that is a symbolic link, not a
// plain file, another user's, or readable or writable by group or others, in a folder that is not the
// user's alone, is not used either (it may be known to someone else): every sealed value then counts as
// unset and protect() fails with a reason naming the file, until the owner makes it private.
//
// No secret, sealed or clear, is written to any log or message by this unit. Safe to use from several
// threads and processes; each call reads the key file afresh.
#pragma once

#include <QString>

#include <optional>

class SettingsFile;

class SecretStore {
public:
    // SettingsFile::configFolder() + "/secret.key".
    static QString defaultKeyPath();

    explicit SecretStore(QString keyPath = defaultKeyPath());
    const QString& keyPath() const { return keyPath_; }

    // Seals `secret`; makes the key file when there is none. nullopt (with a reason in *error) when the key
    // file cannot be made or read.
    std::optional<QString> protect(const QString& secret, QString* error = nullptr) const;
    // The secret of a stored value: a legacy clear value as it is, a sealed one opened. nullopt when a sealed
    // value does not open (it then counts as unset).
    std::optional<QString> reveal(const QString& stored) const;

    static bool isProtected(const QString& stored);

    // False with a reason naming the key file when a key file is there but is not used (not a plain
    // private file of the user's, the wrong size); true when it is usable or not made yet.
    bool checkKeyFile(QString* error) const;

private:
    QString keyPath_;
};

// The secret kept under `key` in the settings snapshot `settings`: nullopt when unset or when it does not
// open. A legacy clear value is returned and, when `settings` is readable, written back sealed at once
// (a failure to seal leaves the file as it was).
std::optional<QString> readSecretSetting(SettingsFile& settings, const SecretStore& store, const QString& key);
// Seals `secret` and saves it under `key`; an empty secret removes the key. False with a reason.
bool writeSecretSetting(SettingsFile& settings, const SecretStore& store, const QString& key, const QString& secret,
                        QString* error = nullptr);
