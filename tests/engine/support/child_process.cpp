// Child processes for crash and multi-process tests (see child_process.h).
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#ifndef ORVEX_BINARY_DIR
// Without a path from the build, programs are looked up from the working directory: "x" becomes
// "./tests/x".
#define ORVEX_BINARY_DIR "."
#endif

extern char** environ;

namespace orvex::testing {

std::string testProgram(const std::string& name) { return std::string(ORVEX_BINARY_DIR) + "/tests/" + name; }

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& environment, bool withInput) {
    int out[2], in[2] = {-1, -1};
    // dup2 copies lose the close-on-exec flag, so only descriptors 0 and 1 reach the new program.
    // Otherwise it would hold the write end of its own input and never see that input end.
    if (pipe2(out, O_CLOEXEC) != 0) return;
    if (withInput && pipe2(in, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return;
    }
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; e++) env.emplace_back(*e);
    for (const std::string& e : environment) env.push_back(e);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // The argument and environment arrays are built before the fork, so the child makes only
    // system calls before execve.
    child = fork();
    if (child == 0) {
        dup2(out[1], 1);
        if (withInput) dup2(in[0], 0);
        execve(program.c_str(), argv.data(), envp.data());
        // Reached only when execve fails; _exit skips the exit handlers and stdio buffers
        // inherited from the parent.
        _exit(127);
    }
    // While the parent held this write end, read would never report the end of output.
    close(out[1]);
    output = out[0];
    if (withInput) {
        close(in[0]);
        input = in[1];
    }
}

ChildProcess::~ChildProcess() {
    if (child > 0) kill();
    if (output >= 0) close(output);
    if (input >= 0) close(input);
}

std::optional<std::string> ChildProcess::readLine(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        // Buffered lines come before the end and deadline checks, so they are returned even after
        // the child has ended. From "a\nb", "a" is returned and "b" waits for its newline.
        if (size_t nl = buffered.find('\n'); nl != std::string::npos) {
            std::string line = buffered.substr(0, nl);
            buffered.erase(0, nl + 1);
            return line;
        }
        if (eof || output < 0) return std::nullopt;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return std::nullopt;
        pollfd p{output, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the deadline check above.
        if (poll(&p, 1, int(left)) <= 0) continue;
        char buf[4096];
        ssize_t n = read(output, buf, sizeof buf);
        if (n <= 0) {
            eof = true;
        } else {
            buffered.append(buf, size_t(n));
        }
    }
}

void ChildProcess::send(const std::string& line) {
    std::string text = line + "\n";
    // A failed or short write closes the input, and later sends do nothing.
    if (input >= 0 && write(input, text.data(), text.size()) != ssize_t(text.size())) {
        close(input);
        input = -1;
    }
}

std::string ChildProcess::call(const std::string& line, int timeoutMs) {
    send(line);
    return readLine(timeoutMs).value_or("<no answer>");
}

void ChildProcess::kill() {
    // The guard matters: ::kill with pid -1 would signal every process the user may signal.
    if (child <= 0) return;
    ::kill(child, SIGKILL);
    waitpid(child, &status, 0);
    child = -1;
}

bool ChildProcess::running() {
    if (child <= 0) return false;
    if (waitpid(child, &status, WNOHANG) != child) return true;
    // Once reaped, the pid may be reused, so it is forgotten while status stays for wait.
    child = -1;
    return false;
}

int ChildProcess::wait(int timeoutMs) {
    if (child <= 0) return status;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        pid_t r = waitpid(child, &status, WNOHANG);
        if (r == child) {
            child = -1;
            // This is the raw wait status: exit code 3 arrives as 768.
            return status;
        }
        usleep(2000);
    }
    kill();
    return -1;
}

}  // namespace orvex::testing
