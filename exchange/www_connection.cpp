// The request and reply buffers of the point-of-sale channel, their wire form and the chunked transfers.
// Every value taken out of a reply is bounded by the reply's length, so a short or malformed reply fails the
// take instead of reading past the payload.
#include "www_connection.h"

#include <climits>
#include <cstring>
#include <new>
#include <stdexcept>

#include "orvex.h"
#include "win_socket.h"

namespace {

// Frames requests and replies over a socket and keeps one growable buffer for each direction. The
// put methods append values to the request, and sendRequest writes the code and then the length
// and payload through writeChunked. Both receive methods go through receive, which checks the
// length before a callback reads the payload. The take methods then walk replyPos through the
// reply. Transfer failures travel as dbException up to the send and receive methods, which turn
// them into false; a failed receive also leaves a local reply in the ordinary wire form.
void encodeInt32(char* out, int32_t value) {
    uint32_t v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; i++) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

int32_t decodeInt32(const char* in) {
    uint32_t v = 0;
    // The step through unsigned char matters where char is signed: in FE FF FF FF (-2), a negative
    // char would spread its sign over the higher bytes.
    for (int i = 0; i < 4; i++) v |= static_cast<uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
    return static_cast<int32_t>(v);
}

// Makes room for count more bytes after used: when they would reach the capacity, the capacity doubles, or
// becomes the needed length when that is larger; the block holds one byte more than the capacity.
char* grow(std::unique_ptr<char[]>& buffer, size_t& capacity, size_t& used, size_t count) {
    // Comparing against the remaining room avoids overflow in the sum, and keeps the request
    // length within the int32 sent by flushRequest.
    if (count > static_cast<size_t>(INT32_MAX) - used) throw std::length_error("channel buffer too large");
    size_t needed = used + count;
    if (needed >= capacity) {
        // With capacity 4096 and 4090 bytes used, 6 more reach 4096 and double it to 8192; 10000
        // more need 14090, which becomes the capacity. Growth moves the block, so pointers handed
        // out earlier no longer hold.
        size_t next = capacity * 2 > needed ? capacity * 2 : needed;
        std::unique_ptr<char[]> block(new char[next + 1]);
        std::memcpy(block.get(), buffer.get(), used);
        buffer = std::move(block);
        capacity = next;
    }
    char* room = buffer.get() + used;
    used = needed;
    return room;
}

}  // namespace

WWWconnection::WWWconnection()
    : request(new char[initialCapacity + 1]), reply(new char[initialCapacity + 1]) {
    reply[0] = '\0';
}

// The callback runs after the reset but before the members are destroyed, so it can still use the
// connection.
WWWconnection::~WWWconnection() {
    reset();
    if (closeCallback != nullptr && closeCallbackEnabled) closeCallback(this);
}

// Only the positions change: the reply's bytes and length stay, so its values can be taken again
// from the start.
void WWWconnection::reset() {
    requestUsed = 0;
    replyPos = 0;
}

char* WWWconnection::extendRequest(size_t count) { return grow(request, requestCapacity, requestUsed, count); }

void WWWconnection::appendRequest(const void* bytes, size_t count) {
    if (count == 0) return;
    std::memcpy(extendRequest(count), bytes, count);
}

void WWWconnection::putString(const char* text) { appendRequest(text, std::strlen(text) + 1); }

void WWWconnection::putBytes(const void* bytes, size_t count) { appendRequest(bytes, count); }

void WWWconnection::putInt32(int32_t value) { encodeInt32(extendRequest(4), value); }

bool WWWconnection::sendRequest(int32_t code) {
    try {
        char wire[4];
        encodeInt32(wire, code);
        writeChunked(wire, sizeof wire);
    } catch (const orvex::dbException&) {
        return false;
    }
    return flushRequest();
}

bool WWWconnection::flushRequest() {
    if (requestUsed == 0) return true;
    try {
        char wire[4];
        encodeInt32(wire, static_cast<int32_t>(requestUsed));
        writeChunked(wire, sizeof wire);
        writeChunked(request.get(), requestUsed);
    } catch (const orvex::dbException&) {
        return false;
    }
    requestUsed = 0;
    return true;
}

bool WWWconnection::receiveReply() {
    return receive([this](size_t length) {
        char* payload = extendReplyBuffer(length);
        // An empty payload has no bytes on the wire, so nothing is read for it.
        if (length > 0) readChunked(payload, length);
    });
}

