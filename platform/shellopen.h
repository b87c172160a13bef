// The shell's "open" verb: shows a file in the program the desktop associates with it.
//
// Always a file URL handed to the desktop, never a command line. Tests replace the opener with a
// RecordingShellOpener. GUI thread only.
#pragma once

#include <QString>
#include <QStringList>

class ShellOpener {
public:
    virtual ~ShellOpener() = default;
    // True when the desktop took the file.
    virtual bool open(const QString& path) = 0;
};

ShellOpener& shellOpener();
void setShellOpener(ShellOpener* opener);  // nullptr restores the desktop's

// Test seam: records the files it was asked to open. Installs itself for its lifetime.
class RecordingShellOpener : public ShellOpener {
public:
    RecordingShellOpener();
    ~RecordingShellOpener() override;
    bool open(const QString& path) override {
        opened << path;
        return true;
    }
    QStringList opened;

private:
    ShellOpener* previous_;
};
