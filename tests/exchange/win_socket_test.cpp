// The socket layer against peers on 127.0.0.1: connect passes and pauses, address checks, reads bounded
// by a timeout that counts from the call's start, peer close, the string operations and their limits.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "orvex.h"
#include "support/fake_pos.h"
#include "win_socket.h"

using testsupport::FakePos;

namespace {

using Clock = std::chrono::steady_clock;

long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A TCP socket bound to 127.0.0.1 on a port the system picks; listening when asked.
struct LocalPort {
    int fd = -1;
    int port = 0;
    explicit LocalPort(bool listening) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        if (listening) {
            EXPECT_EQ(listen(fd, 4), 0);
        }
    }
    ~LocalPort() {
        if (fd >= 0) ::close(fd);
    }
    bool hasPendingConnection() const {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    }
};

std::string errorText(win_socket& s) {
    char buf[128];
    s.getErrorText(buf, sizeof buf);
    return buf;
}

// A socket connected to a fake server that runs the given raw steps.
struct ScriptedPeer {
    FakePos server;
    win_socket sock;
    explicit ScriptedPeer(const std::string& steps)
        : server(R"({"mode": "script", "timeout": 10, "script": )" + steps + "}"),
          sock(server.address().c_str()) {
        EXPECT_TRUE(sock.open(1, 0)) << errorText(sock);
    }
};

}  // namespace

TEST(WinSocketConnect, RefusedServerCostsEveryPassAndPause) {
    LocalPort closedPort(false);  // bound but not listening: every connect is refused
    std::string address = "127.0.0.1:" + std::to_string(closedPort.port);

    win_socket s(address.c_str());
    auto start = Clock::now();
    EXPECT_FALSE(s.open(2, 1));
    long long elapsed = msSince(start);
    EXPECT_EQ(s.getErrorCode(), -3);
    EXPECT_EQ(errorText(s), "exceed limit of attempts of connection to server");
    EXPECT_FALSE(s.isOk());
    EXPECT_EQ(s.connectAttempts(), 2u);
    EXPECT_GE(elapsed, 1000);  // one pause between the two passes
    EXPECT_EQ(s.getState(), socket_t::stClosed);
    EXPECT_EQ(s.getHandle(), -1);  // a failed open keeps no handle

    // Attempts of one or less still make one pass, and no pause follows the last pass.
    for (int attempts : {1, 0, -3}) {
        win_socket once(address.c_str());
        start = Clock::now();
        EXPECT_FALSE(once.open(attempts, 5));
        EXPECT_LT(msSince(start), 4000) << attempts;
        EXPECT_EQ(once.getErrorCode(), -3) << attempts;
        EXPECT_EQ(once.connectAttempts(), 1u) << attempts;
    }
}

TEST(WinSocketConnect, BadAddressesFailWithoutAConnect) {
    LocalPort listener(true);
    std::string p = std::to_string(listener.port);
    const std::string cases[] = {
        "x",
        "h:p",
        "h:70000",
        "h:",
        ":" + p,                                               // no host
        std::string(256, 'h') + ":" + p,                       // host too long
        "127.0.0.1:0",                                         // port 0
        "127.0.0.1:-" + p,                                     // a sign is not a port
        "127.0.0.1: " + p,                                     // nor a blank
        "127.0.0.1:" + std::to_string(listener.port + 65536),  // would reach the listener if wrapped
        "127.0.0.1:" + std::to_string(listener.port + 4294967296LL),
    };
    for (const std::string& address : cases) {
        win_socket s(address.c_str());
        auto start = Clock::now();
        EXPECT_FALSE(s.open(5, 5)) << address;
        EXPECT_LT(msSince(start), 4000) << address;  // no pause either
        EXPECT_EQ(s.getErrorCode(), -2) << address;
        EXPECT_EQ(errorText(s), "bad address") << address;
        EXPECT_EQ(s.connectAttempts(), 0u) << address;
        EXPECT_EQ(s.getState(), socket_t::stClosed) << address;
    }
    EXPECT_FALSE(listener.hasPendingConnection());

    // The port is the run of digits after the first ':'; 65535 and text after the digits are taken.
    win_socket good(("127.0.0.1:" + p + "/x").c_str());
    EXPECT_TRUE(good.open(1, 0)) << errorText(good);
    EXPECT_EQ(good.connectAttempts(), 1u);
}

