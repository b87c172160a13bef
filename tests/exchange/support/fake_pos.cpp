// Starting, watching and reading the log of the fake point-of-sale server.
#include "fake_pos.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

// Runs a Python server as a child process for the length of one test. The constructor writes the
// configuration, spawns the script and learns the port from the child's standard output; the
// events are parsed afterwards from a log in the same private folder. The child's process id is
// the shared state: -1 means there is nothing to wait for or kill, so every path that reaps the
// child resets it or ends the object.
extern char** environ;

namespace testsupport {

// An absent key reads as an empty string and, unlike std::map's own operator[], adds no entry.
std::string FakePosEvent::operator[](const std::string& key) const {
    auto it = fields.find(key);
    return it == fields.end() ? std::string() : it->second;
}

std::string toHex(const void* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; i++) {
        // High nibble first: byte 0x4f gives "4f".
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

std::string toHex(const std::string& bytes) { return toHex(bytes.data(), bytes.size()); }

FakePos::FakePos(const std::string& configJson) {
    std::string templ = (std::filesystem::temp_directory_path() / "fakepos.XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed";
        return;
    }
    dir_ = templ;
    // The temporary stream closes at the end of this statement, so the configuration is flushed
    // before the child starts.
    std::ofstream(dir_ + "/config.json") << configJson;

    int out[2];
    if (pipe(out) != 0) {
        ADD_FAILURE() << "pipe failed";
        return;
    }
    std::string script = std::string(ORVEX_SOURCE_DIR) + "/tests/exchange/fake_pos_server.py";
    std::string config = dir_ + "/config.json", log = dir_ + "/log.txt";
    const char* argv[] = {"python3", script.c_str(), config.c_str(), log.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end closed, read reports end of file if the child exits without
    // printing its port.
    close(out[1]);
    if (rc != 0) {
        pid_ = -1;
        close(out[0]);
        ADD_FAILURE() << "cannot start python3";
        return;
    }
    // The first line is "PORT <n>"; give the interpreter 20 seconds at most to get there.
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd pfd{out[0], POLLIN, 0};
        // The short poll lets the loop recheck the deadline while the child is silent.
        if (poll(&pfd, 1, 200) <= 0) continue;
        char buf[64];
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    if (line.rfind("PORT ", 0) == 0) port_ = std::atoi(line.c_str() + 5);
    if (port_ <= 0 || port_ > 65535) ADD_FAILURE() << "fake server did not report its port: " << line;
}

bool FakePos::finish(int seconds) {
    // Also true on a repeated call, even if the first one had to kill the server.
    if (pid_ < 0) return true;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // The id is reaped and may be reused by the system, so the destructor must not signal
            // it.
            pid_ = -1;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return false;
}

// A server still running is killed at once; call finish first when the log must be complete.
FakePos::~FakePos() {
    if (pid_ >= 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) {
        std::error_code ec;
        // The error_code overload reports failure without throwing, which a destructor must not
        // do.
        std::filesystem::remove_all(dir_, ec);
    }
}

// Reads the log anew on each call, keeping line order; a log not yet created gives an empty list.
std::vector<FakePosEvent> FakePos::events() const {
    std::vector<FakePosEvent> result;
    std::ifstream in(dir_ + "/log.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        FakePosEvent event;
        words >> event.name;
        std::string field;
        while (words >> field) {
            size_t eq = field.find('=');
            // Splits at the first '=', so "a=b=c" stores "b=c" under "a"; a repeated key keeps its
            // last value.
            if (eq != std::string::npos) event.fields[field.substr(0, eq)] = field.substr(eq + 1);
        }
        result.push_back(std::move(event));
    }
    return result;
}

std::vector<FakePosEvent> FakePos::events(const std::string& name) const {
    std::vector<FakePosEvent> result;
    for (auto& e : events())
        if (e.name == name) result.push_back(e);
    return result;
}

}  // namespace testsupport
