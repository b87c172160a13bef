// The FTP download against the curl command-line tool, in the same run, from the same loopback server.
//
//   bench_ftp_download           a 64 MiB file, five rounds each, alternating; fails when the median time of
//                                the download exceeds 1.25 x curl's
//   bench_ftp_download --quick   a 4 MiB file, one round each, checked byte for byte (the smoke run of
//                                `make test`)
//
// The download runs as the program runs it: the transfer on its worker, progress delivered to an event loop
// on this thread, which handles each update as the window would (reading both figures). Both outputs are
// synced to disk before the clock stops (the download does so itself; curl's file is fsync'ed after it
// exits), so the times compare like with like.
#include "ftp_download.h"

#include "common/ftp_server.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    QCoreApplication app(argc, argv);
    const size_t size = quick ? 4u << 20 : 64u << 20;
    const int rounds = quick ? 1 : 5;

    char pattern[] = "/tmp/bench-ftp-XXXXXX";
    if (!mkdtemp(pattern)) return 2;
    std::string dir = pattern;
    std::filesystem::create_directories(dir + "/root/public_html");
    std::string content(size, '\0');
    std::mt19937_64 random(42);
    for (size_t i = 0; i + 8 <= size; i += 8) {
        uint64_t r = random();
        std::memcpy(&content[i], &r, 8);
    }
    std::ofstream(dir + "/root/public_html/tv.exe", std::ios::binary) << content;

    orvex::testing::FtpServerOptions options;
    options.root = dir + "/root";
    orvex::testing::FtpServer server(options);
    if (!server.ok()) {
        std::fprintf(stderr, "the FTP server did not start (python3-pyftpdlib missing?)\n");
        return 2;
    }
    // curl reads the account from a config file, not from its arguments.
    std::ofstream(dir + "/curl.conf") << "user = \"" << options.user << ':' << options.password << "\"\n";
    std::string url = "ftp://" + server.host() + "/%2Fpublic_html/tv.exe";

    FtpRequest request;
    request.host = QString::fromStdString(server.host());
    request.user = QString::fromStdString(options.user);
    request.password = QString::fromStdString(options.password);
    request.folder = "/public_html";
    request.fileName = "tv.exe";
    request.tls = FtpTls::No;

    std::vector<double> ours, theirs;
    long updates = 0;
    bool ok = true;
    for (int round = 0; round < rounds && ok; round++) {
        std::string local = dir + "/ours.part";
        auto t0 = Clock::now();
        FtpDownload download(request, QString::fromStdString(local));
        QEventLoop loop;
        qint64 shown = 0;
        QObject::connect(&download, &FtpDownload::progress, [&](qint64 got, qint64 total) {
            updates++;
            shown = total > 0 ? got * 100 / total : got;
        });
        QObject::connect(&download, &FtpDownload::finished, &loop, &QEventLoop::quit);
        download.start();
        loop.exec();
        ours.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        if (download.result().kind != FtpResult::Done || shown != 100) {
            std::fprintf(stderr, "download failed: %s\n", download.result().reason.toUtf8().constData());
            ok = false;
        }
        if (quick && readAll(local) != content) {
            std::fprintf(stderr, "the download differs from the served file\n");
            ok = false;
        }
        std::filesystem::remove(local);

        std::string out = dir + "/curl.out";
        t0 = Clock::now();
        int status = orvex::testing::runQuietly({"curl", "-sS", "-K", dir + "/curl.conf", "-o", out, url});
        int fd = ::open(out.c_str(), O_RDONLY);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
        theirs.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        if (status != 0 || std::filesystem::file_size(out) != size) {
            std::fprintf(stderr, "curl failed (status %d)\n", status);
            ok = false;
        }
        std::filesystem::remove(out);
    }
    std::filesystem::remove_all(dir);
    if (!ok) return 1;

    double a = median(ours), b = median(theirs), mib = static_cast<double>(size) / (1 << 20);
    double ratio = a / b;
    std::printf("ftp download of %.0f MiB over loopback, median of %d:\n", mib, rounds);
    std::printf("  FtpDownload  %7.3f s  %8.1f MiB/s  (%ld progress updates delivered)\n", a, mib / a, updates);
    std::printf("  curl         %7.3f s  %8.1f MiB/s\n", b, mib / b);
    std::printf("  ratio        %7.2f  (limit 1.25)\n", ratio);
    if (!quick && ratio > 1.25) {
        std::printf("FAILED: the download is more than 1.25 x slower than curl\n");
        return 1;
    }
    return 0;
}
