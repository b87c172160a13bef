// The point-of-sale channel against the fake server: requests byte for byte, the sales list and the
// confirmations, chunked transfers with their acknowledgements, and every way a reply can go wrong.
#include "www_connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "support/fake_pos.h"
#include "win_socket.h"

using testsupport::FakePos;
using testsupport::toHex;

namespace {

using Clock = std::chrono::steady_clock;

long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A connection over an open socket to a fake server; the socket closes first when the session ends.
struct Session {
    FakePos server;
    win_socket sock;
    WWWconnection conn;
    explicit Session(const std::string& config, int readTimeout = 10)
        : server(config), sock(server.address().c_str()) {
        EXPECT_TRUE(sock.open(1, 0));
        conn.sock = &sock;
        conn.readTimeout = readTimeout;
    }
    // Closes the client side and waits for the server to end, so that its log is complete.
    void end() {
        sock.close();
        EXPECT_TRUE(server.finish());
    }
    void confirm(int32_t invoice) {
        conn.putString("AccGL");
        conn.putInt32(invoice);
        ASSERT_TRUE(conn.sendRequest(7));
    }
};

std::string payloadOfSize(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) s[i] = static_cast<char>('a' + i % 23);
    return s;
}

}  // namespace

TEST(WWWconnectionRequests, LoginAndConfirmationAreByteForByte) {
    FakePos server(R"({"mode": "capture"})");
    win_socket sock(server.address().c_str());
    ASSERT_TRUE(sock.open(1, 0));
    WWWconnection conn;
    conn.sock = &sock;

    conn.putString("AccGL");
    conn.putString("abc");
    conn.putString("xyz");
    EXPECT_EQ(conn.requestLength(), 14u);
    ASSERT_TRUE(conn.sendRequest(9));
    EXPECT_EQ(conn.requestLength(), 0u);  // emptied once sent

    conn.putString("AccGL");
    int32_t invoice = 1001;
    conn.putBytes(&invoice, 4);
    ASSERT_TRUE(conn.sendRequest(7));
    conn.putString("AccGL");
    conn.putInt32(-2);
    ASSERT_TRUE(conn.sendRequest(7));
    ASSERT_TRUE(conn.sendRequest(5));  // an empty payload: the code alone
    sock.close();
    ASSERT_TRUE(server.finish());

    auto capture = server.events("capture");
    ASSERT_EQ(capture.size(), 1u);
    EXPECT_EQ(capture[0]["data"],
              "09000000" "0e000000" "416363474c00" "61626300" "78797a00"   // login, 14 bytes
              "07000000" "0a000000" "416363474c00" "e9030000"              // confirm 1001
              "07000000" "0a000000" "416363474c00" "feffffff"              // confirm -2
              "05000000");
}

TEST(WWWconnectionRequests, BuffersGrowAndKeepTheirBytes) {
    WWWconnection conn;
    std::string big = payloadOfSize(10000);
    conn.putString("AccGL");
    conn.appendRequest(big.data(), big.size());  // past the first 4096 bytes
    char* room = conn.extendRequest(3);
    std::memcpy(room, "xyz", 3);
    ASSERT_EQ(conn.requestLength(), 6 + big.size() + 3);
    EXPECT_EQ(std::string(conn.requestData(), 6), std::string("AccGL\0", 6));
    EXPECT_EQ(std::string(conn.requestData() + 6, big.size()), big);
    EXPECT_EQ(std::string(conn.requestData() + 6 + big.size(), 3), "xyz");
    conn.reset();
    EXPECT_EQ(conn.requestLength(), 0u);
}

TEST(WWWconnectionRequests, WithoutASocketNothingIsSentOrReceived) {
    WWWconnection conn;
    conn.putString("AccGL");
    EXPECT_FALSE(conn.sendRequest(9));
    EXPECT_EQ(conn.requestLength(), 6u);  // kept for another try
    EXPECT_FALSE(conn.receiveReply());
    int32_t status = 0;
    EXPECT_TRUE(conn.takeInt32(status));
    EXPECT_EQ(status, -2);
    ASSERT_NE(conn.takeString(), nullptr);
}

