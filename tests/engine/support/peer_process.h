// A second process for multi-process tests: the lock peer program (tests/engine/lockpeer.cpp) started
// with pipes on its standard input and output. Commands go in as lines; each answer is one line.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace orvex::test {

// A private temporary folder removed with everything in it when the object goes.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::string& path() const { return folder; }
    std::string file(const std::string& name) const { return folder + "/" + name; }

private:
    std::string folder;
};

// A name no other test or run on this machine uses.
std::string uniqueName(const std::string& stem);

class PeerProcess {
public:
    // Starts the peer with the given extra environment ("NAME=value") on top of this process's.
    explicit PeerProcess(const std::vector<std::string>& environment = {});
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    void send(const std::string& line);
    // The next answer line, or nothing when none came within timeoutMs.
    std::optional<std::string> reply(int timeoutMs = 10000);
    // Sends a command and returns its answer ("<no answer>" when it stays blocked past timeoutMs).
    std::string call(const std::string& line, int timeoutMs = 10000);
    // Kills the peer with SIGKILL and reaps it.
    void kill();
    // Waits for the peer to end; its exit status as waitpid reports it, or -1 when it did not end in time.
    int wait(int timeoutMs = 10000);
    pid_t pid() const { return child; }

private:
    pid_t child = -1;
    int toPeer = -1;
    int fromPeer = -1;
    std::string buffered;
};

}  // namespace orvex::test
