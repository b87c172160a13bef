// The shell opener: hands a file, a web address or a program to the desktop, never through a command string.
//
// ShellOpener is the seam: the program passes the real one (desktopShellOpener()) to the code that opens
// things, tests pass a RecordingShellOpener. openFile is the shell's "open" verb on a local file (the
// desktop's default application for it); openUrl opens an address with the desktop's handler for its
// scheme, so callers decide which schemes they allow; startProgram starts a program detached with the
// given arguments, no shell in between. None of them waits for what it started. GUI thread only.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <vector>

class ShellOpener {
public:
    virtual ~ShellOpener() = default;
    // Opens a local file with the desktop's default application. False when the desktop refused.
    virtual bool openFile(const QString& path) = 0;
    // Opens an address with the desktop's handler for its scheme. False when the desktop refused.
    virtual bool openUrl(const QUrl& url) = 0;
    // Starts `program` with `arguments` as they stand (no shell), detached. False when it could not start.
    virtual bool startProgram(const QString& program, const QStringList& arguments) = 0;
};

// The desktop: QDesktopServices and QProcess::startDetached.
class DesktopShellOpener : public ShellOpener {
public:
    bool openFile(const QString& path) override;
    bool openUrl(const QUrl& url) override;
    bool startProgram(const QString& program, const QStringList& arguments) override;
};

// The program's opener, one for the process.
ShellOpener& desktopShellOpener();

// Records every request and starts nothing; answers each with `result`.
class RecordingShellOpener : public ShellOpener {
public:
    struct Call {
        QString kind;  // "openFile", "openUrl", "startProgram"
        QString target;  // the path, the address as given (QUrl::toString), or the program
        QStringList arguments;
    };
    bool openFile(const QString& path) override;
    bool openUrl(const QUrl& url) override;
    bool startProgram(const QString& program, const QStringList& arguments) override;

    std::vector<Call> calls;
    bool result = true;
};
