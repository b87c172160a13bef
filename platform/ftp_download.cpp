// FTP download: address building, the libcurl transfer on the worker, and delivery to the GUI thread.
#include "ftp_download.h"

#include "shared_library.h"

#include <QFile>
#include <QMetaObject>
#include <QUrl>

#include <curl/curl.h>

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <string_view>
#include <memory>
#include <mutex>

namespace {

// Lets callers pass a null `error` when they don't need the reason, as start() does through
// curlApi(nullptr).
void setError(QString* error, const QString& text) {
    if (error) *error = text;
}

// An FTP command ends at a line break, so a CR or LF inside a path segment would split the command
// carrying it; encodeSegment() refuses such text rather than encoding it.
bool hasControlCharacter(const QString& text) {
    for (QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) return true;
    }
    return false;
}

// ASCII only, so the toLatin1() in buildUrl() loses nothing. A name with other letters is refused
// here, not converted.
bool isHostNameCharacter(QChar c) {
    char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '.' ||
           u == '_';
}

// '%' is not in the set, so an address with a zone such as "[fe80::1%eth0]" is refused.
bool isIpv6Character(QChar c) {
    char16_t u = c.unicode();
    return (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F') || (u >= '0' && u <= '9') || u == ':' || u == '.';
}

// Splits "name", "name:port", "[v6]" or "[v6]:port". The host keeps its brackets.
bool splitHost(const QString& text, QString& host, int& port, QString* error) {
    // What follows the host, with its leading colon kept: "[::1]:2121" gives host "[::1]" and rest
    // ":2121". Keeping the colon tells "name:" (refused below) from "name" (no port).
    QString rest;
    if (text.startsWith(u'[')) {
        qsizetype close = text.indexOf(u']');
        // Below 2 covers both a missing bracket (-1) and the empty "[]" (1).
        if (close < 2) {
            setError(error, QStringLiteral("the host \"%1\" has an unclosed bracket").arg(text));
            return false;
        }
        host = text.left(close + 1);
        for (QChar c : host.mid(1, host.size() - 2)) {
            if (!isIpv6Character(c)) {
                setError(error, QStringLiteral("the host \"%1\" is not an IPv6 address").arg(text));
                return false;
            }
        }
        rest = text.mid(close + 1);
    } else {
        // The first colon ends the name, so an IPv6 address without brackets fails: "::1" has its
        // colon at 0 and leaves an empty host.
        qsizetype colon = text.indexOf(u':');
        host = colon < 0 ? text : text.left(colon);
        rest = colon < 0 ? QString() : text.mid(colon);
        if (host.isEmpty()) {
            setError(error, QStringLiteral("no host is given"));
            return false;
        }
        for (QChar c : host) {
            if (!isHostNameCharacter(c)) {
                setError(error, QStringLiteral("the host \"%1\" is not a host name").arg(text));
                return false;
            }
        }
    }
    // 0 stands for "no port given"; buildUrl() then sets none. A port typed as 0 is refused below,
    // so the two cannot be confused.
    port = 0;
    if (!rest.isEmpty()) {
        bool ok = false;
        int value = rest.startsWith(u':') ? rest.mid(1).toInt(&ok) : 0;
        // toInt() alone would accept a sign, so ":+21" is caught here. Text after a bracket
        // without a colon, as in "[::1]x", leaves `ok` false and is a bad port too.
        bool digits = rest.size() > 1 && std::all_of(rest.begin() + 1, rest.end(), [](QChar c) { return c.isDigit(); });
        if (!ok || !digits || value < 1 || value > 65535) {
            setError(error, QStringLiteral("the host \"%1\" has a bad port").arg(text));
            return false;
        }
        port = value;
    }
    return true;
}

// Appends to `out` without adding a slash; the caller places those. A slash inside a segment would
// come out as "%2F" and a space as "%20", so a segment cannot add a level to the path. "." and
// ".." contain nothing that encoding would change, hence the explicit refusal.
bool encodeSegment(const QString& segment, QString& out, QString* error) {
    if (segment == u"." || segment == u".." || hasControlCharacter(segment)) {
        setError(error, QStringLiteral("\"%1\" is not allowed in a server path").arg(segment.toHtmlEscaped()));
        return false;
    }
    out += QString::fromLatin1(QUrl::toPercentEncoding(segment));
    return true;
}

// The functions of libcurl this file calls. libcurl is opened when the first address is built, not at
// program start (see shared_library.h); curl_global_init runs once, right after it opened.
struct CurlApi {
    // decltype only takes the type of each function and never refers to its address, so these
    // members put no link-time dependency on libcurl into the program. The pointers stay null
    // until curlApi() fills them.
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_free) free = nullptr;
    decltype(&curl_url) url = nullptr;
    decltype(&curl_url_cleanup) url_cleanup = nullptr;
    decltype(&curl_url_get) url_get = nullptr;
    decltype(&curl_url_set) url_set = nullptr;
};

