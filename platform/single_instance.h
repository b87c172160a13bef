// One running process per instance name, and the wake-up message a second start sends to it.
//
// The first process of a name takes an exclusive flock on "<folder>/vorlix-<hash>.lock", where <folder> is a
// private runtime folder of the user and <hash> a hash of the instance name, so any name (blanks, Chinese,
// hundreds of characters) gives a short, safe file name. The kernel drops the lock when the process dies, so
// a crashed instance never blocks the next start. The holder then listens on a local socket at
// "<folder>/vorlix-<hash>.sock" (a stale socket left by a dead holder is removed first). A second start
// finds the lock taken, connects to that socket (retrying while the first is still starting) and sends
// "WMShowTrayForm"; the holder answers nothing and emits wakeRequested().
//
// The socket is a plain POSIX one (user access only) watched by the event loop, so the program needs no
// network library at start. Anything of the user's may connect to it, so the holder bounds what it keeps: at
// most maxPeers connections whose message has not come yet (a new one closes the oldest), each for at most
// peerTimeoutMs; a second start sends its message as soon as it connects, so neither bound touches it. When
// the process has no descriptor left to accept with, the holder stops watching the socket for a moment rather
// than being woken for the same waiting connection again and again. A second start connects without waiting
// and retries, so that it ends within its time limit whatever the holder does.
//
// GUI thread only: the socket server runs on the thread's event loop.
#pragma once

#include <QObject>
#include <QString>

#include <map>
#include <memory>

class QSocketNotifier;
class QTimer;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The wake-up message, as sent on the socket.
    static constexpr const char* wakeMessage = "WMShowTrayForm";
    // Connections the holder keeps while their message has not come, and for how long at most.
    static constexpr int maxPeers = 8;
    static constexpr int peerTimeoutMs = 2000;

    // `runtimeFolder` must be a private folder of the user (mode 0700).
    SingleInstance(QString instanceName, QString runtimeFolder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Tries to become the running instance: true when this process now holds the lock; false when another
    // process holds it. A lock file that cannot be made at all (a folder that cannot be written) also gives
    // true, without a lock: the database's own attach check then guards. `error` receives the reason then.
    // Needs no application object, so a second start ends before any window system is reached.
    bool acquire(QString* error = nullptr);
    bool holdsLock() const { return lockFd_ >= 0; }

    // Listens for wake-ups (the holder only; needs the thread's event loop). A socket file left by a holder
    // that died is replaced. False with a reason when the socket cannot be made.
    bool listen(QString* error = nullptr);
    // Stops listening and removes the socket file; the lock stays until the object goes.
    void stopListening();
    // The connections kept now, and another time limit for them (tests).
    int peerCount() const { return int(peers_.size()); }
    void setPeerTimeout(int ms) { peerTimeout_ = ms; }

    // Sends the wake-up message to the running instance, retrying for up to timeoutMs while it is not yet
    // listening. True when the message was written. Needs no application object.
    bool wakeRunning(int timeoutMs = 2000);

    // The paths used for a name in a folder.
    static QString lockPath(const QString& runtimeFolder, const QString& instanceName);
    static QString socketPath(const QString& runtimeFolder, const QString& instanceName);

signals:
    // A second start asked this instance to come to the front.
    void wakeRequested();

private:
    // A connected second start, until its message was read.
    struct Peer {
        std::unique_ptr<QSocketNotifier> notifier;
        QByteArray received;
        qint64 since = 0;  // when it was accepted (the monotonic clock's milliseconds)
    };

    void onNewConnection();
    void onPeerReadable(int fd);
    void closePeer(int fd);
    // Closes the connections older than the time limit; the timer runs while there are connections.
    void closeExpiredPeers();

    QString name_;
    QString folder_;
    int lockFd_ = -1;
    int serverFd_ = -1;
    std::unique_ptr<QSocketNotifier> serverNotifier_;
    std::map<int, Peer> peers_;
    int peerTimeout_ = peerTimeoutMs;
    std::unique_ptr<QTimer> expiry_;
    // Watches the socket again after an accept failed for want of descriptors.
    std::unique_ptr<QTimer> resume_;
};
