// Helpers shared by the platform tests: private temporary folders, running outside programs, UTF-8.
#pragma once

#include "common/temp_dir.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace testsupport {

using TempDir = orvex::testing::TempDir;

// Runs a program (no shell) with arguments, its standard output and error into `output`; returns the
// exit status, or -1 when it could not be started or was killed. `timeoutSeconds` ends it with SIGKILL.
int run(const std::vector<std::string>& argv, std::string* output = nullptr, int timeoutSeconds = 120);

// The first of the given programs that exists and is executable, or "".
std::string findProgram(const std::vector<std::string>& candidates);

// The Debian python (the one the python3-xlrd/xlwt packages install for), or "".
std::string debianPython();

std::string toUtf8(const std::u16string& s);
std::u16string fromUtf8(const std::string& s);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& data);

// The permission bits of a file or folder; a missing one fails the calling test.
inline mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// The folder of the committed test fixtures.
std::string fixture(const std::string& name);

}  // namespace testsupport
