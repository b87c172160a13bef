// The year-end closing form: layout, the preview, the questions and the messages around the service.
#include "TYearEndForm.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>

#include "TYearEndReportForm.h"
#include "date_picker.h"
#include "dialogs.h"
#include "globals.h"

using namespace orvex;

namespace {

// Lets the user preview, confirm and carry out a closing, or cancel the latest one. The profit
// shown is computed for the date in the picker, and that same text goes into the question and on
// to the service, so the user confirms the figure that is used. Closing and cancelling both ask
// first, then call the service, and change the form only if no refusal came back; after that they
// move the date and renew the preview. The equity box is locked by a closing and opened again once
// none is left.
QString u8(const char* s) {
    return QString::fromUtf8(s);
}

QString shortDate(const orvexTDateTime& d) {
    return QString::fromStdString(d.shortDateText());
}

// Runs for the base constructor, so it works only on the form passed in. The object names set here
// are the ones the form's constructor looks up.
void layoutForm(TSForm& f) {
    f.setCaption(u8("結帳"));
    f.setFixedSize(778, 230);
    QFont font(u8("細明體"));
    font.setPixelSize(16);
    f.setFont(font);
    f.addCommand("YesAction", u8("結帳 F4"), Qt::Key_F4, onForm(f, &TYearEndForm::YesActionExecute));
    f.addCommand("NoAction", u8("關閉 Esc"), Qt::Key_Escape, onForm(f, &TYearEndForm::NoActionExecute));
    f.addCommand("helpAction", u8("說明 F1"), Qt::Key_F1, onForm(f, &TYearEndForm::helpActionExecute));
    f.addCommand("historyAction", u8("已往年結 F9"), Qt::Key_F9,
                 onForm(f, &TYearEndForm::historyActionExecute));

    auto label = [&f](const char* name, const QRect& r, const char* text, Qt::Alignment align) {
        auto* l = makeComponent<QLabel>(f, &f, name, "TLabel");
        l->setAlignment(align | Qt::AlignVCenter);
        setLabelAutoSize(l, false);
        l->setGeometry(r);
        setCaptionOf(l, u8(text));
    };
    label("Label1", QRect(16, 16, 220, 28), "結帳日期 ", Qt::AlignRight);
    // Created directly and not through makeComponent, so its object name has to be set by hand.
    auto* date = new DatePicker(&f, "23:59");
    date->setObjectName("transDate");
    date->setGeometry(240, 16, 150, 28);
    label("Label2", QRect(16, 56, 220, 28), "未結帳前淨損益 ", Qt::AlignRight);
    auto* profit = makeComponent<QLineEdit>(f, &f, "profitLost", "TEdit");
    profit->setGeometry(240, 56, 180, 28);
    profit->setReadOnly(true);
    profit->setFocusPolicy(Qt::NoFocus);
    profit->setAlignment(Qt::AlignRight);
    profit->setStyleSheet("background: silver;");
    label("Label3", QRect(16, 96, 220, 28), "結帳後把淨損益加入股本 ", Qt::AlignRight);
    auto* stock = makeComponent<QComboBox>(f, &f, "stock", "TComboBox");
    stock->setGeometry(240, 96, 300, 28);
    label("Label4", QRect(544, 96, 100, 28), " 帳戶內", Qt::AlignLeft);

    // Finds the action by name, so the commands above must be added before any button is made.
    auto button = [&f](const char* name, const QRect& r, const char* action) {
        auto* b = makeComponent<Button>(f, &f, name, "TBitBtn");
        b->setGeometry(r);
        b->setAction(f.command(action));
    };
    button("helpButton", QRect(16, 160, 130, 44), "helpAction");
    button("BitBtn1", QRect(154, 160, 150, 44), "historyAction");
    auto* cancel = makeComponent<Button>(f, &f, "cancelYearEndButton", "TButton");
    cancel->setGeometry(312, 160, 170, 44);
    setCaptionOf(cancel, u8("取消上次結帳"));
    // This button has no command behind it, so its click is connected by hand through the same
    // guard; the checked flag is dropped.
    QObject::connect(cancel, &QPushButton::clicked, &f,
                     f.guarded([h = onForm(f, &TYearEndForm::cancelYearEndButtonClick)](bool) { h(); }));
    button("YesButton", QRect(490, 160, 130, 44), "YesAction");
    button("NoButton", QRect(628, 160, 130, 44), "NoAction");
}

}  // namespace

