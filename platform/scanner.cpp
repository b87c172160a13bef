// Device matching, frame assembly and the scripted scanner; the library-bound part is sane_scanner.cpp.
#include "scanner.h"

#include "jpeg_codec.h"

#include <cstring>

// Checks raw scan frames and assembles them into a QImage, and answers scans from a queue for
// tests. Frame data is cut into rows of bytesPerLine and each sample is reduced to 8 bits. A gray
// or RGB frame replaces the picture, while colour passes merge into one image that the caller
// passes in again for each pass. The scripted scanner matches stored devices the same way as any
// caller of matchScannerDevice, and takes one queued answer per scan that gets a device.
QString ScannerDevice::label() const { return QStringLiteral("%1 %2 (%3)").arg(vendor, model, name); }

// Names are tried across the whole list before any model, so a device whose model equals the
// stored text cannot win over a later one with that exact name.
int matchScannerDevice(const std::vector<ScannerDevice>& devices, const QString& stored) {
    if (stored.isEmpty())
        return -1;
    for (size_t i = 0; i < devices.size(); ++i)
        if (devices[i].name == stored)
            return int(i);
    for (size_t i = 0; i < devices.size(); ++i)
        if (devices[i].model == stored)
            return int(i);
    return -1;
}

// Rounds the bits of a line up to whole bytes: 10 lineart pixels need (10 + 7) / 8 = 2 bytes, 10
// RGB pixels at depth 8 need 30. Padding beyond that is accepted. A result of 0 means refusal, and
// addScanFrame relies on it before dividing by bytesPerLine.
qint64 scanFrameMinimumLineBytes(const ScanFrame& frame) {
    if (frame.depth != 1 && frame.depth != 8 && frame.depth != 16)
        return 0;
    if (frame.pixelsPerLine <= 0 || frame.bytesPerLine <= 0)
        return 0;
    const qint64 samples = qint64(frame.pixelsPerLine) * (frame.kind == ScanFrame::Rgb ? 3 : 1);
    const qint64 need = (samples * frame.depth + 7) / 8;
    return need <= frame.bytesPerLine ? need : 0;
}

namespace {

// One sample of a line as 0..255; depth 1 is lineart, a set bit black.
inline int sampleAt(const uchar* line, qint64 index, int depth) {
    switch (depth) {
    case 1:
        // The highest bit is the leftmost pixel: index 10 reads byte 1 with mask 0x20.
        return (line[index >> 3] & (0x80 >> (index & 7))) ? 0 : 255;
    case 8:
        return line[index];
    default: {
        quint16 v;
        std::memcpy(&v, line + index * 2, 2);  // host byte order; lines need not be aligned
        // Keeps the high byte, so 0xABCD becomes 0xAB.
        return v >> 8;
    }
    }
}

}  // namespace

