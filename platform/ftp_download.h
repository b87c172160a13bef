// FTP download of one file on a worker thread (libcurl), with progress and cancel for a window.
//
// An FtpDownload fetches <folder>/<file> from an FTP server in passive mode into a local file that it creates
// afresh. It lives on the GUI thread; start() runs the transfer on a worker thread of its own, which touches
// nothing but the connection and the local file. Progress reaches the GUI thread as the progress() signal,
// with at most one update queued at a time, so a fast transfer never floods the event loop; finished() comes
// once, after the worker has ended.
//
// The address is built with libcurl's URL API from the parts (host, port and path set apart, each path segment
// percent-encoded; an absolute folder starts with "%2F" so the server changes to it from its root, not from
// the login folder). Only ftp is allowed. The user name and password go through CURLOPT_USERNAME and
// CURLOPT_PASSWORD, never into the address, and the transfer is never verbose, so they appear in no output.
// TLS follows FtpTls; the server's certificate is checked against the system's CAs or `caFile`.
//
// Failures before the server accepted the login (no connection, no greeting or a garbled one, the login
// refused, no TLS where required) are ConnectFailed; later ones TransferFailed.
//
// When the transfer does not end in success (failure, cancel, the check refusing the file) the local file is
// removed before finished() is emitted. cancel() may be called from the GUI thread at any time; the transfer
// ends at the next progress callback. The destructor cancels and joins the worker.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

enum class FtpTls {
    Try,      // TLS when the server offers it, else plain
    Require,  // TLS on the control and data connections, or no transfer
    No,       // plain FTP
};

// "try", "require" or "no" (case ignored); nullopt for anything else.
std::optional<FtpTls> ftpTlsFromText(const QString& text);

struct FtpRequest {
    QString host;         // a name or address, optionally ":port"; an IPv6 address in brackets
    QString user;
    QString password;
    QString folder;       // "/public_html" (from the server's root) or "pub/tools" (from the login folder)
    QString fileName;     // "tv.exe"
    FtpTls tls = FtpTls::Try;
    QString caFile;       // certificates to trust in place of the system's; empty: the system's
    long connectTimeoutSeconds = 30;
    long lowSpeedSeconds = 60;  // a transfer slower than 1 byte/s for this long fails
    // The largest file accepted. A file the server announces larger (its SIZE reply) is refused before any
    // byte is fetched, and a transfer that goes past it ends there; a SIZE reply that is no size, and a
    // transfer that ends short of the announced size, are failures too.
    qint64 maxBytes = qint64{1} << 30;
};

// The address of the file as libcurl gets it ("ftp://host:port/%2Fpublic_html/tv.exe"), without user or
// password. Empty with a reason in *error when a part is not acceptable (no host, a host with characters a
// host name cannot have, a bad port, control characters or ".." in the folder or file name).
QString ftpFileUrl(const FtpRequest& request, QString* error = nullptr);

struct FtpResult {
    enum Kind {
        Done,            // the file is complete (and passed the check, when there is one)
        ConnectFailed,   // no connection, no login, no TLS where required, a bad certificate
        TransferFailed,  // connected, but the folder, the file or the transfer failed
        CheckFailed,     // complete, but the check refused it
        Cancelled,
        LocalFailed,     // the local file could not be created or written
    };
    Kind kind = TransferFailed;
    QString reason;      // for the failures: what went wrong, without secrets
    qint64 bytes = 0;    // bytes written to the local file
};

class FtpDownload : public QObject {
    Q_OBJECT
public:
    // `check`, when given, runs on the worker after a complete transfer with the local path; false makes the
    // result CheckFailed (and the local file is removed).
    FtpDownload(FtpRequest request, QString localPath, std::function<bool(const QString&)> check = {},
                QObject* parent = nullptr);
    ~FtpDownload() override;

    // Starts the worker; once only.
    void start();
    // Asks the transfer to end; returns at once. Thread-safe.
    void cancel() { cancel_.store(true); }
    // Waits for the worker to end and delivers finished() now when it is still pending.
    void wait();
    bool isRunning() const { return started_ && !delivered_; }
    const FtpResult& result() const { return result_; }

signals:
    // Bytes received so far and the size the server announced (-1 while unknown).
    void progress(qint64 received, qint64 total);
    void finished(const FtpResult& result);

private:
    void run();
    void deliverFinished();
    static int onProgress(void* self, long long dltotal, long long dlnow, long long, long long);
    static size_t onData(char* data, size_t size, size_t count, void* self);
    static size_t onReply(char* data, size_t size, size_t count, void* self);

    FtpRequest request_;
    QString localPath_;
    std::function<bool(const QString&)> check_;
    std::thread worker_;
    std::atomic<bool> cancel_{false};
    std::atomic<bool> progressQueued_{false};
    std::atomic<qint64> received_{0};
    std::atomic<qint64> total_{-1};
    int fd_ = -1;
    qint64 written_ = 0;
    bool writeFailed_ = false;
    int writeErrno_ = 0;
    bool loggedIn_ = false;     // the server accepted the login (a 230 reply)
    qint64 announced_ = -1;     // the size of the file from the server's SIZE reply; -1 while unknown
    QString sizeProblem_;       // why the transfer was stopped for its size
    bool started_ = false;
    bool delivered_ = false;
    FtpResult result_;
};