TEST(WWWconnectionRequests, EveryReceiveRewindsTheWidePool) {
    WWWconnection conn;
    conn.widePool.store(u"\u92b7\u552e");
    ASSERT_GT(conn.widePool.used(), 0);
    conn.receiveReply();  // fails without a socket, and still rewinds
    EXPECT_EQ(conn.widePool.used(), 0);
    EXPECT_TRUE(conn.widePool.currentIsFirst());
}

TEST(WWWconnectionSales, LoginListThenConfirmationsOverOneConnection) {
    Session s(R"({"sales": [["1001", "2026/12/01", "午餐", "120.50"], ["1002", "2026/12/02", "Dinner", "80"]],
                  "confirm": {"1002": "refuse"}, "refuse_status": 3})");
    s.conn.putString("AccGL");
    s.conn.putString("abc");
    s.conn.putString("xyz");
    ASSERT_TRUE(s.conn.sendRequest(9));
    ASSERT_TRUE(s.conn.receiveReply());

    const std::string expected[] = {"1001", "2026/12/01", "\xa4\xc8\xc0\x5c", "120.50",
                                    "1002", "2026/12/02", "Dinner",           "80",
                                    ""};
    for (const std::string& text : expected) {
        const char* got = s.conn.takeString();
        ASSERT_NE(got, nullptr) << text;
        EXPECT_EQ(std::string(got), text);
    }
    EXPECT_EQ(s.conn.takeString(), nullptr);  // nothing after the closing empty text
    EXPECT_EQ(s.conn.replyPosition(), s.conn.replyLength());

    int32_t status = 0;
    s.confirm(1001);
    ASSERT_TRUE(s.conn.receiveReply());
    ASSERT_TRUE(s.conn.takeInt32(status));
    EXPECT_EQ(status, -1);
    s.confirm(1002);
    ASSERT_TRUE(s.conn.receiveReply());
    ASSERT_TRUE(s.conn.takeInt32(status));
    EXPECT_EQ(status, 3);
    s.end();

    auto requests = s.server.events("request");
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0]["code"], "9");
    EXPECT_EQ(requests[1]["payload"], "416363474c00e9030000");
    EXPECT_EQ(requests[2]["payload"], "416363474c00ea030000");
    auto eof = s.server.events("eof");
    ASSERT_EQ(eof.size(), 1u);
    EXPECT_EQ(eof[0]["pending"], "");  // no stray bytes from the client
}

TEST(WWWconnectionSales, MalformedListsStopTheTakesCleanly) {
    const struct {
        const char* login;
        int whole;  // texts that come out whole before the takes fail
    } cases[] = {
        {"no_end", 8},        // every sale, but no closing empty text
        {"unterminated", 7},  // the last text lacks its zero byte
    };
    for (const auto& c : cases) {
        Session s(std::string(R"({"sales": [["1", "2026/12/01", "a", "1"], ["2", "2026/12/02", "b", "2"]],)") +
                  R"( "login": ")" + c.login + R"("})");
        s.conn.putString("AccGL");
        ASSERT_TRUE(s.conn.sendRequest(9));
        ASSERT_TRUE(s.conn.receiveReply()) << c.login;
        for (int i = 0; i < c.whole; i++) {
            const char* text = s.conn.takeString();
            ASSERT_NE(text, nullptr) << c.login << " " << i;
            EXPECT_NE(*text, '\0');
        }
        size_t at = s.conn.replyPosition();
        EXPECT_EQ(s.conn.takeString(), nullptr) << c.login;
        EXPECT_EQ(s.conn.replyPosition(), at);
        int32_t value = 7;
        if (at < s.conn.replyLength()) {
            EXPECT_TRUE(s.conn.takeBytes(&value, 1));
        } else {
            EXPECT_FALSE(s.conn.takeInt32(value));
            EXPECT_EQ(value, 0);
        }
        s.end();
    }
}

