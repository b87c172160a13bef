// Working folders of books for the start-up and main-window tests: a private temporary folder holding one
// working folder with a unique last component (the instance and database name, so parallel tests never meet
// in the engine's named objects), its "db" folder, and helpers to write older books into it.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <string>

#include "common/temp_dir.h"
#include "datetime.h"

class BooksFolder {
public:
    // `stem` starts the working folder's name; a unique suffix follows. withDb: create "db".
    explicit BooksFolder(const QString& stem = "Books", bool withDb = true);

    QString working() const { return working_; }
    QString name() const { return name_; }
    QString db() const { return working_ + "/db"; }
    QString databaseFile() const { return db() + "/" + name_ + ".orv"; }

private:
    orvex::testing::TempDir temp_;
    QString working_;
    QString name_;
};

// The SHA-256 of a file's bytes as hex; empty when it cannot be read.
QByteArray fileSha256(const QString& path);

// The instant every start-up test runs at: 2025-06-15 10:30:00 local time.
QDateTime fixedNow();
