// TCP sockets of the sales import on POSIX sockets: address parsing and IPv4 resolution, connecting with
// passes and pauses while the server refuses, reads and writes bounded by a deadline that counts from the
// start of each call, and the byte-wise string operations.
#include "win_socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "orvex.h"

namespace {

long long nowMs() {
    using namespace std::chrono;
    // The steady clock does not jump when the system time is set, so a deadline taken from it
    // keeps its distance.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The moment a call with this timeout (whole seconds, negative: none) must end; -1 for none.
long long deadlineFor(int timeout) {
    // Widened before multiplying, since 3,000,000 seconds in milliseconds would overflow an int. A
    // timeout of 0 gives a deadline already due; waitFor still polls once, so data already waiting
    // is taken.
    return timeout < 0 ? -1 : nowMs() + static_cast<long long>(timeout) * 1000;
}

bool setNoDelay(int fd) {
    int on = 1;
    // Turns off the delay TCP puts on small segments; writeString sends one byte per call, and
    // those bytes could otherwise wait for acknowledgements.
    return setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

// Splits "host:port" at its first ':'. The port is the run of decimal digits that must begin the text after
// the ':' and must lie in 1..65535; what follows the digits is ignored.
bool parseAddress(const char* address, std::string& host, unsigned short& port) {
    const char* colon = std::strchr(address, ':');
    if (colon == nullptr) return false;
    size_t hostLength = static_cast<size_t>(colon - address);
    if (hostLength >= win_socket::maxHostLength) return false;
    const char* p = colon + 1;
    if (*p < '0' || *p > '9') return false;
    unsigned long value = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        value = value * 10 + static_cast<unsigned long>(*p - '0');
        // Tested after each digit, so a long run cannot overflow value: "till:70000" is refused at
        // its fifth digit, while "till:080" reads as port 80.
        if (value > 65535) return false;
    }
    if (value == 0) return false;
    host.assign(address, hostLength);
    port = static_cast<unsigned short>(value);
    return true;
}

// The host's IPv4 addresses in the resolver's order; a dotted quad resolves to itself.
bool resolveIPv4(const std::string& host, std::vector<in_addr>& out) {
    if (host.empty()) return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type getaddrinfo lists an address once per type, and open would try the
    // same one several times in a pass.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || list == nullptr) return false;
    for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET || ai->ai_addrlen < sizeof(sockaddr_in)) continue;
        out.push_back(reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr);
    }
    freeaddrinfo(list);
    return !out.empty();
}

}  // namespace

win_socket::win_socket(const char* address) {
    if (address != nullptr) {
        size_t length = std::strlen(address);
        // Keeps a copy with its terminator, so the caller's text may go at once. The copy is
        // parsed only in open, which requires an address.
        this->address.reset(new char[length + 1]);
        std::memcpy(this->address.get(), address, length + 1);
    }
}

// Takes over a descriptor that is already open, as accept passes it; the destructor closes it. No
// address is kept, so such a socket cannot be opened again.
win_socket::win_socket(int handle) : handle(handle) { state = stOpen; }

win_socket::~win_socket() { close(); }

// Tries the resolved addresses in turn and pauses only between passes. Only a refused connection
// leads on to the next address or pass; any other error ends the call with its errno. One pass is
// made even when attempts is 0 or less.
bool win_socket::open(int attempts, int delaySeconds) {
    orvex::dbEnsure(address != nullptr);
    close();  // a socket opened again lets its earlier connection go
    connects = 0;
    std::string host;
    unsigned short port = 0;
    std::vector<in_addr> addresses;
    if (!parseAddress(address.get(), host, port) || !resolveIPv4(host, addresses)) {
        errorCode = bad_address;
        return false;
    }
    while (true) {
        for (const in_addr& ip : addresses) {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
            if (fd < 0) {
                errorCode = errno;
                return false;
            }
            sockaddr_in target{};
            target.sin_family = AF_INET;
            target.sin_port = htons(port);
            target.sin_addr = ip;
            connects++;
            int rc;
            do {
                rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target);
            } while (rc != 0 && errno == EINTR);
            if (rc == 0) {
                if (!setNoDelay(fd)) {
                    errorCode = errno;
                    ::close(fd);
                    return false;
                }
                handle = fd;
                errorCode = ok;
                state = stOpen;
                return true;
            }
            // Saved before the close, which may overwrite errno.
            errorCode = errno;
            ::close(fd);
            if (errorCode != ECONNREFUSED) return false;
        }
        if (--attempts <= 0) break;
        if (delaySeconds > 0) std::this_thread::sleep_for(std::chrono::seconds(delaySeconds));
    }
    errorCode = connection_failed;
    return false;
}

