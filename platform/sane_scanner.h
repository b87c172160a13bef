// The Scanner on SANE: sane_init and sane_exit around each choice and each scan, blocking reads in chunks
// on the GUI thread with the application repainting in between.
//
// A scan opens the device the request names (by name, then by model), or the one the user chooses; sets
// the request's options by name (or colour at 200 dpi where offered); reads every frame of the picture
// (gray, RGB, or the red, green and blue passes of a three-pass device; at depth 1, 8 or 16; of known or
// unknown height) and hands back the assembled picture. Cancelling calls sane_cancel; every end closes
// the device and stops the library.
// SANE reads its configuration (SANE_CONFIG_DIR) once per process, at the first sane_init.
// GUI thread only.
#pragma once

#include "scanner.h"

class SaneScanner : public Scanner {
public:
    // `chooser` picks a device when none is stored or none matches; unset: our own choice dialog.
    explicit SaneScanner(ScannerDeviceChooser chooser = {});

    ScannerChoice chooseDevice(QWidget* owner) override;
    ScanResult scan(const ScanRequest& request) override;

    // Bytes asked of sane_read at a time.
    static constexpr int kChunkBytes = 32 * 1024;

private:
    ScannerDeviceChooser chooser_;
};
