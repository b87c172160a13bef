// The sales import's channel to the point-of-sale server.
//
// WWWconnection builds one request at a time, sends it, reads the reply and hands out the values in it.
// On the wire every integer is a little-endian int32 and every text is 8-bit (Big5) ending with one zero
// byte. A request is the int32 code, then, when the payload is not empty, its int32 length and the payload;
// a reply is an int32 length and the payload. Any single transfer (code, length, payload) longer than
// chunkSize goes in pieces of chunkSize bytes, and the receiving side answers every piece, the last
// included, with one byte of value 1 that the sending side awaits before it goes on.
//
// The connection does not own its socket: the caller makes and opens it, sets sock, and destroys it. One
// thread uses a connection; every call blocks until its bytes are through or the read timeout passes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "api/string_pool.h"

class socket_t;

class WWWconnection {
public:
    static constexpr size_t chunkSize = 65536;
    // Longest reply payload taken; a longer or negative length fails the receive.
    static constexpr int32_t maxReplyLength = 64 * 1024 * 1024;
    static constexpr size_t initialCapacity = 4096;
    // The text of the local reply left after a failed receive, after the int32 status -2.
    static constexpr const char* disconnectedText = "Server disconnected.";
    static constexpr int32_t disconnectedStatus = -2;

    WWWconnection();
    // Calls the close callback when it is set and enabled; never touches the socket.
    ~WWWconnection();
    WWWconnection(const WWWconnection&) = delete;
    WWWconnection& operator=(const WWWconnection&) = delete;

    // The socket the requests go through; set by the caller, who owns it.
    socket_t* sock = nullptr;
    // Seconds every read waits for its bytes (the server's acknowledgements included).
    int readTimeout = 180;
    // Text pools for callers that keep texts taken from replies; the wide one is rewound at every receive.
    orvex::orvexBuffer narrowPool;
    orvex::orvexWBuffer widePool;
    // Called with this connection by the destructor when both are set.
    void (*closeCallback)(WWWconnection*) = nullptr;
    bool closeCallbackEnabled = false;

    // Empties the request and rewinds the reply.
    void reset();

    // Request building. extendRequest makes room for count more bytes, counts them as used and returns
    // where they start; the others append values in wire form. Throws std::length_error past INT32_MAX.
    char* extendRequest(size_t count);
    void appendRequest(const void* bytes, size_t count);
    void putString(const char* text);
    void putBytes(const void* bytes, size_t count);
    void putInt32(int32_t value);

    // Sends the code and the request; true on success. The request is emptied only when all went out.
    bool sendRequest(int32_t code);
    // Sends the request's length and payload, nothing when it is empty; true on success.
    bool flushRequest();

    // Rewinds the wide pool, then reads one reply and rewinds the position to its start. On failure (no
    // socket, an error, a timeout, a closed connection, or a length that is negative or above maxReplyLength)
    // returns false and leaves the local reply: the int32 -2 and the text "Server disconnected.".
    bool receiveReply();
    // Reads one reply as receiveReply does, but hands its payload to `take` as it arrives, in order, in
    // pieces of at most chunkSize bytes, and keeps none of it: the reply is left empty, so a reply of any
    // allowed length costs one piece of memory. On failure the same as receiveReply (`take` may have had a
    // part).
    bool receiveReplyPieces(const std::function<void(const char* bytes, size_t count)>& take);

    // The NUL-ended text at the position, the position moving past its zero byte; null (position
    // unchanged) when no zero byte ends a text before the end of the reply.
    const char* takeString();
    // Copies count bytes from the position and moves past them; false (dest zero-filled, position
    // unchanged) when the reply holds fewer.
    bool takeBytes(void* dest, size_t count);
    // Takes a little-endian int32; false (value 0) when the reply holds fewer than 4 more bytes.
    bool takeInt32(int32_t& value);

    // One transfer in wire form, chunked above chunkSize. Throw orvex::dbException(0) on any failure.
    void writeChunked(const void* bytes, size_t count);
    void readChunked(void* buf, size_t count);
    // Makes room for count more reply bytes, counts them as used and returns where they start.
    char* extendReplyBuffer(size_t count);
    // Reads exactly count bytes from s within readTimeout; true when all came.
    bool readExactly(socket_t* s, void* buf, size_t count);

    const char* requestData() const { return request.get(); }
    size_t requestLength() const { return requestUsed; }
    const char* replyData() const { return reply.get(); }
    size_t replyLength() const { return replyUsed; }
    size_t replyPosition() const { return replyPos; }

private:
    // Rewinds the wide pool, reads a reply's length and, when it is allowed, has `payload` read that many
    // bytes (the reply's used length set to 0 first); then rewinds the position. On any failure leaves the
    // failed reply and returns false.
    bool receive(const std::function<void(size_t length)>& payload);
    void setFailedReply();
    // Reads count bytes of a transfer into at; with `acknowledge` (a transfer in pieces) answers them with
    // the byte 1. Throws orvex::dbException(0) on a failure.
    void readPiece(char* at, size_t count, bool acknowledge);

    std::unique_ptr<char[]> request;
    size_t requestCapacity = initialCapacity;
    size_t requestUsed = 0;
    // The reply buffer always holds a zero byte after the used bytes.
    std::unique_ptr<char[]> reply;
    size_t replyCapacity = initialCapacity;
    size_t replyUsed = 0;
    size_t replyPos = 0;
};
