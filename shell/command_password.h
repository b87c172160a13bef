// The command password: the per-user secret that the delete-all-vouchers command asks for.
//
// It is stored only as a yescrypt hash under the key "command_password" of the per-user settings file
// (SettingsFile), never built in and never taken from the command line: "vorlix --set-command-password"
// reads it twice from standard input (without echo on a terminal) and stores its hash, or removes the
// setting when it is empty. GUI thread or the command line only.
#pragma once

#include <QString>

#include <cstdio>
#include <optional>
#include <string>

// The stored hash; nothing when none is set or the file cannot be read (then *problem, when given, says why,
// naming the file; it is empty when simply none is set).
std::optional<std::string> storedCommandPassword(const QString& settingsPath, QString* problem = nullptr);

// True when `typed` is the command password that `stored` protects.
bool verifyCommandPassword(const QString& typed, const std::string& stored);

// Stores the hash of `password` (removes the setting when empty). False with a reason when the file cannot be
// written.
bool saveCommandPassword(const QString& settingsPath, const QString& password, QString* error);

// "--set-command-password": reads the password and its confirmation, one line each, from `fd`; messages go
// to `err` and never hold the password. Returns the exit code: 0 stored or removed, 1 not.
int setCommandPasswordCommand(int fd, std::FILE* err, const QString& settingsPath);
