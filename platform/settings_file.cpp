// The per-user settings file: parsing, escaping and the atomic replacement shared with the secret store.
#include "settings_file.h"

#include "file_read.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace {

// Turns the text of a settings file into a list of lines and back, and replaces files in one step.
// load() checks the folder and the file, decodes the text and fills `lines_`, where comments stand
// among the settings under an empty key; the setters change that list, and save() escapes it and
// passes the bytes to replaceFileAtomically(). `readFailed_` ties the two ends together: after a
// failed load(), save() refuses until a later load() succeeds. Where a file exists, load() must
// come before save(), or the lines on disk are lost.
void setError(QString* error, const QString& text) {
    if (error) *error = text;
}

QString errnoText(int err) { return QString::fromLocal8Bit(strerror(err)); }

// The result has no raw line break, so a value cannot spill into the next row. Only the outermost
// blanks need a backslash: of two leading spaces the first is escaped, and the second survives
// because unescapeValue() already has output by then.
QString escapeValue(const QString& value) {
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); i++) {
        QChar c = value[i];
        if (c == u'\\') out += QStringLiteral("\\\\");
        else if (c == u'\n') out += QStringLiteral("\\n");
        else if (c == u'\r') out += QStringLiteral("\\r");
        else if ((c == u' ' || c == u'\t') && (i == 0 || i == value.size() - 1)) {
            // Blanks around a value are trimmed when read; keep those that belong to it.
            out += u'\\';
            out += c;
        } else {
            out += c;
        }
    }
    return out;
}

// Decodes a value as written by escapeValue; unescaped blanks at either end are dropped.
QString unescapeValue(const QString& text) {
    // Example: two spaces, "ab", a backslash and two spaces. The leading blanks are skipped, "ab"
    // sets keep to 2, the escaped space sets it to 3, the last space is appended without moving
    // it, and the cut at 3 leaves "ab" and one space.
    QString out;
    out.reserve(text.size());
    qsizetype keep = 0;  // length up to the last character that is not an unescaped blank
    for (qsizetype i = 0; i < text.size(); i++) {
        QChar c = text[i];
        // A backslash as the last character has nothing to escape and is kept as itself. Before a
        // character other than 'n' or 'r' the backslash is dropped and the character stands.
        if (c == u'\\' && i + 1 < text.size()) {
            QChar n = text[++i];
            out += n == u'n' ? QChar(u'\n') : n == u'r' ? QChar(u'\r') : n;
            keep = out.size();
        } else if (c == u' ' || c == u'\t') {
            if (!out.isEmpty()) out += c;
        } else {
            out += c;
            keep = out.size();
        }
    }
    out.truncate(keep);
    return out;
}

// Writes all of `bytes` to fd; false with errno set on failure.
bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // write() may take fewer bytes than asked: if it takes 4 of 10, the next turn offers the
        // remaining 6.
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

QString SettingsFile::configFolder() {
    QByteArray base = qgetenv("XDG_CONFIG_HOME");
    if (base.isEmpty() || !base.startsWith('/')) base = qgetenv("HOME") + "/.config";
    return QString::fromLocal8Bit(base) + QStringLiteral("/vorlix");
}

QString SettingsFile::defaultPath() { return configFolder() + QStringLiteral("/settings.ini"); }

SettingsFile::SettingsFile(QString path) : path_(std::move(path)) {}

bool SettingsFile::isValidKey(const QString& key) {
    if (key.isEmpty()) return false;
    for (QChar c : key) {
        char16_t u = c.unicode();
        // Plain ASCII ranges, independent of the locale. Leaving out '=', '#', ';' and blanks
        // means that a saved key is neither split at the wrong place nor read back as a comment.
        bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' ||
                  u == '.' || u == '-';
        if (!ok) return false;
    }
    return true;
}

