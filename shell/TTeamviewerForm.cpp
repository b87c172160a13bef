// TTeamviewerForm: layout, the picture of the tool's window, and the handlers over RemoteSupportService.
#include "TTeamviewerForm.h"

#include "globals.h"

#include "form_factory.h"

#include "dialogs.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>

#include <climits>

namespace {

// The memo has no scroll bars, so a longer text here has to fit its 696 by 84 pixels or its end is
// out of sight.
const QString kInstructions = QStringLiteral(
    "　１. 按 [下載] 按鈕下載搖控支援軟件“Teamviewer”　　　　　\n"
    "　２. 待下載完成後執行會看到如下所示之視窗　　　　　　　　　\n"
    "　３. 將“Your ID”及“Password”號碼告訴我們技術支援同事");

}  // namespace

LinkLabel::LinkLabel(QWidget* parent) : QLabel(parent) { setCursor(Qt::PointingHandCursor); }

void LinkLabel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    // The widget that took the press also gets the release, wherever the pointer is by then. The
    // rect test lets the user drop a click by dragging off the text before letting go.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
}

QPixmap remoteSupportToolPicture() {
    const int w = 300, h = 176;
    QPixmap picture(w, h);
    picture.fill(QColor(0xf0, 0xf0, 0xf0));
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    // Window frame and title bar.
    p.setPen(QColor(0x70, 0x70, 0x70));
    p.setBrush(Qt::white);
    // A one-pixel outline is drawn one pixel wider and higher than the size given, so w - 1 and h
    // - 1 keep the right and bottom edges inside the picture.
    p.drawRect(0, 0, w - 1, h - 1);
    p.fillRect(1, 1, w - 2, 24, QColor(0x1f, 0x5f, 0xa8));
    QFont title = p.font();
    title.setPixelSize(12);
    title.setBold(true);
    p.setFont(title);
    p.setPen(Qt::white);
    p.drawText(QRect(8, 1, w - 60, 24), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Remote support"));
    // The squares stand at x = 282, 266 and 250, filled by the brush that is still white. The
    // title's rectangle ends at x = 248, so a long title cannot run into them.
    for (int i = 0; i < 3; i++) p.drawRect(w - 18 - i * 16, 8, 10, 10);
    // The two fields the user reads out.
    QFont label = p.font();
    label.setBold(false);
    label.setPixelSize(12);
    // Copied after the bold title setting is undone, so both fonts share one family and differ
    // only in size and weight.
    QFont value = label;
    value.setPixelSize(18);
    value.setBold(true);
    const struct {
        const char* caption;
        const char* sample;
    } fields[] = {{"Your ID", "123 456 789"}, {"Password", "4x7k2q"}};
    int y = 40;
    for (const auto& f : fields) {
        p.setFont(label);
        p.setPen(QColor(0x40, 0x40, 0x40));
        p.drawText(QRect(16, y, w - 32, 16), Qt::AlignLeft | Qt::AlignVCenter, QString::fromLatin1(f.caption));
        p.setPen(QColor(0xa0, 0xa0, 0xa0));
        p.setBrush(QColor(0xfa, 0xfa, 0xfa));
        p.drawRect(16, y + 18, w - 32, 30);
        p.setFont(value);
        p.setPen(Qt::black);
        p.drawText(QRect(24, y + 18, w - 48, 30), Qt::AlignLeft | Qt::AlignVCenter, QString::fromLatin1(f.sample));
        // Each field takes 48 pixels (caption, gap and box) and 14 more before the next. The
        // captions start at y = 40 and 102, and the second box ends at 150 of 176; a third field
        // would not fit.
        y += 62;
    }
    return picture;
}

// The service is a child of the form, so QObject frees it after the destructor's body has run. The
// environment is passed to it before any control exists.
TTeamviewerForm::TTeamviewerForm(QWidget* owner, const RemoteSupportEnvironment& environment)
    : VclForm(owner, QStringLiteral("TTeamviewerForm"), QStringLiteral("TeamviewerForm")),
      service_(new RemoteSupportService(environment, this)) {
    setCaption(QStringLiteral(" 下載遙控支援軟件"));
    setFixedSize(720, 340);

    saleNote = makeComponent<QPlainTextEdit>(*this, this, "saleNote", "TMemo");
    saleNote->setGeometry(12, 12, 696, 84);
    saleNote->setReadOnly(true);
    saleNote->setFocusPolicy(Qt::NoFocus);
    saleNote->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    saleNote->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    saleNote->setPlainText(kInstructions);

    Image1 = makeComponent<QLabel>(*this, this, "Image1", "TImage");
    // The same size as the pixmap from remoteSupportToolPicture. A label does not scale its
    // picture by default, so change both together.
    Image1->setGeometry(12, 108, 300, 176);
    Image1->setPixmap(remoteSupportToolPicture());

    Label2 = makeComponent<LinkLabel>(*this, this, "Label2", "TLabel");
    Label2->setText(QStringLiteral("下載不成功? 請按此到支援網頁下載"));
    Label2->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Label2->setStyleSheet(QStringLiteral("color: #0645ad; text-decoration: underline;"));
    Label2->setGeometry(330, 252, 378, 24);

    orvexButton = makeComponent<Button>(*this, this, "orvexButton", "TButton");
    orvexButton->setText(QStringLiteral("下載"));
    orvexButton->setGeometry(520, 294, 90, 32);
    uCancel = makeComponent<Button>(*this, this, "uCancel", "TButton");
    uCancel->setText(QStringLiteral("關閉"));
    uCancel->setGeometry(618, 294, 90, 32);

    connectPanel = makeComponent<Panel>(*this, this, "connectPanel", "TPanel");
    // Covers the whole client area and paints its own background, so while it is up the controls
    // beneath can neither be seen nor clicked.
    connectPanel->setGeometry(0, 0, 720, 340);
    connectPanel->setAutoFillBackground(true);
    Label1 = makeComponent<QLabel>(*this, connectPanel, "Label1", "TLabel");
    Label1->setText(QStringLiteral("下載中請稍候..."));
    Label1->setGeometry(160, 110, 400, 24);
    ProgressBar1 = makeComponent<QProgressBar>(*this, connectPanel, "ProgressBar1", "TProgressBar");
    ProgressBar1->setGeometry(160, 142, 400, 24);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    cancelButton = makeComponent<Button>(*this, connectPanel, "cancelButton", "TButton");
    cancelButton->setText(QStringLiteral(" 取消"));
    cancelButton->setGeometry(315, 190, 90, 32);
    connectPanel->hide();

    connect(orvexButton, &QPushButton::clicked, this, [this] { handlerGuard([this] { orvexButtonClick(); }); });
    connect(uCancel, &QPushButton::clicked, this, [this] { handlerGuard([this] { uCancelClick(); }); });
    connect(cancelButton, &QPushButton::clicked, this, [this] { handlerGuard([this] { cancelButtonClick(); }); });
    connect(Label2, &LinkLabel::clicked, this, guarded([this] { Label2Click(); }));
    connect(service_, &RemoteSupportService::progress, this,
            guarded([this](qint64 received, qint64 total) { IdFTP1Work(received, total); }));
    connect(service_, &RemoteSupportService::finished, this,
            guarded([this](RemoteSupportService::Outcome outcome, const QString& message) {
                downloadFinished(outcome, message);
            }));

    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // Relies on the fixed size set above. On a free area of 1920 by 1040 at the origin the
        // centres are (959, 519) and (359, 169), which puts the window at (600, 350).
        move(screen->availableGeometry().center() - rect().center());
    }
    setActiveControl(orvexButton);
}

