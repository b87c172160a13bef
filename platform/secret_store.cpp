// The secret store: key file handling and secretbox sealing.
#include "secret_store.h"

#include "file_read.h"
#include "settings_file.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <sodium.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

namespace {

// Seals secret settings with a key kept in a file of its own, and opens them again. A sealed value
// is this marker followed by the base64 of nonce, authentication tag and ciphertext. Sealing
// creates the key file if there is none, while opening only reads it; the key is read anew for
// each operation and not kept in the store. The two setting functions at the end work on top of
// this, and reading a setting that is still plain text also replaces it with its sealed form.
constexpr char kMarker[] = "sb1$";
constexpr size_t kKeySize = crypto_secretbox_KEYBYTES;

// Stops the build if the library's key size ever differs, since readKey refuses a file of any
// other length.
static_assert(crypto_secretbox_KEYBYTES == 32, "the key file holds 32 bytes");

using Key = std::array<unsigned char, kKeySize>;

void setError(QString* error, const QString& text) {
    if (error) *error = text;
}

// sodium_init returns 1 when already initialised, so only a negative value is a failure. The
// outcome is remembered for the life of the process, failure included.
bool sodiumReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Only Missing lets protect create a key. Unusable must stay distinct, because replacing an
// existing key would make everything sealed with it unreadable.
enum class KeyState { Read, Missing, Unusable };

// Reads the key file; Missing when there is none. The key is read only from a folder and a file of the
// user's that no one else can write, and the file must not be readable by anyone else.
KeyState readKey(const QString& path, Key& key, QString* error) {
    QString reason;
    const QString folder = QFileInfo(path).absolutePath();
    const fileread::Status folderStatus = fileread::checkOwnerOnlyFolder(folder, &reason);
    // A missing folder counts as a missing key, because makeKey creates the folder as well.
    if (folderStatus == fileread::Status::Missing) return KeyState::Missing;
    if (folderStatus != fileread::Status::Ok) {
        setError(error, QStringLiteral("the key file %1 is not used: its folder %2: %3").arg(path, folder, reason));
        return KeyState::Unusable;
    }
    fileread::ReadFile file;
    const fileread::Status status =
        file.open(path, fileread::kKeyLimit, fileread::NoFollow | fileread::OwnerOnly | fileread::Unreadable);
    if (status == fileread::Status::Missing) return KeyState::Missing;
    if (status != fileread::Status::Ok) {
        setError(error, QStringLiteral("the key file %1 is not used: %2").arg(path, QString::fromStdString(file.reason())));
        return KeyState::Unusable;
    }
    size_t got = 0;
    // The exact size is required before reading; otherwise the first 32 bytes of a longer file
    // would pass as a key.
    if (file.size() == static_cast<off_t>(kKeySize)) {
        while (got < kKeySize) {
            // A read may return fewer bytes than asked or be interrupted by a signal, so the loop
            // continues until the key is full, the file ends or a real error occurs.
            ssize_t n = ::read(file.fd(), key.data() + got, kKeySize - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
    }
    file.close();
    // Also reached with got at 0 when the size was wrong. A partly read key is wiped before
    // returning.
    if (got != kKeySize) {
        sodium_memzero(key.data(), key.size());
        setError(error, QStringLiteral("the key file %1 is not a %2-byte key; it is left as it is").arg(path).arg(kKeySize));
        return KeyState::Unusable;
    }
    return KeyState::Read;
}

// Makes the key file unless another process did first; then reads whichever key stands.
bool makeKey(const QString& path, Key& key, QString* error) {
    if (!makePrivateFolder(QFileInfo(path).absolutePath(), error)) return false;
    // The temporary file lies in the key's own folder because a hard link cannot cross file
    // systems. mkostemp writes the final name into this buffer, which link and unlink then use.
    QByteArray temp = QFile::encodeName(path) + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) {
        setError(error, QStringLiteral("cannot create a key file beside %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno))));
        return false;
    }
    Key fresh;
    randombytes_buf(fresh.data(), fresh.size());
    // The key is complete and flushed to disk before it gets its real name, so no other process
    // finds a partial key there. A short write counts as failure.
    bool ok = ::write(fd, fresh.data(), fresh.size()) == static_cast<ssize_t>(fresh.size()) && fsync(fd) == 0;
    sodium_memzero(fresh.data(), fresh.size());
    // close comes first in the expression so that it runs even after a failed write.
    ok = ::close(fd) == 0 && ok;
    // Unlike rename, link fails with EEXIST when the name is taken, so a key made meanwhile by
    // another process is not replaced.
    int linked = ok ? link(temp.constData(), QFile::encodeName(path).constData()) : -1;
    // Saved now because unlink may change errno.
    int err = errno;
    unlink(temp.constData());
    if (!ok || (linked != 0 && err != EEXIST)) {
        setError(error, QStringLiteral("cannot make the key file %1: %2").arg(path, QString::fromLocal8Bit(strerror(err))));
        return false;
    }
    // If another process won, its key is the one returned here and the fresh one is gone, so both
    // processes seal with the same key.
    return readKey(path, key, error) == KeyState::Read;
}

}  // namespace

QString SecretStore::defaultKeyPath() { return SettingsFile::configFolder() + QStringLiteral("/secret.key"); }

SecretStore::SecretStore(QString keyPath) : keyPath_(std::move(keyPath)) {}

bool SecretStore::isProtected(const QString& stored) { return stored.startsWith(QLatin1String(kMarker)); }

bool SecretStore::checkKeyFile(QString* error) const {
    Key key;
    const KeyState state = readKey(keyPath_, key, error);
    sodium_memzero(key.data(), key.size());
    // A missing key file passes, since protect will make one; nothing is created here.
    return state != KeyState::Unusable;
}

std::optional<QString> SecretStore::protect(const QString& secret, QString* error) const {
    if (!sodiumReady()) {
        setError(error, QStringLiteral("the cryptography library cannot start"));
        return std::nullopt;
    }
    Key key;
    KeyState state = readKey(keyPath_, key, error);
    if (state == KeyState::Unusable) return std::nullopt;
    if (state == KeyState::Missing && !makeKey(keyPath_, key, error)) return std::nullopt;

    QByteArray clear = secret.toUtf8();
    // With a 24-byte nonce and a 16-byte tag, a 5-byte secret takes 45 bytes, which is 60 base64
    // characters after the marker.
    QByteArray sealed(static_cast<qsizetype>(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) + clear.size(), '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    // A nonce must not repeat under the same key, so each call draws a new one; sealing the same
    // secret twice gives different texts.
    randombytes_buf(out, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(clear.constData()),
                          static_cast<unsigned long long>(clear.size()), out, key.data());
    sodium_memzero(key.data(), key.size());
    sodium_memzero(clear.data(), static_cast<size_t>(clear.size()));
    return QLatin1String(kMarker) + QString::fromLatin1(sealed.toBase64());
}

std::optional<QString> SecretStore::reveal(const QString& stored) const {
    // Text without the marker is a setting from before sealing and is returned unchanged.
    if (!isProtected(stored)) return stored;
    if (!sodiumReady()) return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(stored.mid(static_cast<qsizetype>(strlen(kMarker))).toLatin1(),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    const QByteArray& sealed = *decoded;
    constexpr qsizetype head = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    // Exactly 40 bytes is a sealed empty secret; anything shorter would make the size of the clear
    // buffer negative.
    if (sealed.size() < head) return std::nullopt;
    Key key;
    // No key is made here, as a new one could not open an existing value.
    if (readKey(keyPath_, key, nullptr) != KeyState::Read) return std::nullopt;
    QByteArray clear(sealed.size() - head, '\0');
    const auto* in = reinterpret_cast<const unsigned char*>(sealed.constData());
    // The length passed includes the tag but not the nonce: 45 sealed bytes give 21 here and 5 of
    // clear text. A wrong key or altered data makes the call fail.
    int rc = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(clear.data()), in + crypto_secretbox_NONCEBYTES,
                                       static_cast<unsigned long long>(sealed.size() - crypto_secretbox_NONCEBYTES), in,
                                       key.data());
    sodium_memzero(key.data(), key.size());
    if (rc != 0) return std::nullopt;
    QString secret = QString::fromUtf8(clear);
    sodium_memzero(clear.data(), static_cast<size_t>(clear.size()));
    return secret;
}

std::optional<QString> readSecretSetting(SettingsFile& settings, const SecretStore& store, const QString& key) {
    std::optional<QString> stored = settings.value(key);
    if (!stored || stored->isEmpty()) return std::nullopt;
    std::optional<QString> secret = store.reveal(*stored);
    if (secret && !SecretStore::isProtected(*stored) && !settings.readFailed()) {
        // Sealing is only attempted: if it fails, the plain setting stays and the caller still
        // gets the secret.
        if (std::optional<QString> sealed = store.protect(*secret)) {
            settings.setValue(key, *sealed);
            // Puts the plain value back in memory when the sealed one could not be saved.
            if (!settings.save()) settings.setValue(key, *stored);
        }
    }
    return secret;
}

bool writeSecretSetting(SettingsFile& settings, const SecretStore& store, const QString& key, const QString& secret,
                        QString* error) {
    // An empty secret removes the entry, which needs no key file.
    if (secret.isEmpty()) {
        settings.remove(key);
        return settings.save(error);
    }
    std::optional<QString> sealed = store.protect(secret, error);
    // Returns before the settings are touched, so the earlier value stays and the secret is not
    // stored as plain text instead.
    if (!sealed) return false;
    settings.setValue(key, *sealed);
    return settings.save(error);
}
