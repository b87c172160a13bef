/*
 * Starts a child process whose standard input and output are pipes held here, and exchanges
 * newline-ended text with it. Replies pass through a buffer that outlives each call, so bytes read
 * beyond one line serve the next. The stored process id is positive only while a child is still to
 * be reaped, and killing, waiting and destruction all depend on that. Temporary folders and unique
 * names for tests are made here too.
 */
#include "peer_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

extern char** environ;

namespace orvex::test {

TempFolder::TempFolder() {
    const char* base = std::getenv("TMPDIR");
    // A relative or empty TMPDIR is passed over for /tmp, so the folder's path stays absolute.
    std::string templ = std::string(base != nullptr && base[0] == '/' ? base : "/tmp") + "/orvex-test-XXXXXX";
    // mkdtemp overwrites the X's in place, so it needs a writable, null-terminated copy.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back(0);
    if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder = buf.data();
}

TempFolder::~TempFolder() {
    // With an error code, remove_all reports failure there instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

std::string uniqueName(const std::string& stem) {
    static std::atomic<int> counter{0};
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    // The counter separates calls within one process, the pid separates live processes, and the
    // nanoseconds help when a later run gets the same pid.
    return stem + "-" + std::to_string(getpid()) + "-" + std::to_string(ts.tv_nsec) + "-" +
           std::to_string(counter++);
}

PeerProcess::PeerProcess(const std::vector<std::string>& environment) {
    int in[2], out[2];
    // Close-on-exec keeps the original pipe ends out of the child; the dup2 copies on 0 and 1 lack
    // the flag and survive.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; e++) env.push_back(*e);
    for (const std::string& extra : environment) {
        // The key keeps its '=', so "A=1" replaces an inherited "A=0" but leaves "AB=0" alone.
        std::string key = extra.substr(0, extra.find('=') + 1);
        std::erase_if(env, [&](const std::string& s) { return s.rfind(key, 0) == 0; });
        env.push_back(extra);
    }
    std::vector<char*> envp;
    // These pointers refer into env's strings, so env must stay unchanged until the spawn returns.
    for (std::string& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string program = std::string(ORVEX_BINARY_DIR) + "/tests/orvex_lockpeer";
    char* argv[] = {program.data(), nullptr};
    int rc = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    toPeer = in[1];
    fromPeer = out[0];
    if (rc != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
}

PeerProcess::~PeerProcess() {
    if (child > 0) kill();
    if (toPeer >= 0) ::close(toPeer);
    if (fromPeer >= 0) ::close(fromPeer);
}

void PeerProcess::send(const std::string& line) {
    std::string text = line + "\n";
    ssize_t n = ::write(toPeer, text.data(), text.size());
    (void)n;
}

std::optional<std::string> PeerProcess::reply(int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Looking in the buffer first returns a line that has already arrived even when timeoutMs
        // is 0.
        size_t eol = buffered.find('\n');
        if (eol != std::string::npos) {
            std::string line = buffered.substr(0, eol);
            buffered.erase(0, eol + 1);
            return line;
        }
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                             std::chrono::steady_clock::now())
                           .count());
        if (left <= 0) return std::nullopt;
        pollfd p{fromPeer, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the deadline check, which decides whether
        // to give up.
        if (poll(&p, 1, left) <= 0) continue;
        char buf[4096];
        ssize_t n = ::read(fromPeer, buf, sizeof buf);
        if (n <= 0) return std::nullopt;
        buffered.append(buf, size_t(n));
    }
}

std::string PeerProcess::call(const std::string& line, int timeoutMs) {
    send(line);
    return reply(timeoutMs).value_or("<no answer>");
}

void PeerProcess::kill() {
    if (child <= 0) return;
    ::kill(child, SIGKILL);
    int status;
    waitpid(child, &status, 0);
    // Forgetting the reaped pid keeps a later call from signalling an unrelated process that
    // reuses it.
    child = -1;
}

int PeerProcess::wait(int timeoutMs) {
    if (child <= 0) return -1;
    // Polls every 10 ms, at least once even for a timeout of 0; on timeout the child stays set, so
    // it can still be killed.
    for (int waited = 0; waited <= timeoutMs; waited += 10) {
        int status;
        if (waitpid(child, &status, WNOHANG) == child) {
            child = -1;
            return status;
        }
        usleep(10000);
    }
    return -1;
}

}  // namespace orvex::test