win_socket::Wait win_socket::waitFor(bool forWrite, long long deadline) {
    while (true) {
        long long left = -1;  // no deadline: wait without limit
        if (deadline >= 0) {
            left = deadline - nowMs();
            // A deadline that passed between two polls must not become a negative timeout, which
            // poll takes as no limit.
            if (left < 0) left = 0;
        }
        pollfd pfd{handle, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
        // poll takes its milliseconds as an int, so a longer wait is cut to INT_MAX and the loop
        // waits for the rest.
        int rc = ::poll(&pfd, 1, static_cast<int>(left > INT_MAX ? INT_MAX : left));
        if (rc > 0) return Wait::ready;  // readable, writable, or an error or hang-up the next call reports
        if (rc == 0) {
            // Expiry is reported only after a poll given 0 ms, so readiness is checked once more
            // at the deadline itself.
            if (left == 0) return Wait::expired;
            continue;  // woke before the deadline; wait for the rest
        }
        if (errno == EINTR) continue;
        errorCode = errno;
        return Wait::failed;
    }
}

// Returns once minSize bytes are there, taking up to maxSize if more have come: with 4 and 100,
// pieces of 3 and 10 bytes return 13. At the deadline it returns the bytes so far, even 0, with
// errorCode ETIMEDOUT. Errors and the peer's close give -1, also after some bytes arrived. With
// minSize 0 nothing is received.
int win_socket::read(void* buf, size_t minSize, size_t maxSize, int timeout) {
    if (state != stOpen) {
        errorCode = not_opened;
        return -1;
    }
    if (maxSize > INT_MAX) maxSize = INT_MAX;
    if (minSize > maxSize) minSize = maxSize;
    long long deadline = deadlineFor(timeout);
    char* bytes = static_cast<char*>(buf);
    size_t received = 0;
    while (received < minSize) {
        switch (waitFor(false, deadline)) {
            case Wait::failed: return -1;
            case Wait::expired: errorCode = ETIMEDOUT; return static_cast<int>(received);
            case Wait::ready: break;
        }
        ssize_t n = ::recv(handle, bytes + received, maxSize - received, 0);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            errorCode = errno;
            return -1;
        }
        if (n == 0) {
            errorCode = broken_pipe;
            return -1;
        }
        received += static_cast<size_t>(n);
    }
    errorCode = ok;
    return static_cast<int>(received);
}

