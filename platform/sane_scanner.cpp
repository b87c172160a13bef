// SANE behind the Scanner interface.
#include "sane_scanner.h"

#include "jpeg_codec.h"
#include "shared_library.h"

#include <QApplication>
#include <QPointer>
#include <QProgressDialog>

#include <sane/sane.h>
#include <sane/saneopts.h>

#include <charconv>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The functions of libsane this file calls. libsane is opened at the first choice or scan, not at program
// start (see shared_library.h).
struct SaneApi {
    // decltype takes each pointer's type from sane.h without referring to the symbol, so the
    // program needs no link to libsane and a wrong signature cannot slip in.
    decltype(&sane_init) init = nullptr;
    decltype(&sane_exit) exit = nullptr;
    decltype(&sane_get_devices) get_devices = nullptr;
    decltype(&sane_open) open = nullptr;
    decltype(&sane_close) close = nullptr;
    decltype(&sane_get_option_descriptor) get_option_descriptor = nullptr;
    decltype(&sane_control_option) control_option = nullptr;
    decltype(&sane_get_parameters) get_parameters = nullptr;
    decltype(&sane_start) start = nullptr;
    decltype(&sane_read) read = nullptr;
    decltype(&sane_cancel) cancel = nullptr;
    decltype(&sane_strstatus) strstatus = nullptr;
};

// libsane's functions, or null with the reason in `error`.
const SaneApi* saneApi(QString* error) {
    static SharedLibrary library("libsane.so.1");
    static SaneApi api;
    static bool complete = false;
    static std::once_flag once;
    // Tried on each call, before the functions are resolved, so a failed load does not use up the
    // once_flag.
    if (!library.load(error)) return nullptr;
    // Resolved once for the life of the process; a second thread waits here, so it reads
    // `complete` only after it is settled. The chain stops at the first name not found, which
    // leaves the later pointers null, hence the test of `complete` before `api` is handed out.
    std::call_once(once, [] {
        complete = library.resolve(api.init, "sane_init") && library.resolve(api.exit, "sane_exit") &&
                   library.resolve(api.get_devices, "sane_get_devices") && library.resolve(api.open, "sane_open") &&
                   library.resolve(api.close, "sane_close") &&
                   library.resolve(api.get_option_descriptor, "sane_get_option_descriptor") &&
                   library.resolve(api.control_option, "sane_control_option") &&
                   library.resolve(api.get_parameters, "sane_get_parameters") &&
                   library.resolve(api.start, "sane_start") && library.resolve(api.read, "sane_read") &&
                   library.resolve(api.cancel, "sane_cancel") && library.resolve(api.strstatus, "sane_strstatus");
    });
    if (!complete) {
        if (error != nullptr)
            *error = QStringLiteral("%1 lacks a function the scanner needs").arg(QString::fromLatin1(library.soname()));
        return nullptr;
    }
    return &api;
}

// Everything below runs inside a SaneSession that started, so the library is open.
const SaneApi& libsane() { return *saneApi(nullptr); }

// Needs the resolved functions but not a successful sane_init: the session's constructor uses it
// to explain why init failed.
QString statusText(SANE_Status status) { return QString::fromLatin1(libsane().strstatus(status)); }

// The library started for one choice or scan; stopped when it goes.
class SaneSession {
public:
    SaneSession() {
        // When the library is missing, status_ keeps its initial value, which is not GOOD, and
        // failure_ holds the loader's reason.
        if (saneApi(&failure_) == nullptr) return;
        SANE_Int version = 0;
        // No authorisation callback is given, so a device that asks for a user name and password
        // gets none from here.
        status_ = libsane().init(&version, nullptr);
        if (status_ != SANE_STATUS_GOOD) failure_ = statusText(status_);
    }
    ~SaneSession() {
        // sane_exit is paired only with a sane_init that succeeded. It also invalidates open
        // handles, so a SaneDevice must be gone before its session.
        if (status_ == SANE_STATUS_GOOD)
            libsane().exit();
    }
    SaneSession(const SaneSession&) = delete;
    SaneSession& operator=(const SaneSession&) = delete;
    SANE_Status status() const { return status_; }
    // Why the session did not start: the library missing, or sane_init's status.
    const QString& failure() const { return failure_; }

