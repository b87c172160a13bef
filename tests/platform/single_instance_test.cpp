// One instance per name: the lock is taken once, a stale socket of a dead holder does not stop the next one,
// any name gives short paths, and a second start's wake-up reaches the holder (also while it is starting).
#include "single_instance.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QThread>

#include <sys/stat.h>

#include <thread>

#include "common/temp_dir.h"

namespace {

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override { chmod(dir.path().c_str(), 0700); }
    orvex::testing::TempDir dir;
    QString folder = QString::fromStdString(dir.path());
};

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

    bool delivered = false;
    std::thread second([&] {
        SingleInstance late("Books", folder);
        delivered = late.wakeRunning(3000);
    });
    QElapsedTimer t;
    t.start();
    while (woken.count() == 0 && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    second.join();
    EXPECT_TRUE(delivered);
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

}  // namespace
