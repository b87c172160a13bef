// The FTP download against a pyftpdlib server of the test's own on 127.0.0.1: addresses, results of each
// kind with the local file only after success, cancel, and FTPS with the certificate checked.
#include "ftp_download.h"

#include "common/ftp_server.h"
#include "support/hostile_files.h"
#include "support/platform_test_support.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace {

using orvex::testing::FtpServer;
using orvex::testing::FtpServerOptions;
using testsupport::TempDir;

// Rows with a URL are compared whole, rows with nullptr must give an empty URL and an error text.
// A folder's leading slash becomes %2f, which sets an absolute path apart from one relative to the
// login folder; empty parts are dropped, so "/pub//x/" and "f" give %2fpub/x/f. Each part is
// escaped on its own, and a line break, a ".." or a slash in the file name is refused.
TEST(FtpFileUrl, PartsAreSetApart) {
    struct Case {
        const char* host;
        const char* folder;
        const char* file;
        const char* url;  // nullptr: refused
    } cases[] = {
        {"ftp.example.com", "/public_html", "tv.exe", "ftp://ftp.example.com/%2fpublic_html/tv.exe"},
        {"ftp.example.com", "public_html", "tv.exe", "ftp://ftp.example.com/public_html/tv.exe"},
        {"ftp.example.com", "/", "tv.exe", "ftp://ftp.example.com/%2f/tv.exe"},
        {"ftp.example.com", "", "tv.exe", "ftp://ftp.example.com/tv.exe"},
        {"127.0.0.1:2121", "/a b/c%d", "tv 2.exe", "ftp://127.0.0.1:2121/%2fa%20b/c%25d/tv%202.exe"},
        {"[::1]:21", "/pub//x/", "f", "ftp://[::1]:21/%2fpub/x/f"},
        {"", "/pub", "f", nullptr},
        {"user:pw@host", "/pub", "f", nullptr},
        {"host/path", "/pub", "f", nullptr},
        {"host:99999", "/pub", "f", nullptr},
        {"host:21x", "/pub", "f", nullptr},
        {"[::1", "/pub", "f", nullptr},
        {"host", "/pub\r\nDELE x", "f", nullptr},
        {"host", "/pub/../etc", "f", nullptr},
        {"host", "/pub", "a/b", nullptr},
        {"host", "/pub", "", nullptr},
    };
    for (const auto& c : cases) {
        FtpRequest r;
        r.host = c.host;
        r.folder = c.folder;
        r.fileName = c.file;
        // The login is filled in for each row only so that the last check can show that neither
        // part of it reaches the URL.
        r.user = "someone";
        r.password = "secret-pw";
        QString error;
        QString url = ftpFileUrl(r, &error);
        SCOPED_TRACE(std::string(c.host) + " | " + c.folder + " | " + c.file);
        if (c.url) {
            EXPECT_EQ(url.toStdString(), c.url);
        } else {
            EXPECT_TRUE(url.isEmpty()) << url.toStdString();
            EXPECT_FALSE(error.isEmpty());
        }
        EXPECT_FALSE(url.contains("someone") || url.contains("secret-pw"));
    }
}

// A server root with public_html/tv.exe of `size` bytes.
struct Site {
    TempDir dir;
    std::string content;
    explicit Site(size_t size) {
        std::filesystem::create_directories(dir / "root/public_html");
        content.resize(size);
        // Multiplying and shifting gives bytes that change from place to place: 0, 187, 119 for
        // the first three. A lost, repeated or shifted block therefore shows in the comparison,
        // which a constant fill would hide.
        for (size_t i = 0; i < size; i++) content[i] = static_cast<char>((i * 2654435761u) >> 13);
        testsupport::writeFile(dir / "root/public_html/tv.exe", content);
    }
    FtpServerOptions options() const {
        FtpServerOptions o;
        o.root = dir / "root";
        return o;
    }
    QString local() const { return QString::fromStdString(dir / "tv.exe.part"); }
};

// The request that should succeed against a plain server; tests change single fields of it. The
// login comes from the server's options, so both sides agree on it.
FtpRequest requestFor(const FtpServer& server, const FtpServerOptions& o) {
    FtpRequest r;
    r.host = QString::fromStdString(server.host());
    r.user = QString::fromStdString(o.user);
    r.password = QString::fromStdString(o.password);
    r.folder = "/public_html";
    r.fileName = "tv.exe";
    r.tls = FtpTls::No;
    r.connectTimeoutSeconds = 10;
    return r;
}