    std::vector<ScannerDevice> devices(QString* error) const {
        std::vector<ScannerDevice> found;
        const SANE_Device** list = nullptr;
        // SANE_FALSE asks for remote devices too, not only those attached to this machine.
        const SANE_Status s = libsane().get_devices(&list, SANE_FALSE);
        if (s != SANE_STATUS_GOOD) {
            *error = QStringLiteral("the scanner list cannot be read: %1").arg(statusText(s));
            return found;
        }
        // The list ends with a null pointer. It belongs to SANE and is valid only until the next
        // sane_get_devices or sane_exit, so the texts are copied into QStrings that outlive the
        // session.
        for (; list && *list; ++list) {
            const SANE_Device* d = *list;
            auto text = [](const char* s) { return s ? QString::fromUtf8(s) : QString(); };
            found.push_back({text(d->name), text(d->vendor), text(d->model), text(d->type)});
        }
        return found;
    }

private:
    // Starts as a failure, so that neither the callers nor the destructor take a session without a
    // library for a running one.
    SANE_Status status_ = SANE_STATUS_UNSUPPORTED;
    QString failure_;
};

// An open device; closed (after a cancel, which also ends a finished scan) when it goes.
class SaneDevice {
public:
    explicit SaneDevice(SANE_Handle h) : handle_(h) {}
    ~SaneDevice() {
        // Cancel comes before close, on every way out of a scan: after the last frame, after an
        // error and after the user's cancel.
        libsane().cancel(handle_);
        libsane().close(handle_);
    }
    SaneDevice(const SaneDevice&) = delete;
    SaneDevice& operator=(const SaneDevice&) = delete;
    SANE_Handle handle() const { return handle_; }

private:
    SANE_Handle handle_;
};

// The whole trimmed text must be one decimal number: "200" and "-5" pass, "200dpi", "+5" and "" do
// not.
bool parseInt(const QString& text, long long* value) {
    const std::string s = text.trimmed().toStdString();
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *value);
    return ec == std::errc() && end == s.data() + s.size() && !s.empty();
}

// from_chars ignores the locale, so the decimal sign is a point everywhere: "75.5" passes, "75,5"
// does not. It also accepts "inf" and "nan", which the range test in setOption turns away.
bool parseReal(const QString& text, double* value) {
    const std::string s = text.trimmed().toStdString();
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *value);
    return ec == std::errc() && end == s.data() + s.size() && !s.empty();
}

