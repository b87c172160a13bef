// The sales-import settings dialog: layout in code, handlers thin over OnlineImportSettings.
#include "form_layout.h"
#include "TOnlineImportForm.h"

#include <QComboBox>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

#include "dialogs.h"
#include "globals.h"

namespace {

// Creates a control directly on the form and places it. The constructor looks the control up again
// by this name and type.
template <class T>
T* place(TSForm& f, const char* name, const char* cls, const QRect& r) {
    T* w = makeComponent<T>(f, &f, name, cls);
    w->setGeometry(r);
    return w;
}

// The right-aligned caption ends at x 210, just before the fields that start at 215.
void label(TSForm& f, const char* name, int y, const char* text) {
    auto* l = place<QLabel>(f, name, "TsLabel", QRect(20, y, 190, 28));
    setLabelAutoSize(l, false);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setCaptionOf(l, QString::fromUtf8(text));
}

// Runs from the base constructor, before the members of TOnlineImportForm exist, so the commands
// get empty handlers here and are connected in the constructor.
void layoutOnlineImportForm(TSForm& f) {
    f.setCaption(QString::fromUtf8("線上匯入設定"));
    f.setFixedSize(515, 410);
    formlayout::useFormFont(f, {}, 15);

    auto* note = place<QLabel>(f, "Label8", "TsLabel", QRect(20, 10, 475, 44));
    note->setWordWrap(true);
    setLabelAutoSize(note, false);  // keeps its width: shrunk to its text, it would break its one line in two
    note->setStyleSheet("QLabel#Label8 { font-weight: bold; }");
    setCaptionOf(note, QString::fromUtf8("本功能配合收銀系統使用, 把收銀系統的銷售記錄匯入到帳目中."));

    const struct {
        const char* name;
        const char* caption;
    } rows[] = {{"domain", "區域名稱 (Domain Name) "}, {"ip", "IP 網址 "}, {"port", "Port 值 "},
                {"id", "登入編號 "}, {"password", "登入密碼 "}};
    // Rows are 36 pixels apart: the five edits start at 62, 98, 134, 170 and 206, which leaves 242
    // for the asset row and 278 for the income row. That row ends at 306, above the buttons at
    // 350; another row would still fit, two would not.
    int y = 62;
    int n = 1;
    for (const auto& r : rows) {
        // The temporary byte array lives until the call ends, so its pointer may be passed on here
        // but not kept in a variable.
        label(f, QString("Label%1").arg(n++).toLatin1().constData(), y, r.caption);
        place<QLineEdit>(f, r.name, "TsEdit", QRect(215, y, 280, 28));
        y += 36;
    }
    label(f, "Label6", y, "資產帳戶 ");
    place<QComboBox>(f, "asset", "TsComboBox", QRect(215, y, 280, 28));
    y += 36;
    label(f, "Label7", y, "收入帳戶 ");
    place<QComboBox>(f, "income", "TsComboBox", QRect(215, y, 280, 28));

    QAction* yes = f.addCommand("YesAction", QString::fromUtf8("開始匯入 F4"), Qt::Key_F4, [] {});
    QAction* no = f.addCommand("NoAction", QString::fromUtf8("關閉 Esc"), Qt::Key_Escape, [] {});
    QAction* help = f.addCommand("helpAction", QString::fromUtf8("說明 F1"), Qt::Key_F1, [] {});
    place<Button>(f, "YesButton", "TsBitBtn", QRect(20, 350, 150, 44))->setAction(yes);
    place<Button>(f, "NoButton", "TsBitBtn", QRect(182, 350, 150, 44))->setAction(no);
    place<Button>(f, "helpButton", "TsBitBtn", QRect(344, 350, 150, 44))->setAction(help);
}

}  // namespace