TEST(WinSocketConnect, ConnectedSocketsHaveNoDelayAndKnowTheirPeer) {
    LocalPort listener(true);
    win_socket client(("127.0.0.1:" + std::to_string(listener.port)).c_str());
    ASSERT_TRUE(client.open(5, 5)) << errorText(client);
    EXPECT_TRUE(client.isOk());
    EXPECT_EQ(client.getState(), socket_t::stOpen);

    win_socket server(dup(listener.fd));
    std::unique_ptr<socket_t> accepted(server.accept());
    ASSERT_NE(accepted, nullptr);
    for (socket_t* s : {static_cast<socket_t*>(&client), accepted.get()}) {
        int on = 0;
        socklen_t len = sizeof on;
        ASSERT_EQ(getsockopt(s->getHandle(), IPPROTO_TCP, TCP_NODELAY, &on, &len), 0);
        EXPECT_NE(on, 0);
        std::unique_ptr<char[]> peer(s->getPeerName());
        ASSERT_NE(peer, nullptr);
        EXPECT_STREQ(peer.get(), "127.0.0.1");
    }

    EXPECT_TRUE(client.write("hi", 2));
    char got[2];
    EXPECT_EQ(accepted->read(got, 2, 2, 5), 2);
    EXPECT_EQ(std::string(got, 2), "hi");

    EXPECT_TRUE(client.shutdown());
    EXPECT_EQ(client.getState(), socket_t::stShutdown);
    EXPECT_EQ(accepted->read(got, 1, 1, 5), -1);  // the peer sees the end of the stream
    EXPECT_TRUE(client.close());
    EXPECT_EQ(client.getState(), socket_t::stClosed);
    EXPECT_TRUE(client.close());
}

TEST(WinSocketConnect, OperationsNeedAnOpenSocket) {
    LocalPort closedPort(false);
    win_socket s(("127.0.0.1:" + std::to_string(closedPort.port)).c_str());
    EXPECT_FALSE(s.open(1, 0));
    char buf[8] = {};
    struct Case {
        const char* name;
        bool failed;
    } cases[] = {
        {"write", !s.write("x", 1)},
        {"read", s.read(buf, 1, 1, 1) == -1},
        {"readString", !s.readString(buf, sizeof buf, 1)},
        {"writeString", !s.writeString("x")},
        {"getPeerName", s.getPeerName() == nullptr},
        {"accept", s.accept() == nullptr},
    };
    for (const Case& c : cases) EXPECT_TRUE(c.failed) << c.name;
    EXPECT_EQ(s.getErrorCode(), -1);
    EXPECT_EQ(errorText(s), "socket not opened");
    EXPECT_TRUE(s.close());
    EXPECT_TRUE(s.shutdown());

    // Only a socket made from an address can be opened; the engine's check refuses the others.
    win_socket noAddress(static_cast<const char*>(nullptr));
    EXPECT_THROW(noAddress.open(1, 0), orvex::dbException);
}

TEST(WinSocketErrors, TextsOfEveryCode) {
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {0, "ok"},
        {-1, "socket not opened"},
        {-2, "bad address"},
        {-3, "exceed limit of attempts of connection to server"},
        {-4, "connection is broken"},
        {-5, "invalid access mode"},
        {ECONNREFUSED, "Connection refused"},
        {-77, "unknown error code 4294967219"},
        {99999, "unknown error code 99999"},
    };
    char buf[80];
    for (const auto& c : cases) {
        win_socket::errorText(c.code, buf, sizeof buf);
        EXPECT_STREQ(buf, c.text) << c.code;
    }
    // Cut to the buffer, always terminated, nothing written past it.
    char small[6];
    std::memset(small, 'x', sizeof small);
    win_socket::errorText(-2, small, 5);
    EXPECT_STREQ(small, "bad ");
    EXPECT_EQ(small[5], 'x');
    win_socket::errorText(-2, small, 1);
    EXPECT_STREQ(small, "");
}

TEST(WinSocketRead, ShortDataReturnsWhatCameAtTheTimeout) {
    ScriptedPeer peer(R"([{"send": "0102"}, {"wait_close": 20}])");
    unsigned char buf[4] = {};
    auto start = Clock::now();
    EXPECT_EQ(peer.sock.read(buf, 4, 4, 1), 2);
    long long elapsed = msSince(start);
    EXPECT_GE(elapsed, 950);
    EXPECT_LT(elapsed, 5000);
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(buf[1], 2);
    EXPECT_EQ(buf[2], 0);  // nothing written past what came
    EXPECT_EQ(peer.sock.getErrorCode(), ETIMEDOUT);

    // Nothing at all within the timeout returns 0.
    EXPECT_EQ(peer.sock.read(buf, 1, 4, 1), 0);
}

TEST(WinSocketRead, PeerCloseIsABrokenConnection) {
    ScriptedPeer peer(R"([{"send": "01"}, {"close": true}])");
    char buf[4];
    EXPECT_EQ(peer.sock.read(buf, 4, 4, 10), -1);
    EXPECT_EQ(peer.sock.getErrorCode(), -4);
    EXPECT_EQ(errorText(peer.sock), "connection is broken");
}