bool WWWconnection::receiveReplyPieces(const std::function<void(const char*, size_t)>& take) {
    return receive([&](size_t length) {
        reply[0] = '\0';
        std::unique_ptr<char[]> piece(new char[length < chunkSize ? length + 1 : chunkSize]);
        for (size_t done = 0; done < length;) {
            const size_t n = length - done < chunkSize ? length - done : chunkSize;
            // The whole length decides on acknowledgement, not the piece: 150000 bytes come as
            // 65536, 65536 and 18928, all three answered, while exactly 65536 bytes get no answer.
            readPiece(piece.get(), n, length > chunkSize);
            take(piece.get(), n);
            done += n;
        }
    });
}

bool WWWconnection::receive(const std::function<void(size_t length)>& payload) {
    widePool.rewind();
    try {
        char wire[4];
        readChunked(wire, sizeof wire);
        const int32_t length = decodeInt32(wire);
        // Checked before any payload memory is allocated, so a bad length cannot cause a huge
        // allocation.
        if (length < 0 || length > maxReplyLength) {
            setFailedReply();
            return false;
        }
        replyUsed = 0;
        payload(static_cast<size_t>(length));
    } catch (const orvex::dbException&) {
        setFailedReply();
        return false;
    } catch (const std::bad_alloc&) {
        setFailedReply();
        return false;
    }
    replyPos = 0;
    return true;
}

// Needs 25 bytes, below even the initial capacity, so it allocates nothing and also works after a
// bad_alloc. Callers take the status and text as from a server reply.
void WWWconnection::setFailedReply() {
    replyUsed = 0;
    size_t textLength = std::strlen(disconnectedText) + 1;
    char* out = extendReplyBuffer(4 + textLength);
    encodeInt32(out, disconnectedStatus);
    std::memcpy(out + 4, disconnectedText, textLength);
    replyPos = 0;
}

// The result points into the reply buffer and holds only until the next receive. An empty text
// gives a non-null pointer and advances one byte.
const char* WWWconnection::takeString() {
    if (replyPos >= replyUsed) return nullptr;
    const char* start = reply.get() + replyPos;
    const void* end = std::memchr(start, '\0', replyUsed - replyPos);
    if (end == nullptr) return nullptr;
    replyPos += static_cast<size_t>(static_cast<const char*>(end) - start) + 1;
    return start;
}

bool WWWconnection::takeBytes(void* dest, size_t count) {
    // The subtraction needs replyPos to be no greater than replyUsed. With 10 bytes used and the
    // position at 8, a request for 4 fails and the position stays 8.
    if (count > replyUsed - replyPos) {
        std::memset(dest, 0, count);
        return false;
    }
    std::memcpy(dest, reply.get() + replyPos, count);
    replyPos += count;
    return true;
}

bool WWWconnection::takeInt32(int32_t& value) {
    char wire[4];
    if (!takeBytes(wire, sizeof wire)) {
        value = 0;
        return false;
    }
    value = decodeInt32(wire);
    return true;
}

void WWWconnection::writeChunked(const void* bytes, size_t count) {
    orvex::dbEnsure(sock != nullptr);
    const char* data = static_cast<const char*>(bytes);
    if (count <= chunkSize) {
        // Writes wait without limit; only reads, acknowledgements included, are bound by
        // readTimeout.
        orvex::dbEnsure(sock->write(data, count, -1));
        return;
    }
    for (size_t done = 0; done < count;) {
        size_t piece = count - done < chunkSize ? count - done : chunkSize;
        orvex::dbEnsure(sock->write(data + done, piece, -1));
        char ack;
        orvex::dbEnsure(readExactly(sock, &ack, 1));
        done += piece;
    }
}

void WWWconnection::readChunked(void* buf, size_t count) {
    char* data = static_cast<char*>(buf);
    if (count <= chunkSize) {
        readPiece(data, count, false);
        return;
    }
    for (size_t done = 0; done < count;) {
        size_t piece = count - done < chunkSize ? count - done : chunkSize;
        readPiece(data + done, piece, true);
        done += piece;
    }
}

void WWWconnection::readPiece(char* at, size_t count, bool acknowledge) {
    orvex::dbEnsure(sock != nullptr);
    // The timeout starts afresh for each piece, so a transfer in three pieces may take up to three
    // times readTimeout.
    orvex::dbEnsure(readExactly(sock, at, count));
    if (acknowledge) {
        const char ack = 1;
        orvex::dbEnsure(sock->write(&ack, 1, -1));
    }
}

char* WWWconnection::extendReplyBuffer(size_t count) {
    char* room = grow(reply, replyCapacity, replyUsed, count);
    // The block's extra byte keeps this index valid even when the used length equals the capacity.
    reply[replyUsed] = '\0';
    return room;
}

bool WWWconnection::readExactly(socket_t* s, void* buf, size_t count) {
    // Equal minimum and maximum make a timeout's short count and the error result -1 both fail the
    // comparison; count must fit an int.
    return s->read(buf, count, count, readTimeout) == static_cast<int>(count);
}