// libcurl's functions, or null with the reason in `error`. Any thread.
const CurlApi* curlApi(QString* error) {
    static SharedLibrary library("libcurl.so.4");
    static CurlApi api;
    static bool complete = false;
    static std::once_flag once;
    // A failed load returns before call_once, so the one-time lookup is not used up by it.
    if (!library.load(error)) return nullptr;
    // Threads arriving together wait here until the first has finished, so none sees a half-filled
    // table. `complete` keeps the outcome: if one function is missing, later calls fail with the
    // same reason.
    std::call_once(once, [] {
        complete = library.resolve(api.global_init, "curl_global_init") &&
                   library.resolve(api.easy_init, "curl_easy_init") &&
                   library.resolve(api.easy_setopt, "curl_easy_setopt") &&
                   library.resolve(api.easy_perform, "curl_easy_perform") &&
                   library.resolve(api.easy_cleanup, "curl_easy_cleanup") &&
                   library.resolve(api.easy_getinfo, "curl_easy_getinfo") &&
                   library.resolve(api.easy_strerror, "curl_easy_strerror") && library.resolve(api.free, "curl_free") &&
                   library.resolve(api.url, "curl_url") && library.resolve(api.url_cleanup, "curl_url_cleanup") &&
                   library.resolve(api.url_get, "curl_url_get") && library.resolve(api.url_set, "curl_url_set");
        if (complete) api.global_init(CURL_GLOBAL_DEFAULT);
    });
    if (!complete) {
        setError(error, QStringLiteral("%1 lacks a function the download needs").arg(QString::fromLatin1(library.soname())));
        return nullptr;
    }
    return &api;
}

// Handles exist only once curlApi() succeeded.
const CurlApi& libcurl() { return *curlApi(nullptr); }

