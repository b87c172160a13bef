// The single-instance lock and its wake-up socket.
#include "single_instance.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

QString baseName(const QString& instanceName) {
    const QByteArray digest =
        QCryptographicHash::hash(instanceName.toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
    return QStringLiteral("vorlix-") + QString::fromLatin1(digest);
}

}  // namespace

SingleInstance::SingleInstance(QString instanceName, QString runtimeFolder, QObject* parent)
    : QObject(parent), name_(std::move(instanceName)), folder_(std::move(runtimeFolder)) {}

SingleInstance::~SingleInstance() {
    stopListening();
    if (lockFd_ >= 0) ::close(lockFd_);        // the lock goes with the descriptor
}

QString SingleInstance::lockPath(const QString& runtimeFolder, const QString& instanceName) {
    return runtimeFolder + "/" + baseName(instanceName) + ".lock";
}

QString SingleInstance::socketPath(const QString& runtimeFolder, const QString& instanceName) {
    return runtimeFolder + "/" + baseName(instanceName) + ".sock";
}

bool SingleInstance::acquire(QString* error) {
    if (lockFd_ >= 0) return true;
    const QByteArray lockFile = QFile::encodeName(lockPath(folder_, name_));
    const int fd = ::open(lockFile.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (error) *error = QStringLiteral("cannot open %1: %2").arg(QString::fromLocal8Bit(lockFile),
                                                                      QString::fromLocal8Bit(strerror(errno)));
        return true;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) return false;
        if (error) *error = QStringLiteral("cannot lock: %1").arg(QString::fromLocal8Bit(strerror(err)));
        return true;
    }
    lockFd_ = fd;
    return true;
}

bool SingleInstance::listen(QString* error) {
    if (server_ != nullptr) return true;
    // Holding the lock, any socket file left at the path belongs to a holder that died.
    const QString socket = socketPath(folder_, name_);
    QLocalServer::removeServer(socket);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    if (server_->listen(socket)) return true;
    if (error) *error = server_->errorString();
    return false;
}

void SingleInstance::stopListening() {
    if (server_ == nullptr) return;
    server_->close();
    delete server_;
    server_ = nullptr;
}

void SingleInstance::onNewConnection() {
    while (QLocalSocket* peer = server_->nextPendingConnection()) {
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
            const QByteArray line = peer->readAll();
            if (line.startsWith(wakeMessage)) emit wakeRequested();
            peer->disconnectFromServer();
        });
    }
}

bool SingleInstance::wakeRunning(int timeoutMs) {
    const QString socket = socketPath(folder_, name_);
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        QLocalSocket peer;
        peer.connectToServer(socket);
        if (peer.waitForConnected(200)) {
            peer.write(QByteArray(wakeMessage) + "\n");
            const bool written = peer.waitForBytesWritten(500);
            peer.disconnectFromServer();
            return written;
        }
        if (waited.elapsed() >= timeoutMs) return false;
        QThread::msleep(50);
    }
}