TTeamviewerForm::~TTeamviewerForm() {
    // The service goes with the form; stop its worker before any control it reports to is gone.
    service_->disconnect(this);
    // With the connections cut first, an outcome sent during this wait cannot reach
    // downloadFinished and open a message box from the destructor.
    service_->cancelAndWait();
}

QString TTeamviewerForm::finishedText() {
    return QStringLiteral(
        "　　Teamviewer已成功下載和儲存至系統，現正執行中。。。　　　　請告訴我們技術支援同事“Your ID”和“Password”");
}

void TTeamviewerForm::orvexButtonClick() {
    // Asks the service and not the downloading flag: " 取消" clears the flag at once, while the
    // worker may still be winding down.
    if (service_->isDownloading()) return;
    orvexButton->hide();
    cancelled = false;
    ProgressBar1->setRange(0, 0);  // busy until the server tells the size
    ProgressBar1->setValue(0);
    // Must come before the start. If the start fails at once, downloadFinished has already cleared
    // the flag and hidden the panel, and setting them afterwards would leave the form covered.
    downloading = true;
    connectPanel->show();
    connectPanel->raise();
    // A missing setting is reported through downloadFinished before this returns.
    service_->startDownload();
}

void TTeamviewerForm::IdFTP1Work(qint64 received, qint64 total) {
    // Drops progress that arrives after a cancel or the outcome, so it cannot move the bar again.
    if (!downloading) return;
    if (total <= 0) {
        ProgressBar1->setRange(0, 0);
        return;
    }
    // The bar counts in int, so larger sizes are halved until they fit, and received is shifted
    // alike to keep the ratio. A total of 3,000,000,000 gives shift 1 and a range of
    // 1,500,000,000; 1,000,000,000 received then shows as 500,000,000, one third.
    int shift = 0;
    while ((total >> shift) > INT_MAX) shift++;
    ProgressBar1->setRange(0, static_cast<int>(total >> shift));
    // QProgressBar ignores a value above its maximum, so received is capped at total to let the
    // bar reach its end.
    ProgressBar1->setValue(static_cast<int>(std::min(received, total) >> shift));
}