// The option named `name`, or 0 when the device has none of that name.
SANE_Int findOption(SANE_Handle h, const char* name, const SANE_Option_Descriptor** found) {
    // In SANE, option 0 holds the number of options, itself included. The search thus starts at 1,
    // and 0 is free to mean "not found", also when the count cannot be read.
    SANE_Int count = 0;
    if (libsane().control_option(h, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD)
        return 0;
    for (SANE_Int i = 1; i < count; ++i) {
        const SANE_Option_Descriptor* d = libsane().get_option_descriptor(h, i);
        if (d && d->name && std::strcmp(d->name, name) == 0) {
            *found = d;
            return i;
        }
    }
    return 0;
}

// Sets one option from its text. False with *error when the device has no such option that can be set,
// the text does not fit its type, or the device refuses the value.
bool setOption(SANE_Handle h, const ScanOption& option, QString* error) {
    const QByteArray name = option.name.toUtf8();
    const SANE_Option_Descriptor* d = nullptr;
    const SANE_Int index = findOption(h, name.constData(), &d);
    // The index is tested first, because `d` is still null when nothing was found. An option can
    // exist and yet be inactive because of how other options stand, hence "now" in the message.
    if (index == 0 || !SANE_OPTION_IS_SETTABLE(d->cap) || !SANE_OPTION_IS_ACTIVE(d->cap)) {
        *error = QStringLiteral("the scanner has no option \"%1\" that can be set now").arg(option.name);
        return false;
    }
    const size_t size = d->size > 0 ? size_t(d->size) : sizeof(SANE_Word);
    // Never smaller than one word, so the copies of a whole SANE_Bool or SANE_Word below stay
    // inside the buffer whatever size the descriptor gives. The zero fill also ends the string
    // values.
    std::vector<char> value(std::max(size, sizeof(SANE_Word)), 0);
    const QString text = option.value.trimmed();
    bool fits = true;
    void* pointer = value.data();
    switch (d->type) {
    case SANE_TYPE_BOOL: {
        const QString v = text.toLower();
        SANE_Bool b = SANE_FALSE;
        if (v == u"yes" || v == u"true" || v == u"1")
            b = SANE_TRUE;
        else if (!(v == u"no" || v == u"false" || v == u"0"))
            fits = false;
        std::memcpy(value.data(), &b, sizeof b);
        break;
    }
    case SANE_TYPE_INT:
    case SANE_TYPE_FIXED: {
        SANE_Word w = 0;
        long long i = 0;
        double r = 0;
        // An integer outside 32 bits is refused, not cut. A fixed value is a word with 16 fraction
        // bits, so it must lie between -32768 and 32768: 75.5 becomes 75.5 * 65536 = 4947968.
        if (d->type == SANE_TYPE_INT && parseInt(text, &i) && i >= INT32_MIN && i <= INT32_MAX)
            w = SANE_Word(i);
        else if (d->type == SANE_TYPE_FIXED && parseReal(text, &r) && r > -32768 && r < 32768)
            w = SANE_FIX(r);
        else
            fits = false;
        // An array option takes the value in every element.
        for (size_t at = 0; at + sizeof w <= value.size(); at += sizeof w)
            std::memcpy(value.data() + at, &w, sizeof w);
        break;
    }
    case SANE_TYPE_STRING: {
        const QByteArray bytes = text.toUtf8();
        // A text as long as the buffer is refused too, since its last byte must stay zero: with a
        // size of 6, "Color" (5 bytes) fits and a text of 6 bytes does not.
        if (size_t(bytes.size()) >= value.size())
            fits = false;
        else
            std::memcpy(value.data(), bytes.constData(), size_t(bytes.size()));
        break;
    }
    case SANE_TYPE_BUTTON:
        // A button carries no value; setting it is the action, and the option's text is not looked
        // at.
        pointer = nullptr;
        break;
    default:
        fits = false;
        break;
    }
    if (!fits) {
        *error = QStringLiteral("\"%1\" is not a value for the scanner option \"%2\"").arg(option.value, option.name);
        return false;
    }
    // The flags the device returns here can say that other options have changed. They are not
    // read, so a descriptor found before this call must not be relied on after it; findOption
    // fetches it anew each time.
    SANE_Int info = 0;
    const SANE_Status s = libsane().control_option(h, index, SANE_ACTION_SET_VALUE, pointer, &info);
    if (s != SANE_STATUS_GOOD) {
        *error = QStringLiteral("the scanner refused %1 = %2: %3").arg(option.name, option.value, statusText(s));
        return false;
    }
    return true;
}

// Colour at 200 dpi, each only when the device offers it; otherwise its own defaults stay.
void setDefaults(SANE_Handle h) {
    const SANE_Option_Descriptor* d = nullptr;
    QString ignored;
    if (findOption(h, SANE_NAME_SCAN_MODE, &d) && d->type == SANE_TYPE_STRING &&
        d->constraint_type == SANE_CONSTRAINT_STRING_LIST && SANE_OPTION_IS_SETTABLE(d->cap) &&
        SANE_OPTION_IS_ACTIVE(d->cap)) {
        // The mode is set only if the list has exactly this name; a device that calls its colour
        // mode otherwise keeps its own default.
        for (const SANE_String_Const* s = d->constraint.string_list; s && *s; ++s)
            if (std::strcmp(*s, SANE_VALUE_SCAN_MODE_COLOR) == 0) {
                setOption(h, {QStringLiteral(SANE_NAME_SCAN_MODE), QStringLiteral(SANE_VALUE_SCAN_MODE_COLOR)},
                          &ignored);
                break;
            }
    }
    d = nullptr;
    // Looked up after the mode is set, because a change of mode may alter which resolutions the
    // device offers.
    if (findOption(h, SANE_NAME_SCAN_RESOLUTION, &d) &&
        (d->type == SANE_TYPE_INT || d->type == SANE_TYPE_FIXED) && SANE_OPTION_IS_SETTABLE(d->cap) &&
        SANE_OPTION_IS_ACTIVE(d->cap)) {
        // The constraint is given in the option's own unit, so for a fixed option 200 is compared
        // as 200 * 65536 = 13107200.
        const SANE_Word want = d->type == SANE_TYPE_INT ? 200 : SANE_FIX(200);
        bool offered = false;
        // Only the ends of the range are compared, not its step. In a word list, element 0 is the
        // number of values that follow, so those are read from 1.
        if (d->constraint_type == SANE_CONSTRAINT_RANGE)
            offered = d->constraint.range->min <= want && want <= d->constraint.range->max;
        else if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST)
            for (SANE_Int i = 1; i <= d->constraint.word_list[0]; ++i)
                offered = offered || d->constraint.word_list[i] == want;
        else
            offered = d->constraint_type == SANE_CONSTRAINT_NONE;
        if (offered)
            setOption(h, {QStringLiteral(SANE_NAME_SCAN_RESOLUTION), QStringLiteral("200")}, &ignored);
    }
}