TYearEndForm::TYearEndForm(QWidget* owner, dbDatabase& db)
    : TSForm(owner, "TYearEndForm", "YearEndForm", layoutForm), service_(db) {
    transDate = control<DatePicker>("transDate");
    profitLost = control<QLineEdit>("profitLost");
    stock = control<QComboBox>("stock");
    const std::pair<const char*, const char*> keys[] = {
        {"1", "是否決定把 '"}, {"2", "結帳日期必須在上次結帳之後."},
        {"3", "結帳完成. '"},  {"4", "沒有以往結帳資料."},
        {"5", "要取消 '"},     {"6", "沒有股本明細帳戶, 不能結帳."},
    };
    // The handlers ask for keys 1, 3, 4 and 5 again with their own copies of these defaults, so a
    // changed text has to be changed in both places.
    for (const auto& [key, text] : keys) translateText(key, u8(text));

    transDate->setValue(
        yearend::ClosingService::defaultDate(todayDate(), yearend::ClosingService::latestClosing()));
    updateProfitLost();
    const yearend::EquityList list = yearend::ClosingService::equityList();
    // The service later receives only the index of the chosen item, so the box must keep the order
    // of this list.
    for (const QString& item : list.items) stock->addItem(item);
    stock->setCurrentIndex(list.selected);
    stock->setEnabled(list.enabled);
    // Connected after the first date is set, which is why the first preview is computed by a
    // direct call above.
    connect(transDate, &QDateEdit::dateChanged, this, guarded([this](QDate) { transDateChange(); }));
    // Does nothing but can be called, so help needs no check for an empty function.
    openDocument = [](const QString&) {};
    openHistory = [](QWidget* owner) {
        TYearEndReportForm history(owner);
        history.showModal();
    };
}

void TYearEndForm::updateProfitLost() {
    profitLost->setText(yearend::ClosingService::profitText(transDate->value()));
}

void TYearEndForm::YesActionExecute() {
    // Renews the figure just before it is quoted, in case the books changed since the date was
    // picked.
    updateProfitLost();
    // Kept as a copy because the picker moves on before the final message names the closed date.
    const orvexTDateTime T = transDate->value();
    const QString question = translateText("1", u8("是否決定把 '")) + shortDate(T) +
                             u8("' 前的所有帳戶結帳, 並把 ") + profitLost->text() + u8(" 的淨損益結轉到 '") +
                             stock->currentText() + u8("' 帳戶嗎?");
    if (!askYesNo(question, this)) return;
    const auto refusal = service_.close(T, profitLost->text(), stock->currentIndex());
    // The refusal carries its own key and default text; date, preview and equity box stay as they
    // were.
    if (refusal) {
        showInfo(translateText(refusal->key, refusal->defaultText), this);
        return;
    }
    transDate->setValue(yearend::ClosingService::yearAfter(T));
    // Called directly because dateChanged is not emitted when the date stays the same, while the
    // closing may have changed the profit.
    updateProfitLost();
    stock->setEnabled(false);
    showInfo(translateText("3", u8("結帳完成. '")) + shortDate(T) + u8("' 前的所有傳票已結帳完畢."), this);
}

void TYearEndForm::cancelYearEndButtonClick() {
    // Read before asking, so the question can name the closing that would be cancelled.
    const auto latest = yearend::ClosingService::latestClosing();
    if (!latest) {
        showInfo(translateText("4", u8("沒有以往結帳資料.")), this);
        return;
    }
    if (!askYesNo(translateText("5", u8("要取消 '")) + shortDate(*latest) + u8("' 結帳資料嗎?"), this))
        return;
    const yearend::ClosingService::Cancelled out = service_.cancel();
    if (out.refusal) {
        showInfo(translateText(out.refusal->key, out.refusal->defaultText), this);
        return;
    }
    transDate->setValue(out.stamp);
    updateProfitLost();
    // With two closings, cancelling one leaves a count of 1 and the box stays locked; cancelling
    // the other brings it to 0 and the account can be chosen again.
    if (yearend::ClosingService::closingCount() == 0) stock->setEnabled(true);
    showInfo(shortDate(transDate->value()) + u8(" 的結帳已成功被取消."), this);
}

void TYearEndForm::historyActionExecute() {
    // Counted at each press, since closings can be added and cancelled while the form is open.
    if (yearend::ClosingService::closingCount() == 0 || !openHistory) {
        showInfo(translateText("4", u8("沒有以往結帳資料.")), this);
        return;
    }
    openHistory(this);
}

void TYearEndForm::helpActionExecute() {
    const QString page = DataFolder + "/help/yearend.htm";
    if (QFileInfo::exists(page)) openDocument(page);
}
