// The single-instance lock and its wake-up socket.
#include "single_instance.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

// Lets one process per instance name hold a file lock and lets later starts send it a message over
// a Unix socket. acquire() takes the lock; the holder then calls listen(), which must come second
// because it deletes any socket file at the path. A start that was refused the lock calls
// wakeRunning(); the holder accepts the connection, collects the message in a `peers_` entry keyed
// by descriptor, and emits wakeRequested. Timers drop slow peers and resume accepting after a
// shortage of descriptors, so the holder needs a running event loop.
qint64 nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// How long the holder leaves the socket unwatched after an accept failed for want of descriptors.
constexpr int kResumeMs = 100;

// Hashing gives a name of fixed length, 7 + 24 = 31 characters, without slashes, whatever the
// instance name holds. Both processes must compute the same result, so a change here stops an old
// and a new program from finding each other.
QString baseName(const QString& instanceName) {
    const QByteArray digest =
        QCryptographicHash::hash(instanceName.toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
    return QStringLiteral("vorlix-") + QString::fromLatin1(digest);
}

QString systemError(const char* what, int err) {
    return QStringLiteral("%1: %2").arg(QString::fromLatin1(what), QString::fromLocal8Bit(strerror(err)));
}

// The address of the socket file; false when the path does not fit an address.
bool socketAddress(const QString& path, sockaddr_un& address) {
    const QByteArray bytes = QFile::encodeName(path);
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // Using >= leaves room for the terminating zero, which the memset has already put there.
    if (bytes.isEmpty() || size_t(bytes.size()) >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, bytes.constData(), size_t(bytes.size()));
    return true;
}

}  // namespace

SingleInstance::SingleInstance(QString instanceName, QString runtimeFolder, QObject* parent)
    : QObject(parent), name_(std::move(instanceName)), folder_(std::move(runtimeFolder)) {}

SingleInstance::~SingleInstance() {
    // The socket file is removed while the lock is still held. In the other order, a new holder
    // could already be listening and its socket file would be deleted.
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
    // A flock belongs to the open file, so a child inheriting the descriptor would keep the lock
    // after this process ended; O_CLOEXEC prevents that for programs it starts.
    const int fd = ::open(lockFile.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (error) *error = QStringLiteral("cannot open %1: %2").arg(QString::fromLocal8Bit(lockFile),
                                                                      QString::fromLocal8Bit(strerror(errno)));
        return true;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        // The only false result: another holder has the lock. Other failures return true with a
        // reason in *error, and the start goes on without the lock.
        if (err == EWOULDBLOCK) return false;
        if (error) *error = QStringLiteral("cannot lock: %1").arg(QString::fromLocal8Bit(strerror(err)));
        return true;
    }
    // The open descriptor is the lock, so it stays open until the destructor. The lock file
    // remains on disk; its presence alone does not mean that an instance runs.
    lockFd_ = fd;
    return true;
}

bool SingleInstance::listen(QString* error) {
    if (serverFd_ >= 0) return true;
    const QString socket = socketPath(folder_, name_);
    sockaddr_un address;
    if (!socketAddress(socket, address)) {
        if (error) *error = QStringLiteral("the socket path %1 is too long").arg(socket);
        return false;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        if (error) *error = systemError("socket", errno);
        return false;
    }
    // Holding the lock, any socket file left at the path belongs to a holder that died.
    ::unlink(address.sun_path);
    // The mode is set between bind() and listen(), so no connection can be made while the file
    // still has the mode bind() gave it.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(address.sun_path, S_IRWXU) != 0 || ::listen(fd, 16) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(address.sun_path);
        if (error) *error = systemError("cannot listen on the wake-up socket", err);
        return false;
    }
    serverFd_ = fd;
    serverNotifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(serverNotifier_.get(), &QSocketNotifier::activated, this, &SingleInstance::onNewConnection);
    expiry_ = std::make_unique<QTimer>();
    connect(expiry_.get(), &QTimer::timeout, this, &SingleInstance::closeExpiredPeers);
    resume_ = std::make_unique<QTimer>();
    resume_->setSingleShot(true);
    resume_->setInterval(kResumeMs);
    connect(resume_.get(), &QTimer::timeout, this, [this] {
        if (serverNotifier_) serverNotifier_->setEnabled(true);
    });
    return true;
}

void SingleInstance::stopListening() {
    while (!peers_.empty()) closePeer(peers_.begin()->first);
    if (serverFd_ < 0) return;
    expiry_.reset();
    resume_.reset();
    // The notifier goes before its descriptor is closed, so it never watches a closed or reused
    // number.
    serverNotifier_.reset();
    ::close(serverFd_);
    serverFd_ = -1;
    ::unlink(QFile::encodeName(socketPath(folder_, name_)).constData());
}

