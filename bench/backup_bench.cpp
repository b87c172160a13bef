// The manual backup and the restore through the backup service, on generated books, against gzip -1 and gunzip
// of the same file in the same run.
//
//   bench_backup           books of 256 MiB (400,000 vouchers; the file grows in doubling steps, 128 MiB is the
//                          step below): times, throughputs and the ratios; fails below 0.8 x gzip -1
//   bench_backup --quick   books of a few MiB, restored and compared record by record (the smoke run of make test)
//
// The service's backup includes what the user waits for: taking the database lock, touching the file, the
// archive flushed to disk. Its restore includes the proof of the restored books (an open under a private name
// and the integrity check) and the flushes and renames; gunzip only writes its output, which is then fsynced.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backup_service.h"
#include "books_file.h"
#include "books_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Answers the service as a user who picks `file` and confirms everything.
class BenchUi : public BackupUi {
public:
    QString file;
    std::vector<QString> infos;
    int exits = 0;
    std::optional<QString> chooseSaveFile(const QString&, const QString&) override { return file; }
    std::optional<QString> chooseOpenFile(const QString&, const QString&) override { return file; }
    void showInfo(const QString& m) override { infos.push_back(m); }
    bool askYesNo(const QString&) override { return true; }
    bool confirmWarning(const QString&) override { return true; }
    bool askNextVolume(const QString&, const QString&, const QString&) override { return false; }
    void showProgress(int) override {}
    void hideProgress() override {}
    void pump() override {}
    void setBusy(bool, bool) override {}
    void showAutoBackupPanel() override {}
    void focusControl(const QString&) override {}
    void openPage(const QString&) override {}
    void endProcess(int) override { exits++; }
};

bool fsyncPath(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Runs a command with stdin and stdout redirected to files and flushes its output; the seconds, or -1.
double command(const std::vector<std::string>& argv, const std::string& in, const std::string& out) {
    const auto t0 = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int i = ::open(in.c_str(), O_RDONLY);
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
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
    ::waitpid(pid, &status, 0);
    const bool ok = fsyncPath(out) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return ok ? since(t0) : -1;
}

void warm(const std::string& path) {
    std::vector<char> buf(1 << 20);
    FILE* f = std::fopen(path.c_str(), "rb");
    while (f && std::fread(buf.data(), 1, buf.size(), f) > 0) {
    }
    if (f) std::fclose(f);
}

int64_t fileSize(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 ? st.st_size : -1;
}

bool run(const std::string& dir, int vouchers, bool quick) {
    const std::string data = dir + "/db";
    std::filesystem::create_directories(data);
    const std::string books = data + "/books.orv";
    const std::string archive = dir + "/books.obf";
    const std::string gz = dir + "/books.gz";
    const std::string gunz = dir + "/books.gunzip";
    std::string before;
    {
        bookgen::BooksFile f(books);
        bookgen::BookOptions o;
        o.vouchers = vouchers;
        bookgen::writeBooks(f.db(), bookgen::planBooks(o));
        if (quick) before = bookgen::dumpBooks();
        f.close();
    }
    const int64_t size = fileSize(books);
    const double mb = double(size) / 1e6;

    BenchUi ui;
    ui.file = QString::fromStdString(archive);
    auto file = std::make_unique<bookgen::BooksFile>(books);
    BackupService::Seams seams;
    seams.ui = &ui;
    warm(books);
    auto t0 = Clock::now();
    BackupService(file->db(), QString::fromStdString(data), "books", seams).backupClick({});
    const double backup = since(t0);
    const bool backedUp = ui.infos.size() == 1 && ui.infos[0] == QString::fromUtf8("備份完成.");

    warm(books);
    const double gzip = command({"gzip", "-1", "-c"}, books, gz);

    warm(archive);
    ui.infos.clear();
    t0 = Clock::now();
    BackupService(file->db(), QString::fromStdString(data), "books", seams).restoreClick({});
    const double restore = since(t0);
    const bool restored = ui.exits == 1 && ui.infos.size() == 1 &&
                          ui.infos[0] == QString::fromUtf8("修復完成. 請重新執行程式.");
    file.reset();

    warm(gz);
    const double gunzip = command({"gunzip", "-c"}, gz, gunz);

    bool same = true;
    if (quick) {
        bookgen::BooksFile f(books);
        same = bookgen::dumpBooks() == before;
        f.close();
    }
    std::printf("books of %lld bytes (%d vouchers):\n", static_cast<long long>(size), vouchers);
    std::printf("  service backup  %7.3f s  %8.1f MB/s  %10lld bytes\n", backup, mb / backup,
                static_cast<long long>(fileSize(archive)));
    std::printf("  gzip -1         %7.3f s  %8.1f MB/s  %10lld bytes\n", gzip, mb / gzip,
                static_cast<long long>(fileSize(gz)));
    std::printf("  service restore %7.3f s  %8.1f MB/s  (with the open and integrity check of the books)\n", restore,
                mb / restore);
    std::printf("  gunzip          %7.3f s  %8.1f MB/s\n", gunzip, mb / gunzip);
    const double ratio = gzip / backup;
    std::printf("  backup/gzip -1 throughput %.2f (target at least 0.80), restore/gunzip throughput %.2f\n", ratio,
                gunzip / restore);
    if (quick) std::printf("  restored books equal to the backed-up ones: %s\n", same ? "yes" : "NO");
    const bool ok = backedUp && restored && gzip > 0 && gunzip > 0 && same && (quick || ratio >= 0.8);
    if (!ok) std::printf("  FAILED\n");
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const char* base = std::getenv("TMPDIR");
    std::string dir = std::string(base && *base ? base : "/tmp") + "/bench-backup-XXXXXX";
    if (!::mkdtemp(dir.data())) return 2;
    // About 2,000 vouchers make a MiB of books.
    const bool ok = run(dir, quick ? 4000 : 400000, quick);
    std::filesystem::remove_all(dir);
    return ok ? 0 : 1;
}