// For a format not listed here the kind returned is only a filler; the caller must look at *known
// first.
ScanFrame::Kind frameKind(SANE_Frame f, bool* known) {
    *known = true;
    switch (f) {
    case SANE_FRAME_GRAY: return ScanFrame::Gray;
    case SANE_FRAME_RGB: return ScanFrame::Rgb;
    case SANE_FRAME_RED: return ScanFrame::Red;
    case SANE_FRAME_GREEN: return ScanFrame::Green;
    case SANE_FRAME_BLUE: return ScanFrame::Blue;
    default: *known = false; return ScanFrame::Gray;
    }
}

// The progress window of a scan without a progress callback of its own.
class ProgressWindow {
public:
    explicit ProgressWindow(QWidget* owner) {
        // Without a QApplication no widget may be made; dialog_ then stays null and update() lets
        // the scan run on without a window.
        if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
            dialog_ = new QProgressDialog(QStringLiteral("掃描圖案"), QStringLiteral("取消"), 0, 0, owner);
            dialog_->setWindowTitle(QStringLiteral("掃描圖案"));
            dialog_->setWindowModality(Qt::WindowModal);
            dialog_->setMinimumDuration(300);
            dialog_->setValue(0);
        }
    }
    // The owner is the dialog's parent and may have deleted it already; the QPointer is null then
    // and the delete does nothing.
    ~ProgressWindow() { delete dialog_.data(); }
    ProgressWindow(const ProgressWindow&) = delete;
    ProgressWindow& operator=(const ProgressWindow&) = delete;

    bool update(qint64 done, qint64 expected) {
        if (!dialog_)
            return true;
        if (expected > 0) {
            dialog_->setMaximum(1000);
            // Shown in thousandths: 2550000 of 5100000 bytes gives 500. The cap covers a device
            // that sends more than it announced.
            dialog_->setValue(int(std::min<qint64>(1000, done * 1000 / expected)));
        } else {
            dialog_->setMaximum(0);  // busy indicator while the height is unknown
            dialog_->setValue(0);
        }
        // The scan runs on this thread, so a click on the cancel button is only noticed when the
        // events are processed here.
        QCoreApplication::processEvents();
        return !dialog_->wasCanceled();
    }

