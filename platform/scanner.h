// Scanning one picture: the Scanner interface, its device choice, and the assembly of raw frames.
//
// A Scanner starts the scanner library for each choice or scan and stops it afterwards, so nothing stays
// open between two scans. A scan names the device it wants as stored by an earlier choice: a device name
// ("test:0", "genesys:libusb:001:004"), or, in older data, a product name, matched against the devices'
// models; when nothing matches, the user chooses a device for that scan (the stored choice is the caller's
// business). The picture comes back as a QImage; a failed, cancelled or refused scan gives none.
//
// SaneScanner (sane_scanner.h) is the real one; ScriptedScanner below answers from a script for tests.
// GUI thread only: the default progress window and device choice are widgets.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <deque>
#include <functional>
#include <vector>

class QWidget;

// One device as the scanner library lists it.
struct ScannerDevice {
    QString name;    // what a choice stores and a scan opens
    QString vendor;
    QString model;
    QString type;
    // "vendor model (name)", the line the choice dialog shows.
    QString label() const;
};

// The device a stored choice names: the first whose name equals `stored`, else the first whose model
// equals it, else -1 (also for an empty `stored`).
int matchScannerDevice(const std::vector<ScannerDevice>& devices, const QString& stored);

// Asks the user to pick one of `devices`; the index, or -1 when cancelled.
using ScannerDeviceChooser = std::function<int(QWidget* owner, const std::vector<ScannerDevice>& devices)>;
// Our own choice dialog (ScannerChoiceForm, ScannerChoiceForm.h).
int chooseScannerDeviceDialog(QWidget* owner, const std::vector<ScannerDevice>& devices);

enum class ScanStatus {
    Ok,
    Unavailable,  // the scanner library could not start
    NoDevice,     // no device, or the user cancelled the choice
    Cancelled,    // the user or the device cancelled the scan
    Failed,       // the device reported an error (jammed, no documents, I/O, ...) or sent a bad frame
};

// One device option set by name before the scan, its value as text: "Color", "8", "yes", "200".
struct ScanOption {
    QString name;
    QString value;
};

struct ScanRequest {
    QWidget* owner = nullptr;  // parent of the choice dialog and of the progress window
    QString device;            // the stored choice; empty lets the user choose
    // Set in this order. Empty: colour at 200 dpi where the device offers these, else its defaults.
    std::vector<ScanOption> options;
    // Called after every chunk read with the bytes read so far and the bytes expected (-1 while the
    // height is unknown); false cancels the scan. Unset: a progress window with a cancel button, the
    // application repainting while the scan runs.
    std::function<bool(qint64 done, qint64 expected)> progress;
};

struct ScanResult {
    ScanStatus status = ScanStatus::Failed;
    QImage image;     // set only with Ok
    QString device;   // the name of the device used, when one was opened
    QString message;  // what went wrong, for the log; the picture dialog shows nothing on failure
};

struct ScannerChoice {
    ScanStatus status = ScanStatus::NoDevice;  // Ok, Unavailable or NoDevice
    QString device;                            // the chosen device's name; empty unless Ok
};

class Scanner {
public:
    virtual ~Scanner() = default;
    // Lets the user choose a device from those the library finds.
    virtual ScannerChoice chooseDevice(QWidget* owner) = 0;
    // Scans one picture (all frames of it) from the device the request names.
    virtual ScanResult scan(const ScanRequest& request) = 0;
};

// The parameters of one frame as the device announces them.
struct ScanFrame {
    enum Kind { Gray, Rgb, Red, Green, Blue };
    Kind kind = Gray;
    int depth = 8;            // 1 (a set bit is black), 8 or 16 (host byte order)
    int bytesPerLine = 0;
    int pixelsPerLine = 0;
    int lines = -1;           // -1: unknown, the data decides
};

// The bytes of a frame that holds `rows` whole lines are at least this many; 0 when the parameters are
// impossible (depth other than 1, 8, 16, a line shorter than its pixels need).
qint64 scanFrameMinimumLineBytes(const ScanFrame& frame);

// Adds one frame's data to `image`: a gray or RGB frame makes the picture (8-bit gray or RGB32); a red,
// green or blue frame fills its channel of a picture of that size (made black by the first of them).
// Only whole lines count; a known height limits them. False with *error on impossible parameters, a
// picture over the size cap, or a channel frame that does not fit the picture made so far.
bool addScanFrame(const ScanFrame& frame, const QByteArray& data, QImage* image, QString* error);

// Test seam: a scanner that answers from a script and records what it was asked.
class ScriptedScanner : public Scanner {
public:
    struct Answer {
        ScanStatus status = ScanStatus::Ok;
        QImage image;
        QString message;
    };
    bool unavailable = false;                 // as when the library cannot start
    std::vector<ScannerDevice> devices;       // what the library would list
    ScannerDeviceChooser chooser;             // the user's choice; unset cancels
    void queueScan(Answer answer) { answers_.push_back(std::move(answer)); }

    std::vector<ScanRequest> requests;        // every scan asked for
    std::vector<QString> scannedDevices;      // the device each scan that got one used
    int choicesShown = 0;                     // how often the user was asked to choose

    ScannerChoice chooseDevice(QWidget* owner) override;
    ScanResult scan(const ScanRequest& request) override;

private:
    std::deque<Answer> answers_;
};