void SingleInstance::onNewConnection() {
    // A few at a time: a flood of connections leaves the event loop its turns.
    for (int k = 0; k < 4 * maxPeers && serverFd_ >= 0; k++) {
        // Each turn tests `serverFd_` again, because onPeerReadable() can emit wakeRequested and a
        // slot may call stopListening().
        const int fd = ::accept4(serverFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            const int err = errno;
            if (err == EINTR || err == ECONNABORTED) continue;
            if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
                // The connection stays queued and the socket readable: watch it again a little later.
                serverNotifier_->setEnabled(false);
                resume_->start();
            }
            return;  // none pending
        }
        // With all places taken, the peer that has waited longest is dropped, so silent
        // connections cannot keep a new start out.
        if (peers_.size() >= size_t(maxPeers)) {
            const auto oldest = std::min_element(
                peers_.begin(), peers_.end(),
                [](const auto& a, const auto& b) { return a.second.since < b.second.since; });
            closePeer(oldest->first);
        }
        Peer& peer = peers_[fd];
        peer.since = nowMs();
        peer.notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        connect(peer.notifier.get(), &QSocketNotifier::activated, this, [this, fd] { onPeerReadable(fd); });
        // Checks run at a quarter of the timeout, but at least 20 ms apart: a timeout of 2000
        // gives 500 ms, so a silent peer goes after about 2000 to 2500 ms.
        if (!expiry_->isActive()) expiry_->start(std::max(20, peerTimeout_ / 4));
        // A second start's message is there as a rule by the time it is accepted.
        onPeerReadable(fd);
    }
}

void SingleInstance::closeExpiredPeers() {
    const qint64 now = nowMs();
    // Collected first, because closePeer() erases from `peers_` and would invalidate the iterator
    // of the loop.
    std::vector<int> expired;
    for (const auto& [fd, peer] : peers_)
        if (now - peer.since >= peerTimeout_) expired.push_back(fd);
    for (int fd : expired) closePeer(fd);
}

void SingleInstance::onPeerReadable(int fd) {
    auto found = peers_.find(fd);
    if (found == peers_.end()) return;
    QByteArray& received = found->second.received;
    const qsizetype wanted = qsizetype(std::strlen(wakeMessage));
    char buffer[64];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // Nothing has arrived yet, as can happen on the direct call after accept; the peer stays and
    // its notifier calls again.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    // At most `wanted` bytes are kept: with 5 wanted and 3 received, a read of 10 adds 2. The line
    // feed that wakeRunning() appends is therefore ignored.
    if (n > 0) received.append(buffer, qsizetype(std::min<ssize_t>(n, wanted - received.size())));
    // Decided once the message's length arrived, or the peer ended or failed before it.
    if (n > 0 && received.size() < wanted) return;
    const bool wake = received.startsWith(wakeMessage);
    // `received` refers into the entry erased here, so `wake` is worked out before. The signal
    // comes last, when the peer is gone and a slot may safely stop listening.
    closePeer(fd);
    if (wake) emit wakeRequested();
}

void SingleInstance::closePeer(int fd) {
    auto found = peers_.find(fd);
    if (found == peers_.end()) return;
    found->second.notifier.reset();
    ::close(fd);
    peers_.erase(found);
    if (peers_.empty() && expiry_) expiry_->stop();
}

bool SingleInstance::wakeRunning(int timeoutMs) {
    sockaddr_un address;
    if (!socketAddress(socketPath(folder_, name_), address)) return false;
    const QByteArray message = QByteArray(wakeMessage) + "\n";
    QElapsedTimer waited;
    waited.start();
    // Tries again until the time is up, since the holder may have the lock but not listen yet.
    // With timeoutMs 120 the attempts fall at about 0, 50, 100 and 120 ms; with 0 there is still
    // one.
    for (;;) {
        // Non-blocking: a connect to a socket whose queue is full fails at once (EAGAIN) instead of waiting
        // for a place, and the send cannot wait on a holder that reads nothing.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return false;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            qsizetype sent = 0;
            while (sent < message.size()) {
                // MSG_NOSIGNAL turns a connection closed by the holder into an error return
                // instead of a SIGPIPE that would end this process.
                const ssize_t n =
                    ::send(fd, message.constData() + sent, size_t(message.size() - sent), MSG_NOSIGNAL);
                if (n > 0) {
                    sent += n;
                    continue;
                }
                const qint64 left = timeoutMs - waited.elapsed();
                if (n < 0 && (errno == EAGAIN || errno == EINTR) && left > 0) {
                    pollfd writable{fd, POLLOUT, 0};
                    ::poll(&writable, 1, int(left));
                    continue;
                }
                break;
            }
            ::close(fd);
            // True means that the socket took the whole message, not that the holder has read it.
            // A partial send is given up and sent anew from its first byte on a new connection.
            if (sent == message.size()) return true;
        } else {
            ::close(fd);
        }
        const qint64 left = timeoutMs - waited.elapsed();
        if (left <= 0) return false;
        QThread::msleep(ulong(std::min<qint64>(50, left)));
    }
}
