// Reading, checking and setting the command password.
#include "command_password.h"

#include "password_hash.h"
#include "settings_file.h"

#include <termios.h>
#include <unistd.h>

namespace {

const QString kKey = QStringLiteral("command_password");

// One line from fd, without its line end; nothing at the end of the input before any character. On a
// terminal the prompt is written first and echo is off while the line is typed.
std::optional<std::string> readHiddenLine(int fd, std::FILE* err, const char* prompt) {
    const bool terminal = isatty(fd) != 0;
    termios saved{};
    if (terminal) {
        std::fputs(prompt, err);
        std::fflush(err);
        if (tcgetattr(fd, &saved) == 0) {
            termios quiet = saved;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            tcsetattr(fd, TCSAFLUSH, &quiet);
        }
    }
    std::string line;
    bool any = false;
    char c = 0;
    while (::read(fd, &c, 1) == 1) {
        any = true;
        if (c == '\n') break;
        line.push_back(c);
    }
    if (terminal) {
        tcsetattr(fd, TCSAFLUSH, &saved);
        std::fputs("\n", err);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!any) return std::nullopt;
    return line;
}

}  // namespace

std::optional<std::string> storedCommandPassword(const QString& settingsPath, QString* problem) {
    SettingsFile settings(settingsPath);
    if (problem) problem->clear();
    if (!settings.load(problem)) return std::nullopt;
    const std::optional<QString> value = settings.value(kKey);
    if (!value || value->isEmpty()) return std::nullopt;
    return value->toStdString();
}

bool verifyCommandPassword(const QString& typed, const std::string& stored) {
    // Only the protected form is ever stored here; a value in any other form matches nothing.
    return isProtectedPassword(stored) && verifyLoginPassword(typed, stored);
}

bool saveCommandPassword(const QString& settingsPath, const QString& password, QString* error) {
    SettingsFile settings(settingsPath);
    if (!settings.load(error)) return false;
    if (password.isEmpty()) settings.remove(kKey);
    else settings.setValue(kKey, QString::fromStdString(protectLoginPassword(password)));
    return settings.save(error);
}

int setCommandPasswordCommand(int fd, std::FILE* err, const QString& settingsPath) {
    const std::optional<std::string> first = readHiddenLine(fd, err, "New command password: ");
    const std::optional<std::string> second = readHiddenLine(fd, err, "Type it again: ");
    if (!first || !second) {
        std::fputs("vorlix: the command password must be typed twice; nothing changed\n", err);
        return 1;
    }
    if (*first != *second) {
        std::fputs("vorlix: the two entries differ; nothing changed\n", err);
        return 1;
    }
    QString error;
    if (!saveCommandPassword(settingsPath, QString::fromStdString(*first), &error)) {
        std::fprintf(err, "vorlix: settings not written: %s\n", error.toUtf8().constData());
        return 1;
    }
    std::fputs(first->empty() ? "vorlix: command password removed\n" : "vorlix: command password set\n", err);
    return 0;
}