// unique_ptr skips its deleter for a null pointer, so libcurl() is reached here only with a handle
// that libcurl itself made.
struct CurlUrlFree {
    void operator()(CURLU* u) const { libcurl().url_cleanup(u); }
};
struct CurlEasyFree {
    void operator()(CURL* c) const { libcurl().easy_cleanup(c); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlFree>;
using CurlEasy = std::unique_ptr<CURL, CurlEasyFree>;

// The parts of the request as a libcurl URL handle; nullptr with a reason.
CurlUrl buildUrl(const FtpRequest& request, QString* error) {
    // The parts are checked before libcurl is opened, so a bad host or name is reported as such
    // even where the library is missing.
    QString host;
    int port = 0;
    if (!splitHost(request.host.trimmed(), host, port, error)) return nullptr;
    if (request.fileName.isEmpty() || request.fileName.contains(u'/')) {
        setError(error, QStringLiteral("the file name \"%1\" is not a plain name").arg(request.fileName.toHtmlEscaped()));
        return nullptr;
    }
    // "%2F" opens an absolute folder: the server is asked to change to "/<folder>" in one step, not to
    // "<folder>" below the login folder.
    QString path = QStringLiteral("/");
    bool absolute = request.folder.startsWith(u'/');
    if (absolute) path += QStringLiteral("%2F");
    for (const QString& segment : request.folder.split(u'/', Qt::SkipEmptyParts)) {
        // No slash directly after the "%2F" opening, which already stands for the root. Folder
        // "/public_html" with "tv.exe" becomes "/%2Fpublic_html/tv.exe", and "pub/tools" becomes
        // "/pub/tools/tv.exe". Empty parts are skipped, so doubled or trailing slashes change
        // nothing.
        if (!path.endsWith(u'/') && !(absolute && path == u"/%2F")) path += u'/';
        if (!encodeSegment(segment, path, error)) return nullptr;
    }
    if (!path.endsWith(u'/')) path += u'/';
    if (!encodeSegment(request.fileName, path, error)) return nullptr;

    // Must come before the first libcurl(), which dereferences the table without a check.
    if (curlApi(error) == nullptr) return nullptr;
    CurlUrl url(libcurl().url());
    QByteArray hostBytes = host.toLatin1(), pathBytes = path.toLatin1();
    bool ok = url && libcurl().url_set(url.get(), CURLUPART_SCHEME, "ftp", 0) == CURLUE_OK &&
              libcurl().url_set(url.get(), CURLUPART_HOST, hostBytes.constData(), 0) == CURLUE_OK &&
              libcurl().url_set(url.get(), CURLUPART_PATH, pathBytes.constData(), 0) == CURLUE_OK;
    if (ok && port != 0) ok = libcurl().url_set(url.get(), CURLUPART_PORT, QByteArray::number(port).constData(), 0) == CURLUE_OK;
    if (!ok) {
        setError(error, QStringLiteral("the server address \"%1\" is not acceptable").arg(request.host.toHtmlEscaped()));
        return nullptr;
    }
    return url;
}

// Whether a failure happened before the server accepted the login (or the secure connection).
bool isConnectFailure(CURLcode code, CURL* curl) {
    // run() asks this only for a failed transfer. These codes count as connect failures even when
    // a 230 reply was already seen.
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_FTP_WEIRD_PASS_REPLY:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_USE_SSL_FAILED:
    case CURLE_LOGIN_DENIED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return true;
    // A timeout can strike at any stage. A connect time of 0 means the connection was never made;
    // a time that cannot be read is treated the same way.
    case CURLE_OPERATION_TIMEDOUT: {
        curl_off_t connected = 0;
        return libcurl().easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connected) != CURLE_OK || connected == 0;
    }
    default:
        return false;
    }
}

}  // namespace

// Surrounding spaces are dropped as well, so " Require " gives Require; an empty text gives
// nullopt, leaving the choice of a default to the caller.
std::optional<FtpTls> ftpTlsFromText(const QString& text) {
    QString t = text.trimmed().toLower();
    if (t == u"try") return FtpTls::Try;
    if (t == u"require") return FtpTls::Require;
    if (t == u"no") return FtpTls::No;
    return std::nullopt;
}

QString ftpFileUrl(const FtpRequest& request, QString* error) {
    CurlUrl url = buildUrl(request, error);
    if (!url) return {};
    char* text = nullptr;
    if (libcurl().url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) {
        setError(error, QStringLiteral("the server address is not acceptable"));
        return {};
    }
    // libcurl allocated this text, so it is copied first and then released with libcurl's own free
    // function.
    QString out = QString::fromLatin1(text);
    libcurl().free(text);
    return out;
}

FtpDownload::FtpDownload(FtpRequest request, QString localPath, std::function<bool(const QString&)> check,
                         QObject* parent)
    : QObject(parent), request_(std::move(request)), localPath_(std::move(localPath)), check_(std::move(check)) {
    // Queued signal connections can carry an FtpResult only once its type is registered.
    qRegisterMetaType<FtpResult>("FtpResult");
}

// Joining is required: destroying a std::thread that is still joinable ends the program. The
// worker also uses this object's members until it returns. finished() is not emitted from here.
FtpDownload::~FtpDownload() {
    cancel();
    if (worker_.joinable()) worker_.join();
}