TEST(WWWconnectionSales, FailedConfirmationsLeaveTheDisconnectedReply) {
    const struct {
        const char* action;
        const char* extra;
        bool received;  // the reply itself comes through
    } cases[] = {
        {"close", "", false},
        {"stall", "", false},
        {"truncated", "", false},
        {"negative", "", false},
        {"negative", R"(, "negative_length": -1)", false},
        {"huge", "", false},
        {"huge", R"(, "huge_length": 67108865)", false},  // one byte above the 64 MiB bound
        {"short", "", true},
    };
    for (const auto& c : cases) {
        std::string label = std::string(c.action) + c.extra;
        Session s(std::string(R"({"default_confirm": ")") + c.action + "\"" + c.extra + "}", 2);
        s.confirm(1001);
        auto start = Clock::now();
        EXPECT_EQ(s.conn.receiveReply(), c.received) << label;
        long long elapsed = msSince(start);
        int32_t status = 0;
        if (c.received) {
            // A 2-byte status cannot be taken as an int32: the take fails and reads nothing past it.
            EXPECT_FALSE(s.conn.takeInt32(status)) << label;
            EXPECT_EQ(status, 0) << label;
            EXPECT_EQ(s.conn.replyPosition(), 0u);
        } else {
            ASSERT_TRUE(s.conn.takeInt32(status)) << label;
            EXPECT_EQ(status, -2) << label;
            const char* text = s.conn.takeString();
            ASSERT_NE(text, nullptr) << label;
            EXPECT_STREQ(text, "Server disconnected.");
            EXPECT_EQ(s.conn.takeString(), nullptr) << label;
        }
        // Bad lengths fail at once, without waiting for a payload that never comes.
        if (std::strcmp(c.action, "negative") == 0 || std::strcmp(c.action, "huge") == 0) {
            EXPECT_LT(elapsed, 1500) << label;
        }
        if (std::strcmp(c.action, "stall") == 0) {
            EXPECT_GE(elapsed, 1900) << label;
        }
        s.end();
    }
}

TEST(WWWconnectionChunks, TransfersAbove65536GoInAcknowledgedPieces) {
    // Code 3 is echoed back by the fake server: the request and the reply carry the same payload.
    const struct {
        size_t size;
        int pieces;  // pieces of the payload each way
        int acks;    // acknowledgements each way
    } cases[] = {
        {65536, 1, 0},
        {65537, 2, 2},
        {3 * 65536 + 5, 4, 4},
    };
    for (const auto& c : cases) {
        Session s("{}");
        std::string payload = payloadOfSize(c.size);
        s.conn.appendRequest(payload.data(), payload.size());
        ASSERT_TRUE(s.conn.sendRequest(3)) << c.size;
        ASSERT_TRUE(s.conn.receiveReply()) << c.size;
        ASSERT_EQ(s.conn.replyLength(), c.size);
        EXPECT_EQ(std::memcmp(s.conn.replyData(), payload.data(), c.size), 0) << c.size;
        s.end();

        auto request = s.server.events("request");
        ASSERT_EQ(request.size(), 1u);
        EXPECT_EQ(request[0]["length"], std::to_string(c.size));
        EXPECT_EQ(request[0]["pieces"], std::to_string(c.pieces));
        EXPECT_EQ(s.server.events("ack_sent").size(), size_t(c.acks)) << c.size;
        auto reply = s.server.events("reply");
        ASSERT_EQ(reply.size(), 1u);
        EXPECT_EQ(reply[0]["pieces"], std::to_string(c.pieces));
        auto acks = s.server.events("ack_received");
        EXPECT_EQ(acks.size(), size_t(c.acks)) << c.size;
        for (auto& a : acks) EXPECT_EQ(a["value"], "1");
        // After the last piece, no further byte from the client.
        auto eof = s.server.events("eof");
        ASSERT_EQ(eof.size(), 1u);
        EXPECT_EQ(eof[0]["pending"], "") << c.size;
    }
}

