// One instance per name: the lock is taken once, a stale socket of a dead holder does not stop the next one,
// any name gives short paths, and a second start's wake-up reaches the holder (also while it is starting).
// Connections that say nothing are few and short-lived at the holder, a holder without a descriptor to spare
// waits instead of spinning, and a second start keeps its time limit whatever the socket does.
#include "single_instance.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "common/temp_dir.h"

namespace {

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override { chmod(dir.path().c_str(), 0700); }
    orvex::testing::TempDir dir;
    QString folder = QString::fromStdString(dir.path());
};

// A second start of "Books" on a thread of its own: whether its message went, once the holder heard it (or
// five seconds passed).
bool wakeFromASecondStart(const QString& folder, const QSignalSpy& woken) {
    bool delivered = false;
    std::thread second([&] {
        SingleInstance late("Books", folder);
        delivered = late.wakeRunning(3000);
    });
    QElapsedTimer t;
    t.start();
    while (woken.count() == 0 && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    second.join();
    return delivered;
}

TEST_F(SingleInstanceTest, OnlyOneHolderPerNameAndTheLockGoesWithIt) {
    {
        SingleInstance first("帳簿 2024", folder);
        ASSERT_TRUE(first.acquire());
        EXPECT_TRUE(first.holdsLock());
        SingleInstance second("帳簿 2024", folder);
        EXPECT_FALSE(second.acquire());
        SingleInstance other("帳簿 2025", folder);
        EXPECT_TRUE(other.acquire());
    }
    SingleInstance again("帳簿 2024", folder);
    EXPECT_TRUE(again.acquire());
}

TEST_F(SingleInstanceTest, AnyNameGivesShortPathsInTheFolder) {
    const QString names[] = {"Books", "帳簿 2024", QString(300, QChar(0x5E33)), "../x/..", "a/b"};
    for (const QString& name : names) {
        const QString socket = SingleInstance::socketPath(folder, name);
        EXPECT_EQ(QFileInfo(socket).path(), folder);
        EXPECT_LT(QFileInfo(socket).fileName().size(), 40);
        EXPECT_NE(SingleInstance::lockPath(folder, name), socket);
    }
    EXPECT_NE(SingleInstance::socketPath(folder, "a"), SingleInstance::socketPath(folder, "b"));
}

TEST_F(SingleInstanceTest, WakeUpReachesTheHolderAndAStaleSocketIsReplaced) {
    // A socket file left behind by a holder that died.
    QFile stale(SingleInstance::socketPath(folder, "Books"));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();

    SingleInstance holder("Books", folder);
    ASSERT_TRUE(holder.acquire());
    ASSERT_TRUE(holder.listen());
    QSignalSpy woken(&holder, &SingleInstance::wakeRequested);
    EXPECT_TRUE(wakeFromASecondStart(folder, woken));
    EXPECT_EQ(woken.count(), 1);
}

TEST_F(SingleInstanceTest, WakeUpWaitsForAHolderThatIsStillStarting) {
    bool delivered = false;
    std::thread second([&] {
        SingleInstance late("Books", folder);
        delivered = late.wakeRunning(3000);
    });
    QThread::msleep(300);  // the first start takes its lock only now
    SingleInstance holder("Books", folder);
    ASSERT_TRUE(holder.acquire());
    ASSERT_TRUE(holder.listen());
    QSignalSpy woken(&holder, &SingleInstance::wakeRequested);
    QElapsedTimer t;
    t.start();
    while (woken.count() == 0 && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    second.join();
    EXPECT_TRUE(delivered);
    EXPECT_EQ(woken.count(), 1);
    // Without a holder a wake-up gives up after its time.
    SingleInstance nobody("Nobody", folder);
    EXPECT_FALSE(nobody.wakeRunning(200));
}

// A connection to the socket at `path` that the caller closes; -1 when none could be made without waiting.
int connectTo(const QString& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = QFile::encodeName(path);
    std::memcpy(address.sun_path, bytes.constData(), size_t(bytes.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// Whether the holder has closed the connection (end of file, or reset).
bool closedByHolder(int fd) {
    char byte;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// Runs the event loop for `ms`; returns how many times it went to sleep. The sanitizer's check of an object's
// dynamic type is left out here: it reads the process's memory map, which needs a descriptor, and one test
// runs the loop with none to spare.
__attribute__((no_sanitize("vptr"))) int runEvents(int ms) {
    int sleeps = 0;
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    const auto counted =
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [&] { sleeps++; });
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(counted);
    return sleeps;
}

// Forty connections that send nothing: the holder keeps no more than its few newest, closes each after its
// time, and a real second start still wakes it.
TEST_F(SingleInstanceTest, SilentConnectionsAreFewAndShortLived) {
    SingleInstance holder("Books", folder);
    ASSERT_TRUE(holder.acquire());
    ASSERT_TRUE(holder.listen());
    holder.setPeerTimeout(400);
    QSignalSpy woken(&holder, &SingleInstance::wakeRequested);
    std::vector<int> silent;
    for (int k = 0; k < 40; k++) {
        int fd = -1;
        for (int tries = 0; fd < 0 && tries < 100; tries++) {
            fd = connectTo(SingleInstance::socketPath(folder, "Books"));
            if (fd < 0) runEvents(10);  // the backlog is full until the holder takes some
        }
        ASSERT_GE(fd, 0);
        silent.push_back(fd);
    }
    runEvents(100);
    EXPECT_LE(holder.peerCount(), SingleInstance::maxPeers);
    int closed = 0;
    for (int fd : silent) closed += closedByHolder(fd);
    EXPECT_GE(closed, 40 - SingleInstance::maxPeers);

    EXPECT_TRUE(wakeFromASecondStart(folder, woken));
    EXPECT_EQ(woken.count(), 1);

    runEvents(800);
    EXPECT_EQ(holder.peerCount(), 0);
    closed = 0;
    for (int fd : silent) closed += closedByHolder(fd);
    EXPECT_EQ(closed, 40);
    for (int fd : silent) ::close(fd);
}

// With no descriptor to spare, connections wait in the socket's queue: the holder does not wake again and
// again for them, and takes them once it can.
TEST_F(SingleInstanceTest, AHolderWithoutADescriptorToSpareDoesNotSpin) {
    SingleInstance holder("Books", folder);
    ASSERT_TRUE(holder.acquire());
    ASSERT_TRUE(holder.listen());
    QSignalSpy woken(&holder, &SingleInstance::wakeRequested);
    std::vector<int> waiting;
    for (int k = 0; k < 3; k++) {
        const int fd = connectTo(SingleInstance::socketPath(folder, "Books"));
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::send(fd, "WMShowTrayForm\n", 15, MSG_NOSIGNAL), 15);
        waiting.push_back(fd);
    }
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int lowestFree = ::dup(0);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit none = saved;
    none.rlim_cur = rlim_t(lowestFree);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    const int sleeps = runEvents(400);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(woken.count(), 0);
    EXPECT_LT(sleeps, 40);
    QElapsedTimer t;
    t.start();
    while (woken.count() < 3 && t.elapsed() < 5000) runEvents(20);
    EXPECT_EQ(woken.count(), 3);
    for (int fd : waiting) ::close(fd);
}

// A socket that takes no connection (its queue full, its owner hung): the second start gives up after its
// time instead of waiting for a place in the queue.
TEST_F(SingleInstanceTest, AWakeUpKeepsItsTimeLimitWhenNoConnectionIsTaken) {
    const QString path = SingleInstance::socketPath(folder, "Hung");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, QFile::encodeName(path).constData());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    std::vector<int> queued;
    for (int fd; (fd = connectTo(path)) >= 0 && queued.size() < 64;) queued.push_back(fd);
    auto wake = std::async(std::launch::async, [&] {
        SingleInstance late("Hung", folder);
        QElapsedTimer t;
        t.start();
        const bool delivered = late.wakeRunning(300);
        return std::make_pair(delivered, t.elapsed());
    });
    const bool ended = wake.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    ::close(listener);  // lets a wake-up still waiting go
    const auto [delivered, elapsed] = wake.get();
    EXPECT_TRUE(ended);
    EXPECT_FALSE(delivered);
    EXPECT_LT(elapsed, 3000);
    for (int fd : queued) ::close(fd);
}

}  // namespace
