// Command-line setters of per-user settings that hold secrets: "vorlix --set-remote-support-password".
//
// A secret is never taken from the command line (other users see a process's arguments): it is read from
// standard input, without echo when that is a terminal (then typed twice), else as its first line. An empty
// entry removes the setting. Messages go to the given stream and never hold the secret.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdio>
#include <optional>

// Reads one line from `fd` (without its line end). On a terminal, echo is off while it is typed and `prompt`
// is written to `err` first. nullopt at the end of the input before any character.
std::optional<QString> readSecretLine(int fd, std::FILE* err, const char* prompt);

// Reads the remote-support FTP password from `fd` and stores it sealed (or removes it when empty) in the
// settings file at `settingsPath` with the key file at `keyPath`. Returns the exit code: 0 done, 1 failed.
int setRemoteSupportPasswordCommand(int fd, std::FILE* err, const QString& settingsPath, const QString& keyPath);

// The settings commands of the program's command line: when `arguments` (without the program name) start
// with one, runs it on `fd` and returns its exit code; nullopt when there is none (the program starts as
// usual). A secret given on the command line itself ("--set-remote-support-password=...") is refused with
// exit code 2 and stored nowhere.
std::optional<int> runSettingsCommand(const QStringList& arguments, int fd, std::FILE* err);