void FtpDownload::start() {
    if (started_) return;
    // Never reset, so an object serves one download; another needs a new FtpDownload.
    started_ = true;
    curlApi(nullptr);  // libcurl opened and initialised here, on the GUI thread; run() reports a failure
    worker_ = std::thread([this] {
        run();
        // Queued to this object's thread, because finished() must not be emitted on the worker.
        // wait() may get there first, in which case this call finds delivered_ set and does
        // nothing.
        QMetaObject::invokeMethod(this, [this] { deliverFinished(); }, Qt::QueuedConnection);
    });
}

// Blocks the calling thread until the transfer ends by itself; it does not cancel. Call it on the
// GUI thread, since deliverFinished() emits the signals directly.
void FtpDownload::wait() {
    if (!started_) return;
    if (worker_.joinable()) worker_.join();
    deliverFinished();
}

void FtpDownload::deliverFinished() {
    if (delivered_) return;
    // The queued call can arrive while the worker is still returning. The join also makes the
    // worker's plain write to result_ visible to this thread.
    if (worker_.joinable()) worker_.join();
    // Set before the signals, so a slot that calls wait() does not emit them again and isRunning()
    // is already false inside the slots.
    delivered_ = true;
    emit progress(received_.load(), total_.load());
    emit finished(result_);
}

int FtpDownload::onProgress(void* self, long long dltotal, long long dlnow, long long, long long) {
    auto* d = static_cast<FtpDownload*>(self);
    // A nonzero return makes libcurl abandon the transfer with CURLE_ABORTED_BY_CALLBACK, which
    // run() turns into Cancelled.
    if (d->cancel_.load()) return 1;
    d->received_.store(dlnow);
    // libcurl passes 0 while the size is unknown; the progress() signal uses -1 for that.
    d->total_.store(dltotal > 0 ? dltotal : -1);
    // exchange() returns the old value, so an update is queued only when none is pending.
    // Callbacks in between just refresh the counters, which the pending update reads when it runs.
    if (!d->progressQueued_.exchange(true)) {
        QMetaObject::invokeMethod(
            d,
            [d] {
                // Cleared before the counters are read: a value stored after the read then finds
                // the flag down and queues a new update. Clearing it afterwards could lose the
                // latest value.
                d->progressQueued_.store(false);
                // After wait() has delivered the result, a leftover update may still be in the
                // queue; it must not emit progress after finished().
                if (!d->delivered_) emit d->progress(d->received_.load(), d->total_.load());
            },
            Qt::QueuedConnection);
    }
    return 0;
}

// The server's replies on the control connection, a line at a time.
size_t FtpDownload::onReply(char* data, size_t size, size_t count, void* self) {
    auto* d = static_cast<FtpDownload*>(self);
    const size_t total = size * count;
    const std::string_view line(data, total);
    // The space marks the last line of a reply; "230-" lines of a longer welcome text do not
    // count.
    if (line.substr(0, 4) == "230 ") d->loggedIn_ = true;
    if (d->loggedIn_ && line.substr(0, 4) == "213 ") {
        // The reply to SIZE, the only command of ours that answers 213.
        std::string_view text = line.substr(4);
        while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
        qint64 value = 0;
        // `data` has no terminating zero, so the end is passed explicitly. "213 1048576\r\n" gives
        // 1048576. Trailing text stops the parse before the end and a number too large for qint64
        // sets `ec`; both are refused.
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 0) {
            d->sizeProblem_ = QStringLiteral("the server's size of the file (\"%1\") is not a size")
                                  .arg(QString::fromLatin1(text.data(), static_cast<qsizetype>(std::min<size_t>(text.size(), 40))));
            // Returning less than `total` makes libcurl stop with a write error; run() finds the
            // real cause in sizeProblem_.
            return 0;
        }
        if (value > d->request_.maxBytes) {
            d->sizeProblem_ = QStringLiteral("the server announces %1 bytes, more than the %2 accepted")
                                  .arg(value)
                                  .arg(d->request_.maxBytes);
            return 0;
        }
        d->announced_ = value;
    }
    return total;
}