bool addScanFrame(const ScanFrame& frame, const QByteArray& data, QImage* image, QString* error) {
    if (scanFrameMinimumLineBytes(frame) == 0) {
        *error = QStringLiteral("impossible frame: depth %1, %2 pixels in %3 bytes a line")
                     .arg(frame.depth)
                     .arg(frame.pixelsPerLine)
                     .arg(frame.bytesPerLine);
        return false;
    }
    // Integer division drops a partial last line: 2500 bytes at 1000 a line give 2 rows. Data
    // shorter than the announced height gives a shorter picture, not an error.
    qint64 rows = data.size() / frame.bytesPerLine;
    if (frame.lines >= 0 && rows > frame.lines)
        rows = frame.lines;
    if (rows == 0) {
        *error = QStringLiteral("the device sent no whole line");
        return false;
    }
    // Multiplied in 64 bits and tested before any image memory is requested.
    if (qint64(frame.pixelsPerLine) * rows > picture::kMaxPicturePixels) {
        *error = QStringLiteral("the scanned picture is larger than %1 million pixels")
                     .arg(picture::kMaxPicturePixels / 1'000'000);
        return false;
    }
    const int width = frame.pixelsPerLine;
    const int height = int(rows);
    const auto* bytes = reinterpret_cast<const uchar*>(data.constData());

    if (frame.kind == ScanFrame::Gray || frame.kind == ScanFrame::Rgb) {
        const bool gray = frame.kind == ScanFrame::Gray;
        QImage made(width, height, gray ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
        if (made.isNull()) {
            *error = QStringLiteral("not enough memory for the scanned picture");
            return false;
        }
        for (int y = 0; y < height; ++y) {
            const uchar* line = bytes + qint64(y) * frame.bytesPerLine;
            if (gray) {
                uchar* out = made.scanLine(y);
                for (int x = 0; x < width; ++x)
                    out[x] = uchar(sampleAt(line, x, frame.depth));
            } else {
                auto* out = reinterpret_cast<QRgb*>(made.scanLine(y));
                for (int x = 0; x < width; ++x) {
                    // Samples are interleaved, so pixel 2 takes samples 6, 7 and 8.
                    const qint64 s = qint64(x) * 3;
                    out[x] = qRgb(sampleAt(line, s, frame.depth), sampleAt(line, s + 1, frame.depth),
                                  sampleAt(line, s + 2, frame.depth));
                }
            }
        }
        *image = made;
        return true;
    }

    // One channel of a three-pass scan.
    if (image->isNull() || image->format() != QImage::Format_RGB32) {
        // Whichever colour arrives first creates the picture. An image already in RGB32 is taken
        // for the earlier passes, so a new scan has to start with a null image.
        QImage made(width, height, QImage::Format_RGB32);
        if (made.isNull()) {
            *error = QStringLiteral("not enough memory for the scanned picture");
            return false;
        }
        // A new QImage has undefined pixels; the channels not yet scanned must start at zero, and
        // qRgb also sets the alpha byte to 0xff.
        made.fill(qRgb(0, 0, 0));
        *image = made;
    } else if (image->width() != width || image->height() != height) {
        *error = QStringLiteral("a colour pass of %1 by %2 pixels does not fit the picture of %3 by %4")
                     .arg(width)
                     .arg(height)
                     .arg(image->width())
                     .arg(image->height());
        // The height compared comes from the whole lines received, so a pass one line short is
        // refused and the picture so far stays unchanged.
        return false;
    }
    // QRgb is laid out as 0xAARRGGBB. For green the mask 0xffff00ff clears only that byte before
    // the sample goes in, so a repeated pass overwrites its channel instead of mixing with it.
    const int shift = frame.kind == ScanFrame::Red ? 16 : frame.kind == ScanFrame::Green ? 8 : 0;
    for (int y = 0; y < height; ++y) {
        const uchar* line = bytes + qint64(y) * frame.bytesPerLine;
        auto* out = reinterpret_cast<QRgb*>(image->scanLine(y));
        for (int x = 0; x < width; ++x)
            out[x] = (out[x] & ~(0xffu << shift)) | (QRgb(sampleAt(line, x, frame.depth)) << shift);
    }
    return true;
}

ScannerChoice ScriptedScanner::chooseDevice(QWidget* owner) {
    if (unavailable)
        return {ScanStatus::Unavailable, {}};
    ++choicesShown;
    const int chosen = chooser && !devices.empty() ? chooser(owner, devices) : -1;
    // An index outside the list is treated like a cancelled choice.
    if (chosen < 0 || chosen >= int(devices.size()))
        return {ScanStatus::NoDevice, {}};
    return {ScanStatus::Ok, devices[size_t(chosen)].name};
}

ScanResult ScriptedScanner::scan(const ScanRequest& request) {
    // Recorded before any check, so requests that end as Unavailable or NoDevice are listed too.
    requests.push_back(request);
    ScanResult result;
    if (unavailable) {
        result.status = ScanStatus::Unavailable;
        return result;
    }
    int index = matchScannerDevice(devices, request.device);
    // With an empty device list nothing is counted as shown here, whereas chooseDevice counts the
    // question even then.
    if (index < 0 && !devices.empty()) {
        ++choicesShown;
        index = chooser ? chooser(request.owner, devices) : -1;
    }
    if (index < 0 || index >= int(devices.size())) {
        result.status = ScanStatus::NoDevice;
        return result;
    }
    result.device = devices[size_t(index)].name;
    scannedDevices.push_back(result.device);
    if (answers_.empty()) {
        // The status stays at its default, Failed.
        result.message = QStringLiteral("no scan scripted");
        return result;
    }
    // The answer leaves the queue even if the progress callback then cancels the scan.
    Answer answer = std::move(answers_.front());
    answers_.pop_front();
    result.status = answer.status;
    result.message = answer.message;
    if (answer.status == ScanStatus::Ok) {
        const qint64 bytes = answer.image.sizeInBytes();
        // Progress is reported once, as already complete, with the size of the image in memory. A
        // cancelled result keeps the device name but carries no image.
        if (request.progress && !request.progress(bytes, bytes)) {
            result.status = ScanStatus::Cancelled;
            return result;
        }
        result.image = answer.image;
    }
    return result;
}
