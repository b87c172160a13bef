// The desktop's opener and the recording one of the tests.
#include "shell_open.h"

#include <QDesktopServices>
#include <QProcess>

// Passes files and addresses to QDesktopServices and programs to QProcess, while the recording
// opener only appends each request to `calls` and answers with `result`. The desktop opener
// refuses an empty path, an empty program name or an invalid address before asking the desktop.
bool DesktopShellOpener::openFile(const QString& path) {
    return !path.isEmpty() && QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

bool DesktopShellOpener::openUrl(const QUrl& url) { return url.isValid() && QDesktopServices::openUrl(url); }

bool DesktopShellOpener::startProgram(const QString& program, const QStringList& arguments) {
    return !program.isEmpty() && QProcess::startDetached(program, arguments);
}

ShellOpener& desktopShellOpener() {
    // Built on the first call and shared by all callers, who must not delete it.
    static DesktopShellOpener opener;
    return opener;
}

bool RecordingShellOpener::openFile(const QString& path) {
    calls.push_back(Call{QStringLiteral("openFile"), path, {}});
    return result;
}

bool RecordingShellOpener::openUrl(const QUrl& url) {
    calls.push_back(Call{QStringLiteral("openUrl"), url.toString(), {}});
    return result;
}

bool RecordingShellOpener::startProgram(const QString& program, const QStringList& arguments) {
    calls.push_back(Call{QStringLiteral("startProgram"), program, arguments});
    return result;
}