struct Outcome {
    FtpResult result;
    std::vector<std::pair<qint64, qint64>> progress;
};

// Runs one download to its end. The slots are connected before start(), so no early signal is
// lost, and the wait runs the event loop meanwhile. QSignalSpy::wait() counts only signals that
// arrive during the wait: finished has to come after start() has returned. Exactly one finished
// signal is demanded, and the result is read after it.
Outcome download(const FtpRequest& request, const QString& local, std::function<bool(const QString&)> check = {}) {
    FtpDownload d(request, local, std::move(check));
    Outcome run;
    QObject::connect(&d, &FtpDownload::progress, [&](qint64 got, qint64 total) { run.progress.emplace_back(got, total); });
    QSignalSpy finished(&d, &FtpDownload::finished);
    d.start();
    EXPECT_TRUE(finished.wait(60000));
    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(d.isRunning());
    run.result = d.result();
    return run;
}

TEST(FtpDownload, ResultsAndTheLocalFile) {
    Site site(300 * 1024 + 7);
    FtpServerOptions o = site.options();
    FtpServer server(o);
    ASSERT_TRUE(server.ok());
    FtpRequest good = requestFor(server, o);

    // A complete file, with progress up to the size the server announced.
    Outcome ok = download(good, site.local());
    EXPECT_EQ(ok.result.kind, FtpResult::Done) << ok.result.reason.toStdString();
    EXPECT_EQ(ok.result.bytes, static_cast<qint64>(site.content.size()));
    // Compared inside EXPECT_TRUE because EXPECT_EQ would try to print both contents, 307207 bytes
    // each, on a mismatch.
    EXPECT_TRUE(testsupport::readFile(site.local().toStdString()) == site.content);
    ASSERT_FALSE(ok.progress.empty());
    EXPECT_EQ(ok.progress.back(), std::make_pair(qint64(site.content.size()), qint64(site.content.size())));
    for (size_t i = 1; i < ok.progress.size(); i++) EXPECT_LE(ok.progress[i - 1].first, ok.progress[i].first);

    struct Case {
        const char* what;
        std::function<void(FtpRequest&)> change;
        FtpResult::Kind kind;
        bool checkRefuses = false;
    } cases[] = {
        {"wrong password", [](FtpRequest& r) { r.password = "wrong"; }, FtpResult::ConnectFailed},
        {"unknown user", [](FtpRequest& r) { r.user = "nobody"; }, FtpResult::ConnectFailed},
        {"closed port",
         [](FtpRequest& r) { r.host = QString("127.0.0.1:%1").arg(orvex::testing::closedPort()); },
         FtpResult::ConnectFailed},
        {"missing folder", [](FtpRequest& r) { r.folder = "/nowhere"; }, FtpResult::TransferFailed},
        {"missing file", [](FtpRequest& r) { r.fileName = "other.exe"; }, FtpResult::TransferFailed},
        {"check refuses", [](FtpRequest&) {}, FtpResult::CheckFailed, true},
        {"TLS required, server plain", [](FtpRequest& r) { r.tls = FtpTls::Require; }, FtpResult::ConnectFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A stale partial file from before is replaced, and removed with the failure.
        testsupport::writeFile(site.local().toStdString(), "stale");
        FtpRequest r = good;
        c.change(r);
        bool checked = false;
        Outcome run = download(r, site.local(), [&](const QString& path) {
            checked = true;
            EXPECT_TRUE(testsupport::readFile(path.toStdString()) == site.content);
            return !c.checkRefuses;
        });
        EXPECT_EQ(run.result.kind, c.kind) << run.result.reason.toStdString();
        // The check may run only on a complete file. The one row whose transfer completes is the
        // one whose check refuses, so both flags must agree; in the other rows a call would mean
        // that a failed transfer was offered for checking.
        EXPECT_EQ(checked, c.checkRefuses);
        EXPECT_FALSE(std::filesystem::exists(site.local().toStdString()));
        if (c.kind != FtpResult::CheckFailed) {
            EXPECT_FALSE(run.result.reason.isEmpty());
        }
        EXPECT_FALSE(run.result.reason.contains(QString::fromStdString(o.password)));
    }
}

// Sizes: a file announced larger than accepted is refused before a byte is fetched, a SIZE reply that is no
// size is a failure, and so is a transfer that ends short of the size announced. The served file of the
// first case is a sparse 10 GiB one; the server is slow, so a client that streamed it would still be at it.
TEST(FtpDownload, SizesTheServerAnnouncesAreChecked) {
    Site site(300 * 1024 + 7);
    struct Case {
        const char* what;
        std::string sizeReply;  // empty: the true size
        bool giant = false;     // serve a sparse 10 GiB file
        qint64 maxBytes = 0;    // 0: the default
        const char* reason;
    } cases[] = {
        {"10 GiB announced", "", true, 0, "the server announces 10737418240 bytes, more than the 1073741824 accepted"},
        {"larger than asked for", "", false, 1000, "the server announces 307207 bytes, more than the 1000 accepted"},
        {"negative size", "-5", false, 0, "(\"-5\") is not a size"},
        {"garbage size", "lots of bytes", false, 0, "(\"lots of bytes\") is not a size"},
        {"size beyond the numbers", "99999999999999999999999", false, 0, "is not a size"},
        {"short transfer", "400000", false, 0, "bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FtpServerOptions o = site.options();
        // The reply replaces the true size only in what is announced. In the last row the server
        // announces 400000 bytes and the file has 307207, so the transfer ends 92793 bytes short.
        o.sizeReply = c.sizeReply;
        o.throttle = 1024 * 1024;
        std::string served = site.dir / "root/public_html/tv.exe";
        if (c.giant) {
            // The real file steps aside so that the giant can be served under the name the request
            // asks for. 10LL << 30 is 10737418240, the number in the expected reason; the LL keeps
            // the shift out of int, where it would overflow.
            std::filesystem::rename(served, served + ".real");
            ASSERT_TRUE(testsupport::makeSparseFile(served, 10LL << 30));
        }
        FtpServer server(o);
        ASSERT_TRUE(server.ok());
        FtpRequest r = requestFor(server, o);
        if (c.maxBytes > 0) r.maxBytes = c.maxBytes;
        Outcome run = download(r, site.local());
        EXPECT_EQ(run.result.kind, FtpResult::TransferFailed) << run.result.reason.toStdString();
        EXPECT_TRUE(run.result.reason.contains(QString::fromLatin1(c.reason))) << run.result.reason.toStdString();
        // Zero bytes shows that the refusal came from the announced size; the short transfer does
        // receive data, so this is not asked of every row.
        if (c.giant || c.maxBytes > 0) EXPECT_EQ(run.result.bytes, 0);
        EXPECT_FALSE(std::filesystem::exists(site.local().toStdString()));
        if (c.giant) {
            std::filesystem::remove(served);
            std::filesystem::rename(served + ".real", served);
        }
    }
}

// A server that takes the connection but never greets, or greets with garbage, is no connection.
TEST(FtpDownload, AServerWithoutAProperGreetingIsNoConnection) {
    Site site(1000);
    for (std::string greeting : {std::string(), std::string("hello there\r\n"), std::string("\x16\x03\x01\x02\x00\xff\r\n")}) {
        SCOPED_TRACE(greeting.empty() ? "silent" : greeting);
        int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // The port is zero from the initialization, so the system picks a free one; getsockname()
        // then writes it into the address, where the request reads it.
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        // Listening starts before the thread and the client: a connection made before accept()
        // runs waits in the queue and is not refused.
        ASSERT_EQ(listen(listener, 4), 0);
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        std::atomic<bool> stop{false};
        // Keeps the accepted connection open until told to stop. Closing it at once would test a
        // lost connection, not a missing greeting.
        std::thread server([&] {
            int c = accept(listener, nullptr, nullptr);
            if (c < 0) return;
            if (!greeting.empty()) (void)!write(c, greeting.data(), greeting.size());
            while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            close(c);
        });
        FtpRequest r;
        r.host = QString("127.0.0.1:%1").arg(ntohs(a.sin_port));
        r.user = "support";
        r.password = "pw";
        r.folder = "/public_html";
        r.fileName = "tv.exe";
        r.tls = FtpTls::No;
        r.connectTimeoutSeconds = 2;
        Outcome run = download(r, site.local());
        stop.store(true);
        // Wakes the thread should it still sit in accept(), where the stop flag is not looked at.
        // The listener is closed only after the join, so its number cannot be reused while the
        // thread may use it.
        shutdown(listener, SHUT_RDWR);
        server.join();
        close(listener);
        EXPECT_EQ(run.result.kind, FtpResult::ConnectFailed) << run.result.reason.toStdString();
        EXPECT_FALSE(std::filesystem::exists(site.local().toStdString()));
    }
}

TEST(FtpDownload, CancelEndsTheTransferAndRemovesThePartialFile) {
    Site site(4 * 1024 * 1024);
    FtpServerOptions o = site.options();
    o.throttle = 64 * 1024;
    FtpServer server(o);
    ASSERT_TRUE(server.ok());

    for (bool byDestructor : {false, true}) {
        SCOPED_TRACE(byDestructor ? "object deleted while running" : "cancel()");
        auto d = std::make_unique<FtpDownload>(requestFor(server, o), site.local());
        QSignalSpy progress(d.get(), &FtpDownload::progress);
        QSignalSpy finished(d.get(), &FtpDownload::finished);
        d->start();
        // Wait until bytes arrived, with the event loop running all along.
        QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty() && progress.last().at(0).toLongLong() > 0, 30000);
        EXPECT_TRUE(d->isRunning());
        // The partial file must be seen here, or its absence at the end would prove nothing.
        EXPECT_TRUE(std::filesystem::exists(site.local().toStdString()));
        if (byDestructor) {
            // The event loop does not run between this and the last check, so the destructor
            // itself has to see to it that the file is gone before it returns.
            d.reset();
        } else {
            // The result is read after finished, which must arrive from the event loop, as the
            // wait does not count a signal sent inside cancel().
            d->cancel();
            ASSERT_TRUE(finished.wait(10000));
            EXPECT_EQ(d->result().kind, FtpResult::Cancelled);
            EXPECT_LT(d->result().bytes, static_cast<qint64>(site.content.size()));
            EXPECT_FALSE(d->isRunning());
        }
        EXPECT_FALSE(std::filesystem::exists(site.local().toStdString()));
    }
}

// Two servers offer the same files, one that requires TLS and one without it. Against the plain
// one Require ends in ConnectFailed, while Try goes on unencrypted and finishes. With Require, an
// untrusted certificate is also a failed connection, and no file is left behind.
TEST(FtpDownload, TlsChecksTheServerCertificate) {
    Site site(64 * 1024);
    std::string cert = site.dir / "cert.pem", key = site.dir / "key.pem";
    ASSERT_TRUE(orvex::testing::makeLoopbackCertificate(cert, key));
    FtpServerOptions tlsOptions = site.options();
    tlsOptions.tlsCert = cert;
    tlsOptions.tlsKey = key;
    tlsOptions.tlsRequired = true;
    FtpServer tlsServer(tlsOptions);
    ASSERT_TRUE(tlsServer.ok());
    FtpServerOptions plainOptions = site.options();
    FtpServer plainServer(plainOptions);
    ASSERT_TRUE(plainServer.ok());

    struct Case {
        const char* what;
        const FtpServer& server;
        FtpTls tls;
        bool trustTestCa;
        FtpResult::Kind kind;
    } cases[] = {
        {"require, TLS server", tlsServer, FtpTls::Require, true, FtpResult::Done},
        {"try, TLS server", tlsServer, FtpTls::Try, true, FtpResult::Done},
        {"require, certificate not trusted", tlsServer, FtpTls::Require, false, FtpResult::ConnectFailed},
        {"no TLS, server requires it", tlsServer, FtpTls::No, true, FtpResult::ConnectFailed},
        {"require, plain server", plainServer, FtpTls::Require, true, FtpResult::ConnectFailed},
        {"try, plain server", plainServer, FtpTls::Try, true, FtpResult::Done},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The TLS server's options serve for both: only the login is taken from them, and the two
        // sets differ in the TLS fields alone.
        FtpRequest r = requestFor(c.server, tlsOptions);
        r.tls = c.tls;
        // The server's own certificate is named as the authority to trust. Without it the default
        // applies, which does not vouch for a certificate made for this test.
        if (c.trustTestCa) r.caFile = QString::fromStdString(cert);
        Outcome run = download(r, site.local());
        EXPECT_EQ(run.result.kind, c.kind) << run.result.reason.toStdString();
        EXPECT_EQ(std::filesystem::exists(site.local().toStdString()), c.kind == FtpResult::Done);
        if (c.kind == FtpResult::Done) {
            EXPECT_TRUE(testsupport::readFile(site.local().toStdString()) == site.content);
        }
        // A finished file left here would still be there for the next row, whose check for
        // existence would then say nothing about its own download. Removing a file that is not
        // there is no error.
        std::filesystem::remove(site.local().toStdString());
    }
}

}  // namespace
