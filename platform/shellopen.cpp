// The desktop's "open" behind the ShellOpener seam.
#include "shellopen.h"

#include <QDesktopServices>
#include <QUrl>

namespace {

// Hands files to the desktop unless `current` points to another opener, as it does while a
// recorder lives.
class DesktopOpener : public ShellOpener {
public:
    bool open(const QString& path) override { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }
};

ShellOpener* current = nullptr;

}  // namespace

ShellOpener& shellOpener() {
    static DesktopOpener desktop;
    return current ? *current : desktop;
}

void setShellOpener(ShellOpener* opener) { current = opener; }

RecordingShellOpener::RecordingShellOpener() : previous_(current) { current = this; }
// Recorders must be destroyed in reverse order, or `current` ends up pointing to a destroyed one.
RecordingShellOpener::~RecordingShellOpener() { current = previous_; }