bool win_socket::write(const void* buf, size_t size, int timeout) {
    if (state != stOpen) {
        errorCode = not_opened;
        return false;
    }
    if (size == 0) {
        errorCode = broken_pipe;
        return false;
    }
    long long deadline = deadlineFor(timeout);
    const char* bytes = static_cast<const char*>(buf);
    while (size > 0) {
        switch (waitFor(true, deadline)) {
            case Wait::failed: return false;
            case Wait::expired: errorCode = ETIMEDOUT; return false;
            case Wait::ready: break;
        }
        // With MSG_NOSIGNAL a connection closed by the peer shows as an EPIPE error; otherwise
        // SIGPIPE would by default end the program.
        ssize_t n = ::send(handle, bytes, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            errorCode = errno;
            return false;
        }
        if (n == 0) {
            errorCode = broken_pipe;
            return false;
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    errorCode = ok;
    return true;
}

// One deadline covers the whole string, not each byte. capacity includes the terminator: 4 holds
// "abc", while "abcd" leaves "abc" in the buffer and reports string_too_long. After other failures
// the buffer may have no terminator.
bool win_socket::readString(char* buf, size_t capacity, int timeout) {
    if (state != stOpen) {
        errorCode = not_opened;
        return false;
    }
    long long deadline = deadlineFor(timeout);
    for (size_t i = 0;;) {
        if (i == capacity) {
            if (capacity > 0) buf[capacity - 1] = '\0';
            errorCode = string_too_long;
            return false;
        }
        switch (waitFor(false, deadline)) {
            case Wait::failed: return false;
            case Wait::expired: errorCode = ETIMEDOUT; return false;
            case Wait::ready: break;
        }
        // One byte per call, so nothing after the terminator is taken from the connection; it
        // stays there for the next read.
        ssize_t n = ::recv(handle, buf + i, 1, 0);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            errorCode = errno;
            return false;
        }
        if (n == 0) {
            errorCode = broken_pipe;
            return false;
        }
        if (buf[i++] == '\0') break;
    }
    errorCode = ok;
    return true;
}

bool win_socket::writeString(const char* text) {
    if (state != stOpen) {
        errorCode = not_opened;
        return false;
    }
    const char* p = text;
    // The test follows the send, so the closing zero goes out as well, which is what readString
    // stops at. An empty text still sends that one byte.
    do {
        ssize_t n = ::send(handle, p, 1, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            errorCode = errno;
            return false;
        }
        if (n == 0) {
            errorCode = broken_pipe;
            return false;
        }
    } while (*p++ != '\0');
    errorCode = ok;
    return true;
}

bool win_socket::isOk() { return errorCode == ok; }

void win_socket::errorText(int code, char* buf, size_t bufSize) {
    if (buf == nullptr || bufSize == 0) return;
    const char* text = nullptr;
    char unknown[48];
    switch (code) {
        case ok: text = "ok"; break;
        case not_opened: text = "socket not opened"; break;
        case bad_address: text = "bad address"; break;
        case connection_failed: text = "exceed limit of attempts of connection to server"; break;
        case broken_pipe: text = "connection is broken"; break;
        case invalid_access_mode: text = "invalid access mode"; break;
        case string_too_long: text = "received text does not fit its buffer"; break;
        default:
            text = code > 0 ? strerrordesc_np(code) : nullptr;
            if (text == nullptr) {
                std::snprintf(unknown, sizeof unknown, "unknown error code %u", static_cast<unsigned>(code));
                text = unknown;
            }
    }
    size_t length = std::strlen(text);
    // Cut to leave room for the terminator: with bufSize 10, "bad address" becomes "bad addre".
    if (length > bufSize - 1) length = bufSize - 1;
    std::memcpy(buf, text, length);
    buf[length] = '\0';
}

void win_socket::getErrorText(char* buf, size_t bufSize) { errorText(errorCode, buf, bufSize); }

socket_t* win_socket::accept() {
    if (state != stOpen) {
        errorCode = not_opened;
        return nullptr;
    }
    int fd;
    do {
        // There is no deadline here: the call blocks until a connection comes or accept fails.
        // Close-on-exec keeps the new descriptor out of programs started later.
        fd = ::accept4(handle, nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        errorCode = errno;
        return nullptr;
    }
    if (!setNoDelay(fd)) {
        errorCode = errno;
        ::close(fd);
        return nullptr;
    }
    errorCode = ok;
    // The caller owns the new socket and must delete it.
    return new win_socket(fd);
}

bool win_socket::cancelAccept() {
    // Shutting a listening socket down wakes an accept blocked on it; the connect to our own address
    // does the same where the shutdown does not.
    if (state == stOpen) ::shutdown(handle, SHUT_RDWR);
    bool closed = close();
    if (address != nullptr) {
        win_socket waker(address.get());
        // One pass without a pause, so a refusal does not hold up the caller; the outcome is
        // ignored and the close result is returned.
        waker.open(1, 0);
    }
    return closed;
}

bool win_socket::shutdown() {
    if (state == stOpen) {
        // Set before the system call, so later reads and writes report not_opened even when it
        // fails. The descriptor stays held until close. On a socket that is not open, shutdown
        // does nothing and returns true.
        state = stShutdown;
        if (::shutdown(handle, SHUT_RDWR) != 0) {
            errorCode = errno;
            return false;
        }
    }
    errorCode = ok;
    return true;
}

bool win_socket::close() {
    if (state == stClosed) return true;
    // State and handle are reset before the descriptor is released, so a second close returns at
    // once and cannot hit a number the system has since given to another file.
    state = stClosed;
    int fd = handle;
    handle = -1;
    // Linux releases the descriptor even when close reports EINTR, so it is never retried.
    if (::close(fd) != 0 && errno != EINTR) {
        errorCode = errno;
        return false;
    }
    errorCode = ok;
    return true;
}

char* win_socket::getPeerName() {
    if (state != stOpen) {
        errorCode = not_opened;
        return nullptr;
    }
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(handle, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
        errorCode = errno;
        return nullptr;
    }
    if (peer.sin_family != AF_INET) {
        errorCode = EAFNOSUPPORT;
        return nullptr;
    }
    // The caller owns the text and frees it with delete[]. INET_ADDRSTRLEN covers the longest IPv4
    // text with its terminator.
    char* text = new char[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &peer.sin_addr, text, INET_ADDRSTRLEN);
    errorCode = ok;
    return text;
}

int win_socket::getHandle() { return handle; }