void TTeamviewerForm::cancelButtonClick() {
    connectPanel->hide();
    if (downloading) {
        downloading = false;
        // Only asks for the end and does not wait, unlike formClose, so the window keeps
        // answering. The flag is cleared first, which makes IdFTP1Work ignore what is still on its
        // way.
        service_->cancel();
        cancelled = true;
    }
}

void TTeamviewerForm::uCancelClick() { closeForm(); }

void TTeamviewerForm::Label2Click() { service_->openPage(); }

void TTeamviewerForm::formClose() {
    // Closing during a transfer ends it; its partial file goes with it, and the file in place stays.
    if (service_->isDownloading()) {
        downloading = false;
        cancelled = true;
        // Waits for the worker, so no transfer outlives the window. The test above asks the
        // service, which also covers a transfer cancelled on the panel but not yet ended.
        service_->cancelAndWait();
    }
}

void TTeamviewerForm::downloadFinished(RemoteSupportService::Outcome outcome, const QString& message) {
    downloading = false;
    connectPanel->hide();
    if (outcome == RemoteSupportService::Outcome::Started) {
        Image1->hide();
        saleNote->setPlainText(finishedText());
        return;
    }
    // An outcome that carries no text just uncovers the form again.
    if (!message.isEmpty()) ::showMessage(message, this);
}

std::unique_ptr<VclForm> remoteSupportMenuForm(QWidget* owner, const RemoteSupportEnvironment& environment) {
    // A short-lived service for the settings check and the start of a tool already in place. The
    // form gets its own from the same environment.
    RemoteSupportService service(environment);
    // A settings file that is not used is named once, here; everything then runs on the defaults.
    if (const QString problem = service.settingsProblemMessage(); !problem.isEmpty()) ::showMessage(problem, owner);
    bool started = false;
    // True means the tool was dealt with, even when it did not start: then started stays false,
    // the failure is told and no download is offered. Only false leads on to the form.
    if (service.startExistingTool(&started)) {
        if (!started) {
            ::showMessage(RemoteSupportService::messageFor(RemoteSupportService::Outcome::StartFailed, service.toolPath()),
                          owner);
        }
        return nullptr;
    }
    return std::make_unique<TTeamviewerForm>(owner, environment);
}

void remoteSupportMenuClick(QWidget* owner, const RemoteSupportEnvironment& environment) {
    // A null form means there is nothing left to show. Otherwise the form is freed when this
    // statement ends, after the modal showing.
    if (std::unique_ptr<VclForm> form = remoteSupportMenuForm(owner, environment)) form->showModal();
}

void registerAppForms(FormFactory& factory) {
    factory.registerForm(QStringLiteral("TTeamviewerForm"), [](QWidget* owner, const FormRequest&) {
        // Built on each call, so DataFolder is read when the form is asked for and not when it is
        // registered.
        RemoteSupportEnvironment environment;
        environment.dataFolder = DataFolder;
        environment.opener = &shellOpener();
        // Can be null when the tool was already in place, so whoever asks the factory for this
        // form must allow for getting none.
        return remoteSupportMenuForm(owner, environment);
    });
}
