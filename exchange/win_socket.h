// The socket layer under the point-of-sale sales import.
//
// socket_t is the abstract byte stream the import's channel (www_connection.h) talks through; win_socket is
// its one implementation, a TCP client socket on POSIX sockets, addressed by a "host:port" text. Every call
// blocks the calling thread for its full duration (connect pauses included); timeouts are whole seconds and
// -1 waits without limit. Operations report failure through their result and leave the reason in the error
// code (getErrorText turns it into text); none throws, except open on a socket without an address.
//
// A socket object belongs to one caller at a time and is never shared between threads, with the one
// exception of cancelAccept, which may be called from another thread to wake a blocked accept.
#pragma once

#include <cstddef>
#include <memory>

// The abstract socket. state: 0 open, 1 shut down, 2 closed; a new socket is closed.
class socket_t {
public:
    enum State : unsigned char { stOpen = 0, stShutdown = 1, stClosed = 2 };

    // Error codes of the socket layer; any positive code is a system error number (errno).
    enum ErrorCode : int {
        ok = 0,
        not_opened = -1,
        bad_address = -2,
        connection_failed = -3,
        broken_pipe = -4,
        invalid_access_mode = -5,
        string_too_long = -6,
    };

    socket_t(const socket_t&) = delete;
    socket_t& operator=(const socket_t&) = delete;

    // Receives bytes up to and including a NUL into buf, which holds capacity bytes. True once the NUL
    // arrived; false when the timeout ran out, the peer closed (-4), an error occurred, or capacity bytes
    // arrived without a NUL (-6; buf then ends with a NUL of ours). The timeout counts from the call's start.
    virtual bool readString(char* buf, size_t capacity, int timeout) = 0;
    // Sends text up to and including its NUL.
    virtual bool writeString(const char* text) = 0;
    // Receives at least minSize and at most maxSize bytes into buf (a minimum above the maximum is held to
    // it). Returns the count received, which is below minSize (possibly 0, error code ETIMEDOUT) when the
    // timeout, counted from the call's start, ran out; -1 on an error or when the peer closed (-4).
    virtual int read(void* buf, size_t minSize, size_t maxSize, int timeout) = 0;
    // Sends all size bytes; false on an error, an expired timeout, or nothing sent (size 0 included: -4).
    virtual bool write(const void* buf, size_t size, int timeout = -1) = 0;
    // True when the last operation succeeded (error code 0).
    virtual bool isOk() = 0;
    // The text of the error code, cut to bufSize - 1 characters and always NUL-terminated.
    virtual void getErrorText(char* buf, size_t bufSize) = 0;
    // A new socket for a connection accepted on this (listening) socket, or null; the caller owns it.
    virtual socket_t* accept() = 0;
    // Closes this socket so that an accept blocked on it returns; the close's result.
    virtual bool cancelAccept() = 0;
    // Shuts both directions down; true when there was nothing to do.
    virtual bool shutdown() = 0;
    // Releases the handle; true at once when already closed.
    virtual bool close() = 0;
    // The peer's IPv4 address as a dotted quad in a new[] text the caller frees with delete[], or null.
    virtual char* getPeerName() = 0;
    virtual int getHandle() = 0;
    virtual ~socket_t() = default;

    State getState() const { return static_cast<State>(state); }

protected:
    socket_t() = default;
    unsigned char state = stClosed;
};

// A TCP client socket for a "host:port" address, or a wrapper around a handle accepted elsewhere.
class win_socket : public socket_t {
public:
    // The values the sales import uses: 5 connect passes 5 seconds apart; a 180-second read timeout.
    static constexpr int defaultAttempts = 5;
    static constexpr int defaultDelaySeconds = 5;
    static constexpr int defaultReadTimeout = 180;
    // Host parts of this many characters or more are refused.
    static constexpr size_t maxHostLength = 256;

    // Copies the address text; the socket stays closed until open. A null address is kept as none.
    explicit win_socket(const char* address);
    // Takes over a connected handle (state open, no address); the socket closes it in the end.
    explicit win_socket(int handle);
    ~win_socket() override;

    // Connects to the address: one pass over the host's IPv4 addresses, repeated while every address
    // refuses, up to attempts passes (always at least one) with delaySeconds of sleep between passes.
    // False with -2 for an address that cannot be parsed or resolved (no connect is tried), -3 when every
    // pass was refused, or the system error of any other failure. Throws dbException(0) without an address.
    bool open(int attempts, int delaySeconds);

    bool readString(char* buf, size_t capacity, int timeout) override;
    bool writeString(const char* text) override;
    int read(void* buf, size_t minSize, size_t maxSize, int timeout) override;
    bool write(const void* buf, size_t size, int timeout = -1) override;
    bool isOk() override;
    void getErrorText(char* buf, size_t bufSize) override;
    socket_t* accept() override;
    bool cancelAccept() override;
    bool shutdown() override;
    bool close() override;
    char* getPeerName() override;
    int getHandle() override;

    int getErrorCode() const { return errorCode; }
    const char* getAddress() const { return address.get(); }
    // How many connects the last open tried (for diagnostics; 0 when the address was refused).
    unsigned connectAttempts() const { return connects; }

    // The text of an error code of this layer (see getErrorText).
    static void errorText(int code, char* buf, size_t bufSize);

private:
    enum class Wait { ready, expired, failed };
    // Waits until the handle is readable or writable for at most what remains until the deadline.
    Wait waitFor(bool forWrite, long long deadlineMs);

    int handle = -1;
    int errorCode = ok;
    std::unique_ptr<char[]> address;
    unsigned connects = 0;
};