TEST(WWWconnectionChunks, LargeSalesListArrivesWhole) {
    std::string sales;
    const int count = 2000;
    for (int i = 0; i < count; i++)
        sales += (i ? "," : "") + std::string("[\"") + std::to_string(100000 + i) +
                 R"(", "2026/12/01", "sale number )" + std::to_string(i) + R"(", "12.50"])";
    Session s(R"({"sales": [)" + sales + "]}");
    s.conn.putString("AccGL");
    ASSERT_TRUE(s.conn.sendRequest(9));
    ASSERT_TRUE(s.conn.receiveReply());
    ASSERT_GT(s.conn.replyLength(), WWWconnection::chunkSize);
    int taken = 0;
    while (const char* invoice = s.conn.takeString()) {
        if (*invoice == '\0') break;
        EXPECT_EQ(std::string(invoice), std::to_string(100000 + taken));
        ASSERT_NE(s.conn.takeString(), nullptr);
        const char* description = s.conn.takeString();
        ASSERT_NE(description, nullptr);
        EXPECT_EQ(std::string(description), "sale number " + std::to_string(taken));
        ASSERT_NE(s.conn.takeString(), nullptr);
        taken++;
    }
    EXPECT_EQ(taken, count);
    s.end();
    EXPECT_EQ(s.server.events("ack_received").size(), (s.conn.replyLength() + 65535) / 65536);
}

// The same replies taken piece by piece as they arrive: the pieces join to the bytes receiveReply keeps, none
// is longer than a chunk, every piece of a chunked reply is acknowledged, and the connection keeps none of
// it.
TEST(WWWconnectionChunks, RepliesArriveInPiecesAsTheyCome) {
    for (const size_t size : {size_t(1), size_t(65536), size_t(65537), size_t(200000)}) {
        SCOPED_TRACE(size);
        const std::string payload = payloadOfSize(size);
        std::string whole;
        {
            Session s("{}");
            s.conn.appendRequest(payload.data(), payload.size());
            ASSERT_TRUE(s.conn.sendRequest(3));
            ASSERT_TRUE(s.conn.receiveReply());
            whole.assign(s.conn.replyData(), s.conn.replyLength());
            s.end();
        }
        Session s("{}");
        s.conn.appendRequest(payload.data(), payload.size());
        ASSERT_TRUE(s.conn.sendRequest(3));
        std::string joined;
        size_t longest = 0;
        ASSERT_TRUE(s.conn.receiveReplyPieces([&](const char* bytes, size_t count) {
            joined.append(bytes, count);
            longest = std::max(longest, count);
        }));
        EXPECT_EQ(joined, whole);
        EXPECT_EQ(joined, payload);
        EXPECT_LE(longest, WWWconnection::chunkSize);
        EXPECT_EQ(s.conn.replyLength(), 0u);
        EXPECT_EQ(s.conn.takeString(), nullptr);
        s.end();
        EXPECT_EQ(s.server.events("ack_received").size(),
                  size > WWWconnection::chunkSize ? (size + 65535) / 65536 : 0);
    }
    // A reply that cannot be taken leaves the disconnected reply, as receiveReply does.
    Session s(R"({"default_confirm": "huge"})");
    s.confirm(5);
    size_t taken = 0;
    EXPECT_FALSE(s.conn.receiveReplyPieces([&](const char*, size_t count) { taken += count; }));
    EXPECT_EQ(taken, 0u);
    int32_t status = 0;
    EXPECT_TRUE(s.conn.takeInt32(status));
    EXPECT_EQ(status, WWWconnection::disconnectedStatus);
    s.end();
}

TEST(WWWconnectionChunks, LargeRequestWaitsForTheServersAcknowledgements) {
    std::string payload = payloadOfSize(70000);
    {
        // Acknowledgements that come late: the send waits for them and then succeeds.
        Session s(R"({"ack_delay": 0.6})");
        s.conn.appendRequest(payload.data(), payload.size());
        auto start = Clock::now();
        ASSERT_TRUE(s.conn.sendRequest(3));
        EXPECT_GE(msSince(start), 1150);  // two pieces, two late acknowledgements
        ASSERT_TRUE(s.conn.receiveReply());
        EXPECT_EQ(s.conn.replyLength(), payload.size());
        s.end();
    }
    {
        // No acknowledgement at all: the send fails within the read timeout and keeps the request.
        Session s(R"({"ack": false})", 1);
        s.conn.appendRequest(payload.data(), payload.size());
        auto start = Clock::now();
        EXPECT_FALSE(s.conn.sendRequest(3));
        EXPECT_LT(msSince(start), 5000);
        EXPECT_EQ(s.conn.requestLength(), payload.size());
        s.end();
    }
}