bool SettingsFile::load(QString* error) {
    // Cleared before any check, and filled only after the whole text has decoded, so every failing
    // return leaves an empty snapshot. Changes not yet saved are dropped as well.
    lines_.clear();
    readFailed_ = false;
    // Settings choose programs to start and servers to trust: they are read only from a folder and a file
    // that belong to the user and that no one else can write, and never through a symbolic link.
    const QString folder = QFileInfo(path_).absolutePath();
    QString reason;
    const fileread::Status folderStatus = fileread::checkOwnerOnlyFolder(folder, &reason);
    if (folderStatus == fileread::Status::Missing) return true;
    if (folderStatus != fileread::Status::Ok) {
        readFailed_ = true;
        setError(error, QStringLiteral("%1 is not used: %2").arg(path_, QStringLiteral("its folder %1: %2").arg(folder, reason)));
        return false;
    }
    QByteArray bytes;
    const fileread::Status fileStatus = fileread::readWholeFile(path_, fileread::kSettingsLimit, bytes, &reason,
                                                                fileread::NoFollow | fileread::OwnerOnly);
    if (fileStatus == fileread::Status::Missing) return true;
    if (fileStatus != fileread::Status::Ok) {
        readFailed_ = true;
        setError(error, QStringLiteral("%1 is not used: %2").arg(path_, reason));
        return false;
    }
    // Stateless makes a multi-byte character cut off at the end of the file count as an error,
    // instead of being held back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        readFailed_ = true;
        setError(error, QStringLiteral("%1 is not UTF-8 text").arg(path_));
        return false;
    }
    // A byte order mark left in place would become part of the first key, make it invalid and turn
    // that setting into a comment line.
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    const QStringList rows = text.split(u'\n');
    for (qsizetype i = 0; i < rows.size(); i++) {
        QString row = rows[i];
        if (row.endsWith(u'\r')) row.chop(1);
        // save() ends each line with a line feed, so split() yields one empty row after it.
        // Without this stop, every load and save would add a blank line.
        if (i == rows.size() - 1 && row.isEmpty()) break;  // the final line feed
        QString trimmed = row.trimmed();
        qsizetype eq = row.indexOf(u'=');
        QString key = eq < 0 ? QString() : row.left(eq).trimmed();
        // A row without '=' or with an invalid key, such as "my key=1", is kept as text too:
        // value() does not find it, but save() writes it back.
        if (trimmed.isEmpty() || trimmed.startsWith(u'#') || trimmed.startsWith(u';') || !isValidKey(key)) {
            lines_.push_back(Line{QString(), row});
            continue;
        }
        // Taken from the untrimmed row, since trimming would strip a last blank that a backslash
        // protects. The split is at the first '=', so "a=b=c" gives key "a" and value "b=c".
        QString value = unescapeValue(row.mid(eq + 1));
        bool replaced = false;
        for (Line& l : lines_) {
            // The setting keeps its first place and takes the last value: "a=1", "b=2", "a=3"
            // become a=3, b=2. Keys in `lines_` thus stay unique, which value() and setValue()
            // rely on when they stop at the first match.
            if (l.key == key) {
                l.text = value;  // a later line of the same key wins
                replaced = true;
            }
        }
        if (!replaced) lines_.push_back(Line{key, value});
    }
    return true;
}

std::optional<QString> SettingsFile::value(const QString& key) const {
    for (const Line& l : lines_) {
        // The test for an empty key keeps value("") from returning the text of a comment line.
        if (!l.key.isEmpty() && l.key == key) return l.text;
    }
    return std::nullopt;
}

QString SettingsFile::value(const QString& key, const QString& defaultValue) const {
    return value(key).value_or(defaultValue);
}

std::vector<QString> SettingsFile::keys() const {
    std::vector<QString> out;
    for (const Line& l : lines_) {
        if (!l.key.isEmpty()) out.push_back(l.key);
    }
    return out;
}

void SettingsFile::setValue(const QString& key, const QString& value) {
    if (!isValidKey(key)) throw std::invalid_argument("invalid settings key: " + key.toStdString());
    for (Line& l : lines_) {
        if (l.key == key) {
            l.text = value;
            return;
        }
    }
    lines_.push_back(Line{key, value});
}