size_t FtpDownload::onData(char* data, size_t size, size_t count, void* self) {
    auto* d = static_cast<FtpDownload*>(self);
    size_t total = size * count;
    // Checked before writing, so the local file never grows past maxBytes. With the default
    // 1073741824 and 1073741000 bytes written, a block of 1000 is refused whole.
    if (d->written_ + static_cast<qint64>(total) > d->request_.maxBytes) {
        d->sizeProblem_ = QStringLiteral("the file is larger than the %1 bytes accepted").arg(d->request_.maxBytes);
        return 0;
    }
    size_t done = 0;
    while (done < total) {
        // write() may take only part of the block, so the loop goes on from `done`; an interrupted
        // call is simply repeated.
        ssize_t n = ::write(d->fd_, data + done, total - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            d->writeFailed_ = true;
            // Saved at once, since later calls may overwrite errno before run() builds the
            // message.
            d->writeErrno_ = errno;
            return 0;
        }
        done += static_cast<size_t>(n);
    }
    // Counted only when the whole block is written, so after a failed write the reported bytes may
    // be fewer than the file held.
    d->written_ += static_cast<qint64>(total);
    return total;
}

// Runs on the worker and leaves its outcome in result_, which the GUI thread reads after the join.
// A refused address returns before the local file is touched; from the unlink on, an earlier file
// of that name is gone even if the download fails.
void FtpDownload::run() {
    QString error;
    CurlUrl url = buildUrl(request_, &error);
    if (!url) {
        result_ = FtpResult{FtpResult::ConnectFailed, error, 0};
        return;
    }
    QByteArray local = QFile::encodeName(localPath_);
    if (unlink(local.constData()) != 0 && errno != ENOENT) {
        result_ = FtpResult{FtpResult::LocalFailed, QStringLiteral("%1: %2").arg(localPath_, QString::fromLocal8Bit(strerror(errno))), 0};
        return;
    }
    // With the old name removed, O_EXCL insists on creating a new file: if something reappears at
    // the path in between, the open fails instead of writing into it. Only the owner may read or
    // write the result.
    fd_ = ::open(local.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        result_ = FtpResult{FtpResult::LocalFailed, QStringLiteral("%1: %2").arg(localPath_, QString::fromLocal8Bit(strerror(errno))), 0};
        return;
    }

    CurlEasy curl(libcurl().easy_init());
    char errorBuffer[CURL_ERROR_SIZE] = {};
    QByteArray user = request_.user.toUtf8(), password = request_.password.toUtf8(), caFile = QFile::encodeName(request_.caFile);
    // Stays in force when no handle could be made, so the code below still reports a failure.
    CURLcode code = CURLE_FAILED_INIT;
    if (curl) {
        CURL* c = curl.get();
        // libcurl uses the URL handle without copying it, so `url` must live until the transfer is
        // over; it is declared before `curl` and therefore destroyed after it.
        libcurl().easy_setopt(c, CURLOPT_CURLU, url.get());
        libcurl().easy_setopt(c, CURLOPT_PROTOCOLS_STR, "ftp");
        // Keeps libcurl from using signals for its timeouts, which would affect the whole process
        // from a worker thread. The value is read from a variadic argument as a long, hence the L.
        libcurl().easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        libcurl().easy_setopt(c, CURLOPT_VERBOSE, 0L);
        libcurl().easy_setopt(c, CURLOPT_PROXY, "");
        libcurl().easy_setopt(c, CURLOPT_USERNAME, user.constData());
        libcurl().easy_setopt(c, CURLOPT_PASSWORD, password.constData());
        libcurl().easy_setopt(c, CURLOPT_USE_SSL,
                         request_.tls == FtpTls::Require ? CURLUSESSL_ALL
                         : request_.tls == FtpTls::Try   ? CURLUSESSL_TRY
                                                         : CURLUSESSL_NONE);
        libcurl().easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
        // 2 requires the certificate to name the host that was asked for.
        libcurl().easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!request_.caFile.isEmpty()) libcurl().easy_setopt(c, CURLOPT_CAINFO, caFile.constData());
        libcurl().easy_setopt(c, CURLOPT_CONNECTTIMEOUT, request_.connectTimeoutSeconds);
        libcurl().easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, request_.connectTimeoutSeconds);
        libcurl().easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        libcurl().easy_setopt(c, CURLOPT_LOW_SPEED_TIME, request_.lowSpeedSeconds);
        libcurl().easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
        libcurl().easy_setopt(c, CURLOPT_WRITEFUNCTION, &FtpDownload::onData);
        libcurl().easy_setopt(c, CURLOPT_WRITEDATA, this);
        libcurl().easy_setopt(c, CURLOPT_HEADERFUNCTION, &FtpDownload::onReply);
        libcurl().easy_setopt(c, CURLOPT_HEADERDATA, this);
        libcurl().easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request_.maxBytes));
        // Without this libcurl never calls onProgress(), and cancel() would have no effect on a
        // running transfer.
        libcurl().easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        libcurl().easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &FtpDownload::onProgress);
        libcurl().easy_setopt(c, CURLOPT_XFERINFODATA, this);
        code = libcurl().easy_perform(c);
    }
    // Passwords live in these buffers only as long as the transfer needs them.
    password.fill('\0');

    bool synced = code == CURLE_OK && fsync(fd_) == 0;
    // Taken before close(), which may change errno. It is used only when fsync() ran and failed.
    int syncErrno = errno;
    ::close(fd_);
    fd_ = -1;

    QString reason = QString::fromUtf8(errorBuffer).trimmed();
    // The buffer stays empty when libcurl had no detail to add; the general text for the code
    // stands in.
    if (reason.isEmpty()) reason = QString::fromUtf8(libcurl().easy_strerror(code));
    if (code == CURLE_OK && !synced) {
        result_ = FtpResult{FtpResult::LocalFailed, QStringLiteral("%1: %2").arg(localPath_, QString::fromLocal8Bit(strerror(syncErrno))), written_};
    } else if (code == CURLE_OK && announced_ >= 0 && written_ != announced_) {
        // A clean end is not enough: 900 bytes written of 1000 announced is a failure. With no
        // usable SIZE reply announced_ is -1 and this comparison is skipped.
        result_ = FtpResult{FtpResult::TransferFailed,
                            QStringLiteral("the transfer ended after %1 of the %2 bytes announced").arg(written_).arg(announced_),
                            written_};
    } else if (code == CURLE_OK) {
        result_ = FtpResult{FtpResult::Done, {}, written_};
        // The check runs after the file is synced and closed, so it sees the complete contents. A
        // cancel that comes once the transfer has succeeded no longer changes the result.
        if (check_ && !check_(localPath_)) result_ = FtpResult{FtpResult::CheckFailed, {}, written_};
    } else if (code == CURLE_ABORTED_BY_CALLBACK || cancel_.load()) {
        // A requested cancel outranks the other failures, whichever error ended the transfer.
        result_ = FtpResult{FtpResult::Cancelled, {}, written_};
    } else if (writeFailed_) {
        // A failed write and a refused size reach this point as the same libcurl error, so the
        // members set by the callbacks are consulted before the code.
        result_ = FtpResult{FtpResult::LocalFailed, QStringLiteral("%1: %2").arg(localPath_, QString::fromLocal8Bit(strerror(writeErrno_))), written_};
    } else if (!sizeProblem_.isEmpty()) {
        result_ = FtpResult{FtpResult::TransferFailed, sizeProblem_, written_};
    } else if (code == CURLE_FILESIZE_EXCEEDED) {
        result_ = FtpResult{FtpResult::TransferFailed,
                            QStringLiteral("the file is larger than the %1 bytes accepted").arg(request_.maxBytes), written_};
    } else if (!loggedIn_ || isConnectFailure(code, curl.get())) {
        // Without a 230 reply every remaining failure counts as a connect failure, whatever its
        // code.
        result_ = FtpResult{FtpResult::ConnectFailed, reason, written_};
    } else {
        result_ = FtpResult{FtpResult::TransferFailed, reason, written_};
    }
    // Runs before start() queues the delivery, so the file is gone when finished() is emitted.
    if (result_.kind != FtpResult::Done) unlink(local.constData());
}