private:
    QPointer<QProgressDialog> dialog_;
};

}  // namespace

SaneScanner::SaneScanner(ScannerDeviceChooser chooser) : chooser_(std::move(chooser)) {
    if (!chooser_)
        chooser_ = chooseScannerDeviceDialog;
}

ScannerChoice SaneScanner::chooseDevice(QWidget* owner) {
    SaneSession session;
    if (session.status() != SANE_STATUS_GOOD)
        return {ScanStatus::Unavailable, {}};
    QString error;
    const std::vector<ScannerDevice> devices = session.devices(&error);
    // The chooser is not asked about an empty list. Any index outside the list, such as -1, counts
    // as no choice; a list that could not be read ends the same way, without its message.
    const int chosen = devices.empty() ? -1 : chooser_(owner, devices);
    if (chosen < 0 || chosen >= int(devices.size()))
        return {ScanStatus::NoDevice, {}};
    return {ScanStatus::Ok, devices[size_t(chosen)].name};
}

// Goes from session to device, options and frames, and leaves at the first step that fails with
// the reason in result.message. The picture is set only at the very end, so a stopped scan returns
// no partial one.
ScanResult SaneScanner::scan(const ScanRequest& request) {
    ScanResult result;
    SaneSession session;
    if (session.status() != SANE_STATUS_GOOD) {
        result.status = ScanStatus::Unavailable;
        result.message = QStringLiteral("the scanner library cannot start: %1").arg(session.failure());
        return result;
    }
    const std::vector<ScannerDevice> devices = session.devices(&result.message);
    int index = matchScannerDevice(devices, request.device);
    // The requested device comes first; the user is asked only when it is not among those found.
    if (index < 0 && !devices.empty())
        index = chooser_(request.owner, devices);
    if (index < 0 || index >= int(devices.size())) {
        result.status = ScanStatus::NoDevice;
        // A message already there tells why the list could not be read, and is kept as the more
        // exact reason.
        if (result.message.isEmpty())
            result.message = devices.empty() ? QStringLiteral("no scanner found") : QStringLiteral("no scanner chosen");
        return result;
    }
    result.device = devices[size_t(index)].name;

    SANE_Handle handle = nullptr;
    const QByteArray deviceName = result.device.toUtf8();
    const SANE_Status opened = libsane().open(deviceName.constData(), &handle);
    if (opened != SANE_STATUS_GOOD || !handle) {
        result.message = QStringLiteral("the scanner %1 cannot be opened: %2").arg(result.device, statusText(opened));
        return result;
    }
    // Declared after `session`, so it is destroyed before it: the handle is cancelled and closed
    // while the library is still running.
    SaneDevice device(handle);

    if (request.options.empty()) {
        setDefaults(handle);
    } else {
        // Applied in the order given, so an option that becomes active only through another must
        // come after it. The first refusal ends the scan before it starts; once options are given,
        // the defaults above are not applied.
        for (const ScanOption& option : request.options)
            if (!setOption(handle, option, &result.message))
                return result;
    }

    std::unique_ptr<ProgressWindow> window;
    // The window exists exactly when the request has no callback, which is what lets the lambda
    // below use `window` without a test.
    if (!request.progress)
        window = std::make_unique<ProgressWindow>(request.owner);
    auto progress = [&](qint64 done, qint64 expected) {
        return request.progress ? request.progress(done, expected) : window->update(done, expected);
    };

    QImage image;
    std::vector<SANE_Byte> chunk(kChunkBytes);
    qint64 doneBefore = 0;  // bytes of the frames already read
    // One round for each frame: a gray or RGB picture usually comes in one, a three-pass scanner
    // sends red, green and blue one after the other, each with its own sane_start.
    for (;;) {
        const SANE_Status started = libsane().start(handle);
        if (started != SANE_STATUS_GOOD) {
            result.status = started == SANE_STATUS_CANCELLED ? ScanStatus::Cancelled : ScanStatus::Failed;
            result.message = QStringLiteral("the scan did not start: %1").arg(statusText(started));
            return result;
        }
        SANE_Parameters p{};
        // Asked after sane_start, since before it the parameters are only an estimate.
        const SANE_Status got = libsane().get_parameters(handle, &p);
        bool knownKind = false;
        ScanFrame frame;
        frame.kind = frameKind(p.format, &knownKind);
        frame.depth = p.depth;
        frame.bytesPerLine = p.bytes_per_line;
        frame.pixelsPerLine = p.pixels_per_line;
        // SANE gives -1 lines when the height is not known beforehand, as with a hand scanner; the
        // frame then ends only at the end of the data.
        frame.lines = p.lines < 0 ? -1 : p.lines;
        if (got != SANE_STATUS_GOOD || !knownKind || scanFrameMinimumLineBytes(frame) == 0) {
            result.message = got != SANE_STATUS_GOOD
                                 ? QStringLiteral("the scan parameters cannot be read: %1").arg(statusText(got))
                                 : QStringLiteral("the scanner sends a frame this program cannot read");
            return result;
        }
        // Stops a device that keeps sending (an unknown height) at the picture size cap.
        const qint64 maxBytes =
            (picture::kMaxPicturePixels / frame.pixelsPerLine + 1) * qint64(frame.bytesPerLine);
        const bool threePass = frame.kind != ScanFrame::Gray && frame.kind != ScanFrame::Rgb;
        const qint64 frameBytes = frame.lines >= 0 ? qint64(frame.lines) * frame.bytesPerLine : -1;
        // A three-pass scan is counted over its three frames: with 1000000 bytes a frame, half of
        // the second is reported as 1500000 of 3000000. -1 stands for an unknown total.
        const qint64 expected = frameBytes < 0 ? -1 : threePass ? frameBytes * 3 : frameBytes;

        QByteArray data;
        // Capped, so that a huge announced height does not reserve more than the scan would be
        // allowed to fill.
        if (frameBytes > 0)
            data.reserve(qsizetype(std::min(frameBytes, maxBytes)));
        for (;;) {
            SANE_Int n = 0;
            // SANE may deliver less than was asked for, even nothing, with a good status. Only EOF
            // ends the frame, so the loop does not stop at a short read.
            const SANE_Status s = libsane().read(handle, chunk.data(), kChunkBytes, &n);
            if (s == SANE_STATUS_EOF)
                break;
            if (s != SANE_STATUS_GOOD) {
                result.status = s == SANE_STATUS_CANCELLED ? ScanStatus::Cancelled : ScanStatus::Failed;
                result.message = QStringLiteral("the scan stopped: %1").arg(statusText(s));
                return result;
            }
            if (n > 0)
                data.append(reinterpret_cast<const char*>(chunk.data()), n);
            // Checked after each chunk, so the data passes the limit by less than one chunk. For
            // RGB lines of 1700 pixels and 5100 bytes the limit is (67108864 / 1700 + 1) * 5100 =
            // 39476 * 5100 = 201327600 bytes.
            if (data.size() > maxBytes) {
                result.message = QStringLiteral("the scanned picture is larger than %1 million pixels")
                                     .arg(picture::kMaxPicturePixels / 1'000'000);
                return result;
            }
            // Also called after an empty read, so that a cancel is noticed while the device has
            // nothing to send.
            if (!progress(doneBefore + data.size(), expected)) {
                libsane().cancel(handle);
                result.status = ScanStatus::Cancelled;
                result.message = QStringLiteral("the scan was cancelled");
                return result;
            }
        }
        doneBefore += data.size();
        // `image` lives outside the loop, so that the frames of a three-pass scan are added to the
        // same picture.
        if (!addScanFrame(frame, data, &image, &result.message))
            return result;
        // Set by the device on the last frame of the picture; until then the next round starts
        // another frame.
        if (p.last_frame)
            break;
    }
    result.status = ScanStatus::Ok;
    result.image = image;
    return result;
}
