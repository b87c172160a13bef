/*
 * Starts outside programs for the tests and captures what they print, and converts text between
 * UTF-16 and UTF-8. A run sends the child's output to a file in a temporary folder, polls until
 * the child ends or its time is up, then loads that file through the same whole-file reader the
 * tests can call. The functions share no state, so they can be called in any order.
 */
#include "platform_test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testsupport {

int run(const std::vector<std::string>& argv, std::string* output, int timeoutSeconds) {
  TempDir dir;
  std::string outFile = dir.file("output");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // File actions run in the order they were added, so descriptor 1 is already the output file
  // here. Sharing one open file gives both streams a single offset, so neither overwrites the
  // other.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  // The argument array must end in a null pointer. The other entries point into `argv`, which
  // outlives the spawn call.
  args.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // `output` is left untouched when the program cannot be started.
  if (rc != 0) return -1;
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  for (;;) {
    // WNOHANG returns at once while the child runs, which lets the loop check the deadline between
    // 20 ms sleeps.
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // Reaps the killed child, so no zombie stays behind and its output has ended before the file
      // is read.
      waitpid(pid, &status, 0);
      if (output) *output = readFile(outFile) + "\n(killed after " + std::to_string(timeoutSeconds) + " s)";
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (output) *output = readFile(outFile);
  // A child ended by a signal has no exit status and gives -1 too.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string findProgram(const std::vector<std::string>& candidates) {
  for (const auto& c : candidates)
    if (access(c.c_str(), X_OK) == 0) return c;
  return {};
}

std::string debianPython() { return findProgram({"/usr/bin/python3"}); }

std::string toUtf8(const std::u16string& s) {
  std::string o;
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    // Joins a surrogate pair and skips its second half: D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600. An unpaired surrogate falls through to the three-byte form.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    if (c < 0x80) {
      o += static_cast<char>(c);
    } else if (c < 0x800) {
      o += static_cast<char>(0xC0 | c >> 6);
      o += static_cast<char>(0x80 | (c & 63));
    } else if (c < 0x10000) {
      o += static_cast<char>(0xE0 | c >> 12);
      o += static_cast<char>(0x80 | ((c >> 6) & 63));
      o += static_cast<char>(0x80 | (c & 63));
    } else {
      o += static_cast<char>(0xF0 | c >> 18);
      o += static_cast<char>(0x80 | ((c >> 12) & 63));
      o += static_cast<char>(0x80 | ((c >> 6) & 63));
      o += static_cast<char>(0x80 | (c & 63));
    }
  }
  return o;
}

std::u16string fromUtf8(const std::string& s) {
  std::u16string o;
  for (size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    char32_t c;
    int n;
    // The lead byte's high bits give the sequence length `n`, and its low bits start the value: E4
    // B8 AD starts at 4 with n = 3 and ends as 0x4E2D.
    if (b < 0x80) { c = b; n = 1; }
    else if ((b >> 5) == 6) { c = b & 0x1F; n = 2; }
    else if ((b >> 4) == 14) { c = b & 0x0F; n = 3; }
    else { c = b & 0x07; n = 4; }
    for (int k = 1; k < n && i + k < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += n;
    // Values past 0xFFFF need two units: 0x1F600 leaves 0xF600, which splits into D83D and DE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      o += static_cast<char16_t>(0xD800 + (c >> 10));
      o += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      o += static_cast<char16_t>(c);
    }
  }
  return o;
}

std::string readFile(const std::string& path) {
  // A file that cannot be opened reads as an empty string, the same as an empty file.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
}

std::string fixture(const std::string& name) {
  return std::string(ORVEX_SOURCE_DIR) + "/tests/platform/fixtures/" + name;
}

}  // namespace testsupport
