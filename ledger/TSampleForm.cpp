// The demonstration-voucher form: layout, proposed range, one run with its progress and messages.
#include "TSampleForm.h"

#include <QCoreApplication>
#include <QDateEdit>
#include <QEventLoop>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <cmath>

#include "chart_service.h"
#include "convert_error.h"
#include "date_edit.h"
#include "dialogs.h"
#include "form_layout.h"
#include "globals.h"
#include "sample_generator.h"
#include "shell_open.h"

using namespace orvex;

namespace {

QString u8(const char* s) {
    return QString::fromUtf8(s);
}

void layoutForm(TSForm& f) {
    f.setCaption(u8("建立示範資料庫"));
    f.setFixedSize(428, 238);
    formlayout::useFormFont(f);
    f.addCommand("YesAction", u8("加入 F10"), Qt::Key_F10, onForm(f, &TSampleForm::YesActionExecute));
    f.addCommand("NoAction", u8("關閉 Esc"), Qt::Key_Escape, onForm(f, &TSampleForm::NoActionExecute));
    f.addCommand("helpAction", u8("說明 F1"), Qt::Key_F1, onForm(f, &TSampleForm::helpActionExecute));

    auto label = [&f](const char* name, const QRect& r, const char* text) {
        auto* l = makeComponent<QLabel>(f, &f, name, "TsLabel");
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        setLabelAutoSize(l, false);
        l->setGeometry(r);
        setCaptionOf(l, u8(text));
    };
    label("Label1", QRect(8, 16, 160, 28), "現有傳票數量 ");
    auto* current = makeComponent<QLineEdit>(f, &f, "currentAmount", "TsEdit");
    current->setGeometry(172, 16, 120, 28);
    current->setReadOnly(true);
    current->setFocusPolicy(Qt::NoFocus);
    current->setStyleSheet("background: #d4d0c8;");
    current->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label("Label2", QRect(8, 54, 160, 28), "加入多少傳票數量 ");
    auto* amount = makeComponent<QLineEdit>(f, &f, "amount", "TsEdit");
    amount->setGeometry(172, 54, 120, 28);
    amount->setText("30000");
    amount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Every caption ends at the same column, the dates one below the other like the counts.
    label("Label3", QRect(8, 92, 160, 28), "日期 由 ");
    label("Label4", QRect(8, 126, 160, 28), "至 ");
    for (auto [name, y] : {std::pair{"fromDate", 92}, std::pair{"toDate", 126}}) {
        auto* d = makeComponent<DateEdit>(f, &f, name, "TsDateEdit");
        d->setGeometry(172, y, 140, 28);
    }
    auto button = [&f](const char* name, const QRect& r, const char* action) {
        auto* b = makeComponent<Button>(f, &f, name, "TsBitBtn");
        b->setGeometry(r);
        b->setAction(f.command(action));
    };
    button("helpButton", QRect(8, 166, 120, 40), "helpAction");
    button("YesButton", QRect(164, 166, 120, 40), "YesAction");
    button("NoButton", QRect(292, 166, 120, 40), "NoAction");
    auto* bar = makeComponent<QProgressBar>(f, &f, "ProgressBar1", "TProgressBar");
    bar->setGeometry(0, 214, 428, 24);
    bar->setRange(0, 100);
    bar->hide();
}

}  // namespace

TSampleForm::TSampleForm(QWidget* owner, dbDatabase& db, ShellOpener* shell)
    : TSForm(owner, "TSampleForm", "SampleForm", layoutForm),
      db_(db),
      shell_(shell != nullptr ? shell : &desktopShellOpener()) {
    currentAmount = control<QLineEdit>("currentAmount");
    amount = control<QLineEdit>("amount");
    fromDate = control<QDateEdit>("fromDate");
    toDate = control<QDateEdit>("toDate");
    ProgressBar1 = control<QProgressBar>("ProgressBar1");
    const std::pair<const char*, const char*> keys[] = {
        {"1", "傳票日期不能在結帳之前."},
        {"2", "日期錯誤."},
        {"3", "已成功加入"},
        {"4", "示範傳票 "},
        {"5", "示範借項 "},
        {"6", "示範貸項 "},
        {"NO_LEAVES", "科目表沒有可借記(資產, 成本, 支出, 其他支出)或可貸記(負債, 收入, 其他收入)的帳戶."},
    };
    for (const auto& [key, text] : keys) translateText(key, u8(text));
    seed = [] { return static_cast<uint32_t>(Clock::current().now().toSecsSinceEpoch()); };

    const samplegen::Range range = samplegen::proposedRange();
    fromDate->setDate(range.from.toDateTime().date());
    toDate->setDate(range.to.toDateTime().date());
    currentAmount->setText(QString::number(samplegen::voucherCount()));
    db_.commit();
    setActiveControl(amount);
}

void TSampleForm::YesActionExecute() {
    const int32_t count = parseInteger(amount->text());
    const orvexTDateTime from(QDateTime(fromDate->date(), QTime(0, 0)));
    const orvexTDateTime to(QDateTime(toDate->date(), QTime(0, 0)));
    samplegen::Texts texts;
    texts.remark = translateText("4", texts.remark);
    texts.debit = translateText("5", texts.debit);
    texts.credit = translateText("6", texts.credit);
    ProgressBar1->setMaximum(std::max(1, count));
    ProgressBar1->setValue(0);
    ProgressBar1->show();
    const samplegen::Outcome out = samplegen::generate(db_, count, from, to, seed(), texts, [this](int done) {
        ProgressBar1->setValue(done);
        // Repaint only: no command of the user may run inside the open transaction.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    });
    ProgressBar1->hide();
    if (out.refusalKey) {
        const QString key = *out.refusalKey;
        const QString text = key == "1"   ? u8("傳票日期不能在結帳之前.")
                             : key == "2" ? u8("日期錯誤.")
                                          : QString();
        showInfo(translateText(key, text), this);
        if (isVisible()) (key == "2" ? toDate : fromDate)->setFocus();
        return;
    }
    currentAmount->setText(QString::number(parseInteger(currentAmount->text()) + out.generated));
    showInfo(translateText("3", u8("已成功加入示範傳票: ")) + QString::number(out.generated), this);
}

void TSampleForm::helpActionExecute() {
    const QString page = DataFolder + "/help/demo.htm";
    if (QFileInfo::exists(page)) shell_->openFile(page);
}
