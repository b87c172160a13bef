// The per-user settings file: settings of the program that do not belong to any set of books.
//
// The file is "$XDG_CONFIG_HOME/vorlix/settings.ini" (~/.config when XDG_CONFIG_HOME is unset or not an
// absolute path): UTF-8 text, one "key=value" line per setting, keys kept in the order they were first
// written. In a value, "\\", "\n" and "\r" stand for a backslash, a line feed and a carriage return. Blank
// lines and lines starting with '#' or ';' are comments; they are kept where they stand when the file is
// written back.
//
// The folder is created with mode 0700 and the file with mode 0600; the file is replaced by writing a
// temporary file beside it, syncing it and renaming it over the old one, so a reader sees the old or the
// new file, never a mix. A file that exists but could not be read (not UTF-8, not a regular file, an I/O
// error) is never written over: save() refuses until it reads.
//
// Settings name programs to start and servers to trust, so they are read only from a folder and a file that
// belong to the user and that group and others cannot write (as ssh does with its configuration), never
// through a symbolic link, and never from a file larger than any settings file is. Anything else is not
// read: load() fails with a reason naming the file, the snapshot is empty (every setting at its default)
// and save() refuses, so nothing is written into such a folder either.
//
// A SettingsFile is a snapshot: load() reads, setValue()/remove() change the snapshot, save() writes it.
// Not for use from several threads at once; separate objects (and processes) may read the same file.
#pragma once

#include <QString>

#include <optional>
#include <utility>
#include <vector>

class SettingsFile {
public:
    // "$XDG_CONFIG_HOME/vorlix" (or "$HOME/.config/vorlix"): the folder of the per-user files.
    static QString configFolder();
    // configFolder() + "/settings.ini".
    static QString defaultPath();

    explicit SettingsFile(QString path = defaultPath());

    const QString& path() const { return path_; }

    // Reads the file. A missing file is an empty, readable snapshot. False (with a reason in *error) when
    // the file exists but cannot be read; the snapshot is then empty and save() refuses.
    bool load(QString* error = nullptr);
    bool readFailed() const { return readFailed_; }

    std::optional<QString> value(const QString& key) const;
    QString value(const QString& key, const QString& defaultValue) const;
    bool contains(const QString& key) const { return value(key).has_value(); }
    // Keys of the snapshot in file order.
    std::vector<QString> keys() const;

    // Sets a value (keys: letters, digits, '_', '.' and '-'; throws std::invalid_argument otherwise).
    void setValue(const QString& key, const QString& value);
    // Removes a key; nothing when it is absent.
    void remove(const QString& key);

    // Writes the snapshot (creating the folder 0700 when missing). False with a reason when the previous
    // load failed or the file cannot be written; the old file is then unchanged.
    bool save(QString* error = nullptr);

    static bool isValidKey(const QString& key);

private:
    struct Line {
        QString key;   // empty for a comment or blank line
        QString text;  // the value, or the comment line as it stands
    };
    QString path_;
    std::vector<Line> lines_;
    bool readFailed_ = false;
};

// Creates `folder` (and its parents) when missing and makes the last component mode 0700. False with a
// reason when it cannot, or when it is not a folder.
bool makePrivateFolder(const QString& folder, QString* error);

// Replaces `path` with `bytes` through a temporary file in the same folder (mode 0600, synced, renamed).
// False with a reason; the old file is then unchanged.
bool replaceFileAtomically(const QString& path, const QByteArray& bytes, QString* error);
