/*
 * Names each working folder by its stem, the process id and a counter that all folders of the
 * process share, such as "Old-4711-3" for the fourth, and supplies the file hash and the fixed
 * time the tests use.
 */
#include "books_folder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <unistd.h>

#include <atomic>

BooksFolder::BooksFolder(const QString& stem, bool withDb) {
    static std::atomic<int> next{0};
    name_ = QStringLiteral("%1-%2-%3").arg(stem).arg(getpid()).arg(next++);
    working_ = QString::fromStdString(temp_.path()) + "/" + name_;
    QDir().mkpath(working_);
    if (withDb) QDir().mkpath(working_ + "/db");
}

QByteArray fileSha256(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex();
}

QDateTime fixedNow() { return QDateTime(QDate(2025, 6, 15), QTime(10, 30, 0), Qt::LocalTime); }
