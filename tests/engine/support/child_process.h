// A child process started from a program path with arguments and extra environment, its standard output on
// a pipe (and, when asked, its standard input too). Used by the crash and multi-process tests of commits.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace orvex::testing {

class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& environment = {}, bool withInput = false);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line of output, or nothing when none came within timeoutMs or the output ended.
    std::optional<std::string> readLine(int timeoutMs);
    // Sends a line to the child's input (withInput only).
    void send(const std::string& line);
    // Sends a line and returns the answer line ("<no answer>" when none came within timeoutMs).
    std::string call(const std::string& line, int timeoutMs = 20000);
    // SIGKILL, then reaps.
    void kill();
    // Waits for the end; the wait status, or -1 when the child did not end within timeoutMs (then killed).
    int wait(int timeoutMs);
    // Whether the child still runs; one that has ended is reaped (its status is then what wait returns).
    bool running();
    pid_t pid() const { return child; }
    bool ended() const { return child < 0; }

private:
    pid_t child = -1;
    int output = -1;
    int input = -1;
    std::string buffered;
    bool eof = false;
    int status = 0;
};

// The path of a test program of the build tree (build/tests/<name>).
std::string testProgram(const std::string& name);

}  // namespace orvex::testing
