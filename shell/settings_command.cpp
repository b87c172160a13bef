// Command-line setters: reading a secret without echo and storing it through the secret store.
#include "settings_command.h"

#include "secret_store.h"
#include "settings_file.h"

#include <errno.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr char kRemoteSupportOption[] = "--set-remote-support-password";

}  // namespace

// The terminal state is changed before the loop and put back right after it, so every way out of
// the loop, including a failed read, leads through the restore before anything is returned.
std::optional<QString> readSecretLine(int fd, std::FILE* err, const char* prompt) {
    bool terminal = isatty(fd) == 1;
    termios saved {};
    if (terminal && tcgetattr(fd, &saved) == 0) {
        std::fputs(prompt, err);
        std::fflush(err);
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // ECHONL still echoes the line feed, so the cursor moves to a new line after Enter
        // although the typed characters stay hidden.
        quiet.c_lflag |= ECHONL;
        tcsetattr(fd, TCSANOW, &quiet);
    } else {
        // When the attributes can't be read, `saved` holds nothing but zeros. Clearing the flag
        // keeps the restore after the loop from writing them to the terminal.
        terminal = false;
    }
    // Byte by byte, so nothing after the line is taken from the input.
    QByteArray line;
    // Tells an empty line from the end of the input: "\n" gives an empty string, no bytes at all
    // give nullopt.
    bool any = false;
    for (;;) {
        char c;
        ssize_t n = ::read(fd, &c, 1);
        // A signal can interrupt a waiting read; the entry goes on with what was typed so far.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        any = true;
        if (c == '\n') break;
        line.append(c);
    }
    if (terminal) tcsetattr(fd, TCSANOW, &saved);
    if (!any) return std::nullopt;
    // Input with CRLF line ends leaves one carriage return: "abc\r\n" becomes "abc".
    if (line.endsWith('\r')) line.chop(1);
    QString text = QString::fromUtf8(line);
    line.fill('\0');
    return text;
}

int setRemoteSupportPasswordCommand(int fd, std::FILE* err, const QString& settingsPath, const QString& keyPath) {
    std::optional<QString> secret = readSecretLine(fd, err, "Remote-support FTP password: ");
    if (!secret) {
        std::fputs("No password was given on standard input; nothing changed.\n", err);
        return 1;
    }
    // An empty entry means removal and isn't asked for again. Piped input is read once, so a
    // script needs to supply only one line.
    if (isatty(fd) == 1 && !secret->isEmpty()) {
        std::optional<QString> again = readSecretLine(fd, err, "Again: ");
        // The end of the input at the second prompt counts as a difference.
        if (!again || *again != *secret) {
            std::fputs("The two entries differ; nothing changed.\n", err);
            return 1;
        }
    }
    SettingsFile settings(settingsPath);
    QString error;
    if (!settings.load(&error)) {
        std::fprintf(err, "%s\n", error.toLocal8Bit().constData());
        return 1;
    }
    if (!writeSecretSetting(settings, SecretStore(keyPath), QStringLiteral("remoteSupportPassword"), *secret, &error)) {
        std::fprintf(err, "%s\n", error.toLocal8Bit().constData());
        return 1;
    }
    std::fprintf(err, secret->isEmpty() ? "The remote-support password was removed from %s.\n"
                                        : "The remote-support password is stored in %s.\n",
                 settingsPath.toLocal8Bit().constData());
    return 0;
}

std::optional<int> runSettingsCommand(const QStringList& arguments, int fd, std::FILE* err) {
    if (arguments.isEmpty()) return std::nullopt;
    const QString& first = arguments.front();
    if (first == QLatin1String(kRemoteSupportOption)) {
        if (arguments.size() > 1) {
            std::fputs("--set-remote-support-password takes no value: the password is read from standard input.\n", err);
            return 2;
        }
        return setRemoteSupportPasswordCommand(fd, err, SettingsFile::defaultPath(), SecretStore::defaultKeyPath());
    }
    // Without this branch the "=value" form would fall through to nullopt and the program would
    // start as usual. The message is fixed text and doesn't repeat the argument.
    if (first.startsWith(QLatin1String(kRemoteSupportOption) + u'=')) {
        std::fputs("--set-remote-support-password takes no value: the password is read from standard input.\n", err);
        return 2;
    }
    return std::nullopt;
}
