// Runs a shell command for a test or a torture program and keeps what it printed.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

// Runs `command` with its standard error joined to its output, which is kept in `output`; true when it exits
// 0. A death by a signal, or an exit status above 1, is added to the output.
inline bool runCommand(const std::string& command, std::string& output) {
    output.clear();
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) return false;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, n);
    const int status = pclose(p);
    if (status != 0 && WIFSIGNALED(status)) output += "(killed by signal " + std::to_string(WTERMSIG(status)) + ")";
    if (status != 0 && WIFEXITED(status) && WEXITSTATUS(status) > 1)
        output += "(exit status " + std::to_string(WEXITSTATUS(status)) + ")";
    return status == 0;
}
