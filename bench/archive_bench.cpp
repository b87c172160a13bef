// Throughput and memory of the backup archiver against gzip -1 / gunzip, in the same run on the same file.
//
//   bench_archive           a 64 MiB and a 512 MiB file: throughput, sizes and ratios, peak RSS of each run
//   bench_archive --quick   a 4 MiB file, checked byte for byte (the smoke run of `make test`)
//
// Each operation runs in a process of its own, so its peak resident set (wait4's ru_maxrss) is its own; the
// archiver and gzip both flush their output to disk (the archiver does so itself; gzip's output is fsync'ed
// by the timer), so the times compare like with like. The input is book-like data: text records, numbers,
// some random bytes and empty pages.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "backup_file.h"

namespace {

struct Run {
  double seconds = 0;
  long peakKiB = 0;
  bool ok = false;
};

// Runs this program again as "--backup SRC ARCHIVE" or "--restore ARCHIVE DEST", so that the child's peak
// resident set is its own and nothing of the parent's.
Run archiver(const std::vector<std::string>& args) {
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv = {const_cast<char*>("/proc/self/exe")};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv("/proc/self/exe", argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  ::wait4(pid, &status, 0, &ru);
  Run r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.peakKiB = ru.ru_maxrss;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

bool fsyncPath(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// Runs a command with stdin and stdout redirected to files, then flushes the output file.
Run command(const std::vector<std::string>& argv, const std::string& in, const std::string& out) {
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    int i = ::open(in.c_str(), O_RDONLY);
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (i < 0 || o < 0) _exit(127);
    ::dup2(i, 0);
    ::dup2(o, 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  ::wait4(pid, &status, 0, &ru);
  bool synced = fsyncPath(out);
  Run r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.peakKiB = ru.ru_maxrss;
  r.ok = synced && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

void makeInput(const std::string& path, size_t bytes) {
  std::mt19937 gen(42);
  auto rng = [&] { return static_cast<unsigned>(gen()); };
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::exit(2);
  std::vector<char> page(8192);
  static const char* words[] = {"現金", "銀行存款", "應收帳款", "voucher", "sales", "rent", "salary", "tax", "office"};
  for (size_t done = 0; done < bytes; done += page.size()) {
    unsigned kind = rng() % 10;
    if (kind == 0) {
      std::fill(page.begin(), page.end(), 0);  // a free page
    } else if (kind == 1) {
      for (auto& c : page) c = static_cast<char>(rng());  // index or picture bytes
    } else {
      size_t i = 0;
      while (i < page.size()) {  // records: number, date, account, text, amount
        char rec[160];
        int n = std::snprintf(rec, sizeof rec, "%08u|2026/%02u/%02u|%04u|%s %s|%u.%02u\n", rng() % 100000000,
                              1 + rng() % 12, 1 + rng() % 28, 1000 + rng() % 8000, words[rng() % 9],
                              words[rng() % 9], rng() % 1000000, rng() % 100);
        for (int k = 0; k < n && i < page.size(); ++k) page[i++] = rec[k];
      }
    }
    std::fwrite(page.data(), 1, std::min(page.size(), bytes - done), f);
  }
  std::fclose(f);
}

bool sameFiles(const std::string& a, const std::string& b) {
  FILE* fa = std::fopen(a.c_str(), "rb");
  FILE* fb = std::fopen(b.c_str(), "rb");
  bool same = fa && fb;
  std::vector<char> ba(1 << 20), bb(1 << 20);
  while (same) {
    size_t na = std::fread(ba.data(), 1, ba.size(), fa);
    size_t nb = std::fread(bb.data(), 1, bb.size(), fb);
    if (na != nb || std::memcmp(ba.data(), bb.data(), na) != 0) same = false;
    if (na == 0) break;
  }
  if (fa) std::fclose(fa);
  if (fb) std::fclose(fb);
  return same;
}

int64_t fileSize(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 ? st.st_size : -1;
}

int64_t archiveSize(const std::string& archive) {
  int64_t total = fileSize(archive);
  for (int k = 2; fileSize(TBackupFile::VolumeName(archive, k)) >= 0; ++k)
    total += fileSize(TBackupFile::VolumeName(archive, k));
  return total;
}

void warm(const std::string& path) {
  std::vector<char> buf(1 << 20);
  FILE* f = std::fopen(path.c_str(), "rb");
  while (f && std::fread(buf.data(), 1, buf.size(), f) > 0) {
  }
  if (f) std::fclose(f);
}

bool benchOne(const std::string& dir, size_t mib) {
  const std::string src = dir + "/books.orv";
  const std::string archive = dir + "/books.obf";
  const std::string restored = dir + "/out";
  const std::string gz = dir + "/books.gz";
  const std::string gunz = dir + "/books.gunzip";
  const double mb = static_cast<double>(mib) * 1048576.0 / 1e6;
  makeInput(src, mib << 20);
  ::mkdir(restored.c_str(), 0755);
  warm(src);

  Run backup = archiver({"--backup", src, archive});
  Run gzip = command({"gzip", "-1", "-c"}, src, gz);
  warm(archive);
  Run restore = archiver({"--restore", archive, restored});
  warm(gz);
  Run gunzip = command({"gunzip", "-c"}, gz, gunz);

  const bool same = sameFiles(src, restored + "/books.orv") && sameFiles(src, gunz);
  const int64_t a = archiveSize(archive), g = fileSize(gz);
  std::printf("%zu MiB input:\n", mib);
  std::printf("  archive  %7.3f s  %8.1f MB/s  %10lld bytes  peak RSS %6ld KiB\n", backup.seconds,
              mb / backup.seconds, static_cast<long long>(a), backup.peakKiB);
  std::printf("  gzip -1  %7.3f s  %8.1f MB/s  %10lld bytes  peak RSS %6ld KiB\n", gzip.seconds, mb / gzip.seconds,
              static_cast<long long>(g), gzip.peakKiB);
  std::printf("  restore  %7.3f s  %8.1f MB/s                    peak RSS %6ld KiB\n", restore.seconds,
              mb / restore.seconds, restore.peakKiB);
  std::printf("  gunzip   %7.3f s  %8.1f MB/s                    peak RSS %6ld KiB\n", gunzip.seconds,
              mb / gunzip.seconds, gunzip.peakKiB);
  std::printf("  ratios: archive/gzip-1 throughput %.2f, restore/gunzip throughput %.2f, archive/gzip size %.3f\n",
              gzip.seconds / backup.seconds, gunzip.seconds / restore.seconds,
              static_cast<double>(a) / static_cast<double>(g));
  std::printf("  restored and gunzipped files identical to the input: %s\n", same ? "yes" : "NO");
  std::filesystem::remove_all(restored);
  for (const auto& p : {src, archive, gz, gunz}) ::unlink(p.c_str());
  return backup.ok && restore.ok && gzip.ok && gunzip.ok && same;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--backup") == 0) {  // the program's settings for its backups
    TBackupFile bf;
    bf.BackupTitle = "Backup orvex";
    bf.CompressionLevel = clFastest;
    bf.MaxSize = 2147483647;
    return bf.Backup({argv[2]}, argv[3]) ? 0 : 1;
  }
  if (argc == 4 && std::strcmp(argv[1], "--restore") == 0) {
    TBackupFile bf;
    return bf.Restore(argv[2], argv[3]) ? 0 : 1;
  }
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const char* base = std::getenv("TMPDIR");
  std::string dir = std::string(base && *base ? base : "/tmp") + "/bench-archive-XXXXXX";
  if (!::mkdtemp(dir.data())) return 2;
  bool ok = true;
  if (quick) {
    ok = benchOne(dir, 4);
  } else {
    for (size_t mib : {64, 512}) ok = benchOne(dir, mib) && ok;
    std::printf("The archiver's peak RSS stays flat from 64 MiB to 512 MiB when memory does not grow with size.\n");
  }
  std::filesystem::remove_all(dir);
  return ok ? 0 : 1;
}
