// Runs the scriptable point-of-sale server (fake_pos_server.py) for one test: a private temporary folder
// holds its configuration and log, it listens on 127.0.0.1 on a port the system picks, and the destructor
// waits for it (bounded) and removes the folder.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace testsupport {

// One line of the server's log: its event word and its key=value fields.
struct FakePosEvent {
    std::string name;
    std::map<std::string, std::string> fields;
    std::string operator[](const std::string& key) const;
};

class FakePos {
public:
    // Starts the server with the JSON configuration; ADD_FAILURE and port() 0 when it does not come up.
    explicit FakePos(const std::string& configJson);
    ~FakePos();
    FakePos(const FakePos&) = delete;
    FakePos& operator=(const FakePos&) = delete;

    int port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    // Waits up to `seconds` for the server to end; true when it ended by itself.
    bool finish(int seconds = 15);
    // The log so far (complete after finish).
    std::vector<FakePosEvent> events() const;
    std::vector<FakePosEvent> events(const std::string& name) const;

private:
    std::string dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// Hex text of bytes, lower case, as the server logs them.
std::string toHex(const void* data, size_t size);
std::string toHex(const std::string& bytes);

}  // namespace testsupport