TEST(WinSocketRead, PiecesWithinTheTimeoutAreReadWhole) {
    ScriptedPeer peer(R"([{"send": "0102"}, {"sleep": 0.3}, {"send": "03"}, {"sleep": 0.3},
                          {"send": "040506"}, {"wait_close": 20}])");
    unsigned char buf[6] = {};
    EXPECT_EQ(peer.sock.read(buf, 6, 6, 5), 6);
    EXPECT_EQ(testsupport::toHex(buf, 6), "010203040506");
    EXPECT_TRUE(peer.sock.isOk());
}

TEST(WinSocketRead, TimeoutCountsFromTheCallNotPerPiece) {
    // One byte every 0.7 s: a timeout renewed per piece would wait for all six.
    ScriptedPeer peer(R"([{"send": "01"}, {"sleep": 0.7}, {"send": "02"}, {"sleep": 0.7}, {"send": "03"},
                          {"sleep": 0.7}, {"send": "04"}, {"sleep": 0.7}, {"send": "05"}, {"sleep": 0.7},
                          {"send": "06"}, {"wait_close": 20}])");
    unsigned char buf[6] = {};
    auto start = Clock::now();
    int got = peer.sock.read(buf, 6, 6, 2);
    long long elapsed = msSince(start);
    EXPECT_GE(got, 1);
    EXPECT_LT(got, 6);
    EXPECT_LT(elapsed, 3000);
}

TEST(WinSocketRead, MaximumBoundsEveryReceive) {
    ScriptedPeer peer(R"([{"send": "0102030405060708"}, {"wait_close": 20}])");
    std::unique_ptr<unsigned char[]> buf(new unsigned char[3]);  // exact size: ASan sees any overrun
    int got = peer.sock.read(buf.get(), 1, 3, 5);
    EXPECT_GE(got, 1);
    EXPECT_LE(got, 3);
    // A minimum above the maximum is held to the maximum.
    std::unique_ptr<unsigned char[]> two(new unsigned char[2]);
    EXPECT_EQ(peer.sock.read(two.get(), 5, 2, 5), 2);
}

TEST(WinSocketStrings, ReadStringStopsAtItsNulAndAtTheCapacity) {
    ScriptedPeer peer(R"([{"send": "61626300"}, {"send": "6465666768696a00"}, {"send": "6b6c"},
                          {"wait_close": 20}])");
    char buf[16];
    ASSERT_TRUE(peer.sock.readString(buf, sizeof buf, 5));
    EXPECT_STREQ(buf, "abc");

    // "defghij" needs 8 bytes: a 4-byte buffer takes 4 and fails, terminated, nothing written past it.
    std::unique_ptr<char[]> small(new char[4]);
    EXPECT_FALSE(peer.sock.readString(small.get(), 4, 5));
    EXPECT_EQ(peer.sock.getErrorCode(), -6);
    EXPECT_EQ(std::string(small.get()), "def");
    char rest[16];
    ASSERT_TRUE(peer.sock.readString(rest, sizeof rest, 5));
    EXPECT_STREQ(rest, "hij");

    // An unterminated text followed by silence fails at the timeout.
    auto start = Clock::now();
    EXPECT_FALSE(peer.sock.readString(rest, sizeof rest, 1));
    EXPECT_GE(msSince(start), 950);
    EXPECT_FALSE(peer.sock.readString(rest, 0, 1));  // no room at all
    EXPECT_EQ(peer.sock.getErrorCode(), -6);
}

TEST(WinSocketStrings, WritesGoOutByteForByte) {
    FakePos server(R"({"mode": "capture"})");
    {
        win_socket s(server.address().c_str());
        ASSERT_TRUE(s.open(1, 0));
        EXPECT_TRUE(s.writeString("AB"));
        EXPECT_TRUE(s.writeString(""));
        EXPECT_TRUE(s.write("\x01\x00\x02", 3));
        EXPECT_FALSE(s.write("x", 0));  // sending nothing counts as a broken connection
        EXPECT_EQ(s.getErrorCode(), -4);
    }
    ASSERT_TRUE(server.finish());
    auto capture = server.events("capture");
    ASSERT_EQ(capture.size(), 1u);
    EXPECT_EQ(capture[0]["data"], "41420000010002");
}

TEST(WinSocketAccept, CancelAcceptWakesABlockedAccept) {
    LocalPort listener(true);
    win_socket server(dup(listener.fd));
    std::atomic<bool> done{false};
    socket_t* result = reinterpret_cast<socket_t*>(1);
    std::thread waiter([&] {
        result = server.accept();
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(server.cancelAccept());
    auto start = Clock::now();
    while (!done && msSince(start) < 5000) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!done) {
        // Release the waiter through the listener that is still open, so the test ends either way.
        win_socket poke(("127.0.0.1:" + std::to_string(listener.port)).c_str());
        poke.open(1, 0);
    }
    waiter.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(server.getState(), socket_t::stClosed);
}