void SettingsFile::remove(const QString& key) {
    // Without the first test, remove("") would delete every comment and blank line.
    std::erase_if(lines_, [&](const Line& l) { return !l.key.isEmpty() && l.key == key; });
}

bool SettingsFile::save(QString* error) {
    if (readFailed_) {
        setError(error, QStringLiteral("%1 could not be read; it is left as it is").arg(path_));
        return false;
    }
    QString text;
    for (const Line& l : lines_) {
        text += l.key.isEmpty() ? l.text : l.key + u'=' + escapeValue(l.text);
        text += u'\n';
    }
    QString folder = QFileInfo(path_).absolutePath();
    if (!makePrivateFolder(folder, error)) return false;
    return replaceFileAtomically(path_, text.toUtf8(), error);
}

namespace {

// `last`: the folder the files go into, which must belong to the user; a parent of another user's (the
// root's /tmp) is left as it is.
bool makePrivateFolderChain(const QString& folder, QString* error, bool last) {
    QByteArray native = QFile::encodeName(folder);
    struct stat st {};
    if (stat(native.constData(), &st) != 0) {
        if (errno != ENOENT) {
            setError(error, QStringLiteral("cannot reach %1: %2").arg(folder, errnoText(errno)));
            return false;
        }
        // Create the missing parents one by one, each private, as the base folder of per-user files is.
        QString parent = QFileInfo(folder).absolutePath();
        // The recursion ends at the first ancestor that exists, or at the root, which is its own
        // parent.
        if (parent != folder && !makePrivateFolderChain(parent, error, false)) return false;
        // EEXIST is no failure: another process may have made the folder since the stat() above.
        // The second stat() then reads what is really there for the checks below.
        if (mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
            setError(error, QStringLiteral("cannot create %1: %2").arg(folder, errnoText(errno)));
            return false;
        }
        if (stat(native.constData(), &st) != 0) {
            setError(error, QStringLiteral("cannot reach %1: %2").arg(folder, errnoText(errno)));
            return false;
        }
    }
    if (!S_ISDIR(st.st_mode)) {
        setError(error, QStringLiteral("%1 is not a folder").arg(folder));
        return false;
    }
    if (st.st_uid != geteuid()) {
        if (!last) return true;
        setError(error, QStringLiteral("%1 belongs to another user (uid %2); nothing is written there").arg(folder).arg(st.st_uid));
        return false;
    }
    // The mask includes the set-id and sticky bits, so 02700 is corrected too. A folder just made
    // is also checked, because the umask can take bits away from the mode given to mkdir().
    if ((st.st_mode & 07777) != 0700 && chmod(native.constData(), 0700) != 0) {
        setError(error, QStringLiteral("cannot make %1 private: %2").arg(folder, errnoText(errno)));
        return false;
    }
    return true;
}

}  // namespace

bool makePrivateFolder(const QString& folder, QString* error) { return makePrivateFolderChain(folder, error, true); }

bool replaceFileAtomically(const QString& path, const QByteArray& bytes, QString* error) {
    // The temporary file is in the target's own folder because rename() does not work across file
    // systems. mkostemp() writes the chosen name into this buffer, which the later calls use.
    QByteArray temp = QFile::encodeName(path) + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) {
        setError(error, QStringLiteral("cannot create a temporary file beside %1: %2").arg(path, errnoText(errno)));
        return false;
    }
    // The data is synced before the rename; otherwise a crash could leave the new name on a file
    // whose contents never reached the disk.
    bool ok = writeAll(fd, bytes.constData(), static_cast<size_t>(bytes.size())) && fsync(fd) == 0;
    // Saved at once, because close() and unlink() may overwrite errno before the message is built.
    int err = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && rename(temp.constData(), QFile::encodeName(path).constData()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        unlink(temp.constData());
        setError(error, QStringLiteral("cannot write %1: %2").arg(path, errnoText(err)));
        return false;
    }
    // Make the rename itself durable.
    int dir = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        // The result is not checked: the new file is already in place, so a failure here does not
        // make the replacement fail.
        fsync(dir);
        ::close(dir);
    }
    return true;
}