// The key path and the resolver are read from seams_, as the parameter has been moved from by
// then.
TOnlineImportForm::TOnlineImportForm(QWidget* owner, orvex::dbDatabase& db, Seams seams)
    : TSForm(owner, "TOnlineImportForm", "OnlineImportForm", layoutOnlineImportForm),
      seams_(std::move(seams)),
      secrets_(seams_.keyPath),
      settings_(db, secrets_, seams_.resolve) {
    domain = control<QLineEdit>("domain");
    ip = control<QLineEdit>("ip");
    port = control<QLineEdit>("port");
    id = control<QLineEdit>("id");
    password = control<QLineEdit>("password");
    asset = control<QComboBox>("asset");
    income = control<QComboBox>("income");
    Label8 = control<QLabel>("Label8");
    // Masks the display alone; text() still returns the real password, which values and
    // importSettings rely on.
    password->setEchoMode(QLineEdit::Password);
    password->setStyleSheet("QLineEdit { lineedit-password-character: 42; }");
    for (QLineEdit* e : {port, id, password}) {
        // textEdited fires for the user's typing and not for setText, so the correction below does
        // not call itself again and loaded values are shown unchanged.
        connect(e, &QLineEdit::textEdited, this, [e](const QString& text) {
            const QString upper = OnlineImportSettings::upperAscii(text);
            if (upper == text) return;
            // setText sends the cursor to the end, so its place is kept. Typing b into "AC" after
            // the A gives "AbC" with the cursor at 2; once the text is "ABC" it returns to 2 and
            // not to 3.
            const int at = e->cursorPosition();
            e->setText(upper);
            e->setCursorPosition(at);
        });
    }
    domain->installEventFilter(this);
    connect(command("YesAction"), &QAction::triggered, this, [this] { handlerGuard([this] { YesActionExecute(); }); });
    connect(command("NoAction"), &QAction::triggered, this, [this] { handlerGuard([this] { NoActionExecute(); }); });
    connect(command("helpAction"), &QAction::triggered, this, [this] { handlerGuard([this] { helpActionExecute(); }); });

    const OnlineImportValues v = settings_.load();
    domain->setText(v.domain);
    ip->setText(v.ip);
    port->setText(v.port);
    id->setText(v.id);
    password->setText(v.password);
    // The entries go in before the indexes are set, because a combo box without items cannot take
    // an index. Filling it selects the first entry, which the stored index then replaces.
    asset->addItems(settings_.assetEntries());
    income->addItems(settings_.incomeEntries());
    asset->setCurrentIndex(v.asset);
    income->setCurrentIndex(v.income);
}

TOnlineImportForm::~TOnlineImportForm() = default;

// The accounts are given as list positions, the form in which load delivered them and store takes
// them back.
OnlineImportValues TOnlineImportForm::values() const {
    OnlineImportValues v;
    v.domain = domain->text();
    v.ip = ip->text();
    v.port = port->text();
    v.id = id->text();
    v.password = password->text();
    v.asset = asset->currentIndex();
    v.income = income->currentIndex();
    return v;
}

// Unlike values, this gives the accounts by their displayed text and leaves the domain out; the
// import gets the address from ip. The order must match the fields of ImportSettings.
sales::ImportSettings TOnlineImportForm::importSettings() const {
    return {ip->text(), port->text(), id->text(), password->text(), asset->currentText(), income->currentText()};
}

void TOnlineImportForm::domainKeyPress() {
    const auto address = settings_.resolve(domain->text());
    if (domain->text().trimmed().isEmpty()) {
        // An empty domain leaves the address alone and just moves on to it. Focus is moved only
        // while the form is on screen.
        if (isVisible()) ip->setFocus();
        return;
    }
    // A name that cannot be resolved keeps the address already entered, and the focus stays in the
    // domain field.
    if (!address) return;
    ip->setText(*address);
    if (isVisible()) {
        ip->setFocus();
        // The found address is selected, so typing replaces it at once.
        ip->selectAll();
    }
}

void TOnlineImportForm::YesActionExecute() { setModalResult(mrOk); }
void TOnlineImportForm::NoActionExecute() { setModalResult(mrCancel); }

void TOnlineImportForm::helpActionExecute() {
    const QString page = DataFolder + "/help/demo.htm";
    // A missing help page ends the command without a message.
    if (!QFile::exists(page)) return;
    if (seams_.openPage) seams_.openPage(page);
}

bool TOnlineImportForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == domain && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            handlerGuard([this] { domainKeyPress(); });
            // Enter is consumed here; passed on, it could also press the dialog's default button.
            // Both the main Enter key and the one on the number pad count.
            return true;
        }
    }
    return TSForm::eventFilter(watched, event);
}

// Every close stores the settings; a port that cannot be stored keeps the dialog open.
void TOnlineImportForm::done(int result) {
    std::optional<OnlineImportRefusal> refusal;
    // When the guard reports failure the dialog stays open, just as after a refusal, but without
    // the message and focus change below.
    if (!handlerGuard([&] { refusal = settings_.store(values()); })) return;
    if (refusal) {
        // Clears the result that YesAction or NoAction set, since the dialog is not closing after
        // all.
        setModalResult(mrNone);
        showInfo(translateText(refusal->key, refusal->text), this);
        port->setFocus();
        port->selectAll();
        return;
    }
    TSForm::done(result);
}
