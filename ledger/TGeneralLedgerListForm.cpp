// The voucher list: layout, refill, editing commands, printing, print setup and the spreadsheet import.
#include "TGeneralLedgerListForm.h"

#include "book_hooks.h"
#include "date_edit.h"
#include "form_layout.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <optional>

#include "TGLListPrintForm.h"
#include "TGeneralLedgerForm.h"
#include "voucher_form_pictures.h"
#include "amount.h"
#include "column_widths.h"
#include "convert_error.h"
#include "dialogs.h"
#include "filechooser.h"
#include "globals.h"
#include "long_work.h"
#include "report_paint.h"
#include "shell_open.h"
#include "TPrintPreviewUForm.h"
#include "xlsfile.h"

using namespace orvex;
using namespace voucherlist;

namespace {

constexpr int kDefaultWidths[kColumns] = {85, 90, 400, 100, 0};
constexpr const char* kTitleKeys[kColumns] = {"DAY", "LEDGERID", "REMARK", "AMOUNT", "ID"};
constexpr const char* kTitles[kColumns] = {"日期", "傳票編號", "備註", "金額", "ID"};
constexpr int kStoredColumns = 4;  // the hidden object id column is never stored

QString u8(const char* s) {
    return QString::fromUtf8(s);
}

QLabel* makeLabel(TSForm& f, QWidget* parent, const char* name, const QRect& r, const QString& text) {
    auto* l = makeComponent<QLabel>(f, parent, name, "TsLabel");
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setLabelAutoSize(l, false);
    l->setGeometry(r);
    setCaptionOf(l, text);
    return l;
}

Button* makeButton(TSForm& f, QWidget* parent, const char* name, const QRect& r, QAction* action,
                   const QString& caption = {}) {
    auto* b = makeComponent<Button>(f, parent, name, "TsBitBtn");
    b->setGeometry(r);
    if (action != nullptr) b->setAction(action);
    if (!caption.isEmpty()) b->setText(caption);
    return b;
}

QDateTimeEdit* makeDate(TSForm& f, QWidget* parent, const char* name, const QRect& r) {
    auto* d = makeComponent<DateEdit>(f, parent, name, "TsDateEdit");
    d->setGeometry(r);
    return d;
}

void layoutForm(TSForm& f) {
    f.setCaption(u8("傳票列表"));
    f.setMinimumSize(1024, 738);
    f.resize(1024, 738);
    formlayout::useFormFont(f, u8("細明體"));

    f.addCommand("helpAction", u8("說明 F1"), Qt::Key_F1,
                 onForm(f, &TGeneralLedgerListForm::helpActionExecute));
    f.addCommand("insertAction", u8("建立 F2"), Qt::Key_F2,
                 onForm(f, &TGeneralLedgerListForm::insertActionExecute));
    f.addCommand("deleteAction", u8("刪除 F3"), Qt::Key_F3,
                 onForm(f, &TGeneralLedgerListForm::deleteActionExecute));
    f.addCommand("updateAction", u8("更改 F4"), Qt::Key_F4,
                 onForm(f, &TGeneralLedgerListForm::updateActionExecute));
    f.addCommand("printAction", u8("列印 F11"), Qt::Key_F11,
                 onForm(f, &TGeneralLedgerListForm::printActionExecute));
    f.addCommand("closeAction", u8("關閉 Esc"), Qt::Key_Escape,
                 onForm(f, &TGeneralLedgerListForm::closeActionExecute));

    auto* root = new QVBoxLayout(&f);
    root->setContentsMargins(4, 4, 4, 4);
    root->setSpacing(4);

    auto* filters = makeComponent<Panel>(f, &f, "filterPanel", "TsPanel");
    filters->setFixedHeight(84);
    root->addWidget(filters);
    makeLabel(f, filters, "fromLabel", QRect(4, 6, 76, 30), u8("日期由 "));
    makeDate(f, filters, "fromDate", QRect(82, 6, 140, 30));
    makeLabel(f, filters, "toLabel", QRect(226, 6, 30, 30), u8("至 "));
    makeDate(f, filters, "toDate", QRect(258, 6, 140, 30));
    makeLabel(f, filters, "idLabel", QRect(404, 6, 50, 30), u8("編號 "));
    makeComponent<QLineEdit>(f, filters, "id", "TsEdit")->setGeometry(456, 6, 100, 30);
    makeLabel(f, filters, "remarkLabel", QRect(562, 6, 50, 30), u8("備註 "));
    makeComponent<QLineEdit>(f, filters, "remark", "TsEdit")->setGeometry(614, 6, 250, 30);

    makeLabel(f, filters, "sortLabel", QRect(4, 44, 76, 30), u8("排序 "));
    auto* sort = makeComponent<QComboBox>(f, filters, "sortBy", "TsComboBox");
    sort->addItems({u8("日期"), u8("編號"), u8("備註")});
    sort->setGeometry(82, 44, 100, 30);
    makeLabel(f, filters, "orderLabel", QRect(186, 44, 92, 30), u8("排序方式 "));
    auto* order = makeComponent<QComboBox>(f, filters, "orderMethod", "TsComboBox");
    order->addItems({u8("順序"), u8("倒序")});
    order->setGeometry(280, 44, 100, 30);
    makeLabel(f, filters, "countLabel", QRect(386, 44, 92, 30), u8("列出數量 "));
    makeComponent<QLineEdit>(f, filters, "listCount", "TsEdit")->setGeometry(480, 44, 80, 30);
    makeButton(f, filters, "queryButton", QRect(570, 42, 100, 34), nullptr, u8("查詢"));
    auto* amount = makeComponent<QLabel>(f, filters, "listAmount", "TsLabel");
    setLabelAutoSize(amount, false);
    amount->setGeometry(690, 44, 200, 30);
    setCaptionOf(amount, u8("數量: 0"));

    root->addWidget(makeComponent<StringGrid>(f, &f, "grid", "TTntStringGrid"), 1);

    auto* bar = makeComponent<Panel>(f, &f, "buttonPanel", "TsPanel");
    bar->setFixedHeight(52);
    root->addWidget(bar);
    int x = 4;
    const auto next = [&x](int w) {
        const QRect r(x, 6, w, 40);
        x += w + 6;
        return r;
    };
    makeButton(f, bar, "helpButton", next(100), f.command("helpAction"));
    makeButton(f, bar, "insertButton", next(100), f.command("insertAction"));
    makeButton(f, bar, "deleteButton", next(100), f.command("deleteAction"));
    makeButton(f, bar, "updateButton", next(100), f.command("updateAction"));
    makeButton(f, bar, "ImportButton", next(80), nullptr, u8("匯入"));
    makeButton(f, bar, "onlineImportButton", next(100), nullptr, u8("線上匯入"));
    makeButton(f, bar, "printButton", next(100), f.command("printAction"));
    makeButton(f, bar, "printSetupButton", next(100), nullptr, u8("列印設定"));
    makeButton(f, bar, "closeButton", next(110), f.command("closeAction"));

    // The buffer that printing fills, never shown.
    auto* sheet = makeComponent<StringGrid>(f, &f, "tmpGrid", "TTntStringGrid");
    QFont small = sheet->font();
    small.setFamily(u8("細明體"));
    small.setPixelSize(13);
    sheet->setFont(small);
    sheet->hide();
    auto* progress = makeComponent<QProgressBar>(f, &f, "ProgressBar1", "TProgressBar");
    progress->hide();
}

// The message keys of the form, in the order it registers them.
const std::pair<const char*, const char*> kKeys[] = {
    {"2", "這傳票已結帳, 不能刪除."},
    {"3", "這不是總帳, 不能在此刪除."},
    {"4", "刪除傳票編號"},
    {"5", "刪除以下數量的傳票 "},
    {"6", "列印傳票數量 "},
    {"7", "傳票編號已結帳, 不能刪除: "},
    {"8", "列印現在是倒序, 要改為順序嗎?"},
    {"9", "由"},
    {"9T", "至"},
    {"10", "數量: "},
    {"11", "傳票編號:"},
    {"12", "傳票日期:"},
    {"13", "傳票編號不是總帳, 不能在此刪除: "},
    {"14", "請選擇列印方式."},
    {"15", "直印"},
    {"15H", "橫印"},
    {"16", "帳戶編號"},
    {"17", "帳戶名稱"},
    {"18", "摘要"},
    {"19", "借項"},
    {"21", "貸項"},
    {"20", "合計:"},
    {"22", "日期"},
    {"23", "備註"},
    {"23:", "備註: "},
    {"24", "帳戶編號"},
    {"25", "帳戶名稱"},
    {"26", "傳票編號"},
    {"30", "傳票編號:"},
    {"31", "傳票日期:"},
    {"32", "----------------------------------------------------"},
    {"38", "----------------------------------------------------"},
    {"41", "合計:"},
    {"50", "匯入到以下行數出問題, 那行後的資料無法匯入, 請修改後重新匯入: "},
    {"51", "成功匯入傳票數量 "},
    {"52", "無法連線"},
    {"55", "匯入到以下發票編號停止了: "},
    {"56", "無法連線, 匯入到以下發票編號停止了: "},
    {"NO_ACCOUNT", "這行有借貸數值, 但沒有帳戶編號: "},
    {"ID_ERROR", "編號必須是整數: "},
    {"COUNT_ERROR", "列出數量必須是整數: "},
    {"READ_ERROR", "無法讀取檔案: "},
};

QString defaultOf(const char* key) {
    for (const auto& [k, t] : kKeys)
        if (qstrcmp(k, key) == 0) return u8(t);
    return {};
}

// Applies the stored widths of a print layout without adding any.
void applyStoredWidths(StringGrid& sheet, int8_t gridNumber) {
    const int32_t type = gridNumber;
    dbCursor<ColumnWidth> widths;
    dbQuery q;
    q = "type=", type;
    if (widths.selectByQuery(q) == 0) {
        if (widths.selectError()) throw *widths.selectError();
        return;
    }
    do {
        if (widths->col >= 0 && widths->col < sheet.colCount())
            sheet.setColWidths(widths->col, widths->width);
    } while (widths.next() != nullptr);
}

}  // namespace

TGeneralLedgerListForm::TGeneralLedgerListForm(QWidget* owner, dbDatabase& db, PictureStore* pictures,
                                               ShellOpener* shell)
    : TSForm(owner, "TGeneralLedgerListForm", "GeneralLedgerListForm", layoutForm),
      db_(db),
      ownPictures_(pictures != nullptr ? nullptr : std::make_unique<PictureFiles>(DataFolder)),
      list_(db, pictures != nullptr ? *pictures : *ownPictures_),
      shell_(shell != nullptr ? shell : &desktopShellOpener()) {
    fromDate = control<QDateTimeEdit>("fromDate");
    toDate = control<QDateTimeEdit>("toDate");
    id = control<QLineEdit>("id");
    remark = control<QLineEdit>("remark");
    sortBy = control<QComboBox>("sortBy");
    orderMethod = control<QComboBox>("orderMethod");
    listCount = control<QLineEdit>("listCount");
    listAmount = control<QLabel>("listAmount");
    queryButton = control<Button>("queryButton");
    grid = control<StringGrid>("grid");
    tmpGrid = control<StringGrid>("tmpGrid");
    insertAction = command("insertAction");
    deleteAction = command("deleteAction");
    updateAction = command("updateAction");
    helpAction = command("helpAction");
    printAction = command("printAction");
    closeAction = command("closeAction");
    ImportButton = control<Button>("ImportButton");
    onlineImportButton = control<Button>("onlineImportButton");
    printSetupButton = control<Button>("printSetupButton");
    ProgressBar1 = control<QProgressBar>("ProgressBar1");

    for (const auto& [key, defaultText] : kKeys) translateText(key, u8(defaultText));

    grid->setColCount(kColumns);
    grid->setRowCount(1);
    grid->setFixedRows(0);
    grid->setRowSelect(true);
    grid->setRangeSelect(true);
    grid->setColSizing(true);
    grid->setDefaultRowHeight(20);
    for (int c = 0; c < kColumns; c++) {
        grid->setCells(c, 0, translateText(kTitleKeys[c], u8(kTitles[c])));
        grid->setColWidths(c, kDefaultWidths[c]);
    }
    // The widest date with a margin on both sides, in the grid's own font.
    grid->setColWidths(0, std::max(kDefaultWidths[0], QFontMetrics(grid->font()).horizontalAdvance("2026/12/16") + 14));
    // Voucher numbers stand right as the amounts do, and so do their titles.
    for (int c : {1, 3, 4}) grid->setColAlignment(c, Qt::AlignRight);
    grid->setColWidths(3, std::max(kDefaultWidths[3], grid->amountColumnWidth()));
    columnwidths::restore(*grid, gridVoucherList, kStoredColumns);
    grid->setColWidths(4, 0);

    orvexTDateTime end = orvexTDateTime::now();
    end.setTime("23:59");
    toDate->setDateTime(end.toDateTime());
    {
        dbCursor<AccValue> settings;
        if (settings.selectAll() > 0) {
            fromDate->setDateTime(settings->beginDate.toDateTime());
            orderMethod->setCurrentIndex(settings->orderMethod == 1 ? 1 : 0);
            listCount->setText(QString::number(settings->listCount));
        }
    }
    sortBy->setCurrentIndex(0);

    grid->onDrawCell = [this](QPainter& p, int c, int r, const QRect& rect, int) {
        const StringGrid::GridRect sel = grid->selection();
        const bool title = r < grid->fixedRows() || (grid->fixedRows() == 0 && r == 0);
        p.setPen(Qt::black);
        if (title) {
            p.fillRect(rect, palette().color(QPalette::Button));
        } else if (r >= sel.top && r <= sel.bottom) {
            p.fillRect(rect, palette().color(QPalette::Highlight));
            p.setPen(Qt::white);
        } else {
            p.fillRect(rect, Qt::white);
        }
        const QString t = grid->cells(c, r);
        p.drawText(rect.adjusted(3, 0, -5, 0), grid->colAlignment(c), t);
    };
    connect(grid, &StringGrid::cellDoubleClicked, this, guarded([this](int, int) { updateActionExecute(); }));
    connect(queryButton, &QPushButton::clicked, this, guarded([this](bool) { queryButtonClick(); }));
    connect(sortBy, &QComboBox::currentIndexChanged, this, guarded([this](int) { queryButtonClick(); }));
    connect(orderMethod, &QComboBox::activated, this, guarded([this](int) { queryButtonClick(); }));
    connect(printSetupButton, &QPushButton::clicked, this,
            guarded([this](bool) { printSetupButtonClick(); }));
    connect(ImportButton, &QPushButton::clicked, this, guarded([this](bool) { ImportButtonClick(); }));
    connect(onlineImportButton, &QPushButton::clicked, this, guarded([this](bool) { onlineImportButtonClick(); }));
    for (QLineEdit* e : {id, listCount, remark}) e->installEventFilter(this);

    queryVoucherList();
}

QString TGeneralLedgerListForm::text(const char* key, const char* defaultText) {
    return translateText(QString::fromLatin1(key), defaultText != nullptr ? u8(defaultText) : defaultOf(key));
}

Filter TGeneralLedgerListForm::filter() const {
    Filter f;
    f.from = orvexTDateTime(fromDate->dateTime());
    f.to = orvexTDateTime(toDate->dateTime());
    f.number = id->text().trimmed();
    f.remark = remark->text();
    f.sortBy = sortBy->currentIndex();
    f.orderMethod = orderMethod->currentIndex();
    f.listCount = listCount->text().trimmed();
    return f;
}

void TGeneralLedgerListForm::queryVoucherList() {
    QueryResult result;
    try {
        // Read in steps with the window repainting, once the form is up (it is modal then, and nothing else
        // reads the books meanwhile); a cancel leaves the list as it was.
        std::optional<LongWork> work;
        if (isVisible()) work.emplace(this, caption());
        result = list_.query(filter(), work ? work->progress() : Progress());
    } catch (...) {
        // A select that failed lists nothing; the guard shows why.
        printAction->setEnabled(false);
        fill(*grid, nullptr);
        setCaptionOf(listAmount, text("10", nullptr) + "0");
        throw;
    }
    if (result.cancelled) return;
    if (result.badField != BadField::None) {
        const bool number = result.badField == BadField::Number;
        QLineEdit* field = number ? id : listCount;
        showInfo(text(number ? "ID_ERROR" : "COUNT_ERROR", nullptr) + field->text(), this);
        if (isVisible()) {
            field->setFocus();
            field->selectAll();
        }
        return;
    }
    printAction->setEnabled(!result.rows->empty());
    const int listed = static_cast<int>(result.rows->size());
    fill(*grid, std::move(result.rows));
    setCaptionOf(listAmount, text("10", nullptr) + QString::number(listed));
}

void TGeneralLedgerListForm::queryButtonClick() {
    queryVoucherList();
}

bool TGeneralLedgerListForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && (watched == id || watched == listCount || watched == remark)) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            handlerGuard([this] { queryButtonClick(); });
            return true;
        }
    }
    return TSForm::eventFilter(watched, event);
}

std::vector<oid_t> TGeneralLedgerListForm::selectedVouchers() const {
    const StringGrid::GridRect sel = grid->selection();
    std::vector<oid_t> oids;
    if (grid->fixedRows() == 0 || sel.top < 1) return oids;
    for (int r = sel.top; r <= sel.bottom && r < grid->rowCount(); r++)
        oids.push_back(grid->cells(4, r).toUInt());
    return oids;
}

// ---- editing ----

void TGeneralLedgerListForm::insertActionExecute() {
    const auto form = std::make_unique<TGeneralLedgerForm>(this, db_);
    equipVoucherPictures(*form, DataFolder);
    form->loadAccountGrids();
    {
        dbCursor<AccValue> settings;
        if (settings.selectAll() > 0) form->id->setText(QString::number(settings->generalLedger));
    }
    db_.commit();
    form->showModal();
    queryVoucherList();
}

void TGeneralLedgerListForm::updateActionExecute() {
    const std::vector<oid_t> oids = selectedVouchers();
    if (oids.empty()) return;
    const int row = grid->selection().top;
    const ListedVoucher v = list_.voucher(oids.front());
    const auto form = std::make_unique<TGeneralLedgerForm>(this, db_);
    equipVoucherPictures(*form, DataFolder);
    form->loadAccountGrids();
    form->loadVoucher(dbReference<GeneralLedger>(v.oid));
    // A closing covers its own instant too: such a voucher opens read-only as well.
    form->saveAction->setEnabled(VoucherList::refusal(v) == Refusal::None);
    form->closeAfterSave = true;
    if (form->showModal() == mrOk && !form->editedVoucher.isNull()) {
        const Row fresh = rowOf(form->editedVoucher.getOid());
        for (int c = 0; c < kColumns; c++) grid->setCells(c, row, fresh[static_cast<size_t>(c)]);
    }
    db_.commit();
}

void TGeneralLedgerListForm::deleteActionExecute() {
    const std::vector<oid_t> oids = selectedVouchers();
    if (oids.empty()) return;
    if (oids.size() == 1) {
        const ListedVoucher v = list_.voucher(oids.front());
        switch (VoucherList::refusal(v)) {
            case Refusal::Closed:
                showInfo(text("2", nullptr), this);
                return;
            case Refusal::NotOrdinary:
                showInfo(text("3", nullptr), this);
                return;
            case Refusal::None:
                break;
        }
        if (!askYesNo(text("4", nullptr) + QString::number(v.number) + " ?", this)) return;
    } else if (!askYesNo(text("5", nullptr) + QString::number(oids.size()) + " ?", this)) {
        return;
    }
    const RemoveResult result = list_.remove(oids);
    if (result.refusal == Refusal::Closed)
        showInfo(text("7", nullptr) + QString::number(result.refusedNumber), this);
    else if (result.refusal == Refusal::NotOrdinary)
        showInfo(text("13", nullptr) + QString::number(result.refusedNumber), this);
    queryVoucherList();
}

// ---- printing ----

bool TGeneralLedgerListForm::askPortrait() {
    HeapDialog<TYesNoForm> question(this);
    question->msg->setText(text("14", nullptr));
    question->YesButton->setText(text("15", nullptr));
    question->NoButton->setText(text("15H", nullptr));
    return question->showModal() == mrOk;
}

void TGeneralLedgerListForm::printActionExecute() {
    if (!printAction->isEnabled()) return;
    const StringGrid::GridRect sel = grid->selection();
    const int count = sel.bottom - sel.top + 1;
    if (count <= 1 || sel.top < 1)
        printJournal();
    else
        printSelected(count);
}

namespace {

// The titles and widths of a print layout on a sheet of one row.
void setUpLayout(TSForm& form, StringGrid& sheet, bool portrait) {
    const auto& columns = layoutColumns(portrait);
    sheet.setFixedRows(0);
    sheet.setColCount(static_cast<int>(columns.size()));
    sheet.setRowCount(1);
    for (int c = 0; c < static_cast<int>(columns.size()); c++) {
        const LayoutColumn& col = columns[static_cast<size_t>(c)];
        sheet.setCells(c, 0, form.translateText(QString::fromLatin1(col.key), u8(col.title)));
        sheet.setColWidths(c, col.width);
    }
}

void putRows(StringGrid& sheet, std::vector<Cells>& rows) {
    std::vector<Cells> body(std::make_move_iterator(rows.begin() + 1), std::make_move_iterator(rows.end()));
    sheet.replaceRows(1, std::move(body));
    sheet.setFixedRows(1);
}

}  // namespace

void TGeneralLedgerListForm::printJournal() {
    if (orderMethod->currentIndex() == 1 && askYesNo(text("8", nullptr), this)) {
        orderMethod->setCurrentIndex(0);
        queryVoucherList();
    }
    HeapDialog<TPrintPreviewUForm> preview(this);
    const bool portrait = askPortrait();
    setUpLayout(*this, *tmpGrid, portrait);
    applyStoredWidths(*tmpGrid, layoutGrid(portrait));

    PortraitTexts texts{text("11", nullptr), text("23:", nullptr), text("12", nullptr), {}, {}, {}};
    if (portrait) {
        report::Font font;
        font.family = u8("細明體");
        font.pixelSize = 13;
        const double dash = report::textWidth(QStringLiteral("-"), font);
        for (int c = 0; c < 5; c++)
            texts.topRule.push_back(QString(dashCount(tmpGrid->colWidths(c), dash), QChar('-')));
        texts.bottomRule = texts.topRule;
    }
    // The journal is read once into a compact copy, in steps with progress once the form is up (Esc cancels
    // the print); its rows are made when the dialog shows, prints or exports them.
    std::vector<oid_t> vouchers;
    for (int r = 1; r < grid->rowCount() && grid->fixedRows() == 1; r++) vouchers.push_back(grid->cells(4, r).toUInt());
    std::shared_ptr<const JournalRows> journal;
    {
        std::optional<LongWork> work;
        if (isVisible()) work.emplace(this, caption());
        journal = readJournal(vouchers, portrait, texts, work ? work->progress() : Progress());
    }
    if (!journal) {
        db_.commit();
        return;
    }
    tmpGrid->setRows(journal);
    if (tmpGrid->rowCount() > 1) tmpGrid->setFixedRows(1);
    const QString range =
        text("9", nullptr) + QString::fromStdString(orvexTDateTime(fromDate->dateTime()).shortDateText()) +
        text("9T", nullptr) + QString::fromStdString(orvexTDateTime(toDate->dateTime()).shortDateText());
    preview->setReportHeaders(CompanyName, caption(), range);
    preview->copyGridToReport(tmpGrid, lastTextColumn(portrait));
    db_.commit();
    if (showPrintDialog)
        showPrintDialog(*preview.get());
    else
        preview->showModal();
}

void TGeneralLedgerListForm::printSelected(int count) {
    if (!askYesNo(text("6", nullptr) + QString::number(count) + " ?", this)) return;
    const std::vector<oid_t> oids = selectedVouchers();
    const auto voucher = std::make_unique<TGeneralLedgerForm>(this, db_);
    HeapDialog<TPrintPreviewUForm> preview(this);
    int width = 0;
    for (int c = 0; c < voucher->grid->colCount(); c++) width += voucher->grid->colWidths(c);
    preview->setOrientation(width > 700);
    for (size_t i = 0; i < oids.size(); i++) {
        if (i > 0) preview->newPage();
        voucher->loadVoucher(dbReference<GeneralLedger>(oids[i]));
        voucher->drawVoucher(*preview.get());
    }
    db_.commit();
    if (showPrintDialog)
        showPrintDialog(*preview.get());
    else
        preview->showModal();
}

void TGeneralLedgerListForm::printSetupButtonClick() {
    HeapDialog<TGLListPrintForm> setup(this);
    const bool portrait = askPortrait();
    const int8_t gridNumber = layoutGrid(portrait);
    const int columns = static_cast<int>(layoutColumns(portrait).size());
    setup->lastTextColumn = lastTextColumn(portrait);
    setUpLayout(*this, *setup->grid, portrait);
    columnwidths::restore(*setup->grid, gridNumber, columns);

    PortraitTexts texts{text("30", nullptr),           text("23:", nullptr),          text("31", nullptr),
                        Cells(5, text("32", nullptr)), Cells(5, text("38", nullptr)), text("41", nullptr)};
    std::vector<Cells> rows(1);
    for (int r = 1; r < grid->rowCount() && grid->fixedRows() == 1; r++) {
        const PrintedVoucher v = printedVoucher(grid->cells(4, r).toUInt());
        if (rows.size() > 1 && static_cast<int>(v.lines.size() + rows.size()) > sampleRowLimit(portrait))
            break;
        if (portrait)
            appendPortrait(rows, v, texts);
        else
            appendLandscape(rows, v);
    }
    if (rows.size() == 1) rows.push_back(Cells(static_cast<size_t>(columns)));
    putRows(*setup->grid, rows);
    db_.commit();
    setup->showModal();
    columnwidths::writeBack(*setup->grid, gridNumber, columns);
    db_.commit();
}

// ---- import ----

void TGeneralLedgerListForm::ImportButtonClick() {
    const QString path =
        chooseImportFile ? chooseImportFile()
                         : fileChooser().openFileName(this, caption(), QStringLiteral("Excel File (*.xls)"));
    if (path.isEmpty()) return;
    const XlsReadResult read = readXls(path.toUtf8().toStdString());
    if (!read.ok()) {
        showInfo(text("READ_ERROR", nullptr) + QString::fromStdString(read.error), this);
        return;
    }
    const XlsSheet& sheet = read.sheet;
    const auto cell = [&sheet](int r, int c) { return QString::fromStdU16String(sheet.text(r, c)); };

    const auto form = std::make_unique<TGeneralLedgerForm>(this, db_);
    form->loadAccountGrids();
    {
        dbCursor<AccValue> settings;
        if (settings.selectAll() > 0) form->id->setText(QString::number(settings->generalLedger));
    }
    db_.commit();

    // Rows are named as the spreadsheet numbers them: the heading row (index 0) is row 1.
    const auto stopAt = [&](int index) { showInfo(text("50", nullptr) + QString::number(index + 1), this); };
    // A row with an amount and no account code is taken by no voucher: the import stops there rather than
    // lose its amount.
    const auto amountWithoutAccount = [&](int index) {
        if (!cell(index, 2).isEmpty() ||
            (cell(index, 4).trimmed().isEmpty() && cell(index, 5).trimmed().isEmpty()))
            return false;
        showInfo(text("NO_ACCOUNT", nullptr) + QString::number(index + 1), this);
        stopAt(index);
        return true;
    };

    int stored = 0;
    const int rowCount = sheet.rowCount();
    int r = 1;
    while (r < rowCount) {
        form->grid->setRowCount(1);
        const QString date = cell(r, 0).trimmed();
        if (date.isEmpty()) {
            if (amountWithoutAccount(r)) break;
            r++;
            continue;
        }
        orvexTDateTime stamp;
        try {
            stamp = parseDateTime(date.toStdString());
        } catch (const EConvertError&) {
            stopAt(r);
            break;
        }
        form->transDate->setDateTime(stamp.toDateTime());
        form->remark->setText(cell(r, 1));
        std::vector<Row> lines;
        const auto take = [&](int row) {
            lines.push_back({cell(row, 2), {}, cell(row, 3), cell(row, 4), cell(row, 5)});
        };
        const int first = r;
        if (!cell(r, 2).isEmpty()) {
            take(r++);
            while (r < rowCount && cell(r, 0).trimmed().isEmpty() && !cell(r, 2).isEmpty()) take(r++);
        }
        // The row that ended the lines (or the voucher's own first row) may hold an amount of this voucher.
        if (r < rowCount && (r == first || cell(r, 0).trimmed().isEmpty()) && amountWithoutAccount(r)) break;
        form->grid->setRowCount(static_cast<int>(lines.size()) + 1);
        for (size_t i = 0; i < lines.size(); i++)
            for (int c = 0; c < kColumns; c++)
                form->grid->setCells(c, static_cast<int>(i) + 1, lines[i][static_cast<size_t>(c)]);
        if (!form->saveVoucher()) {
            // The voucher's last line row; its first row when it has no line.
            stopAt(r > first ? r - 1 : first);
            break;
        }
        // Each stored voucher is committed at once: a later refusal rolls back only its own work.
        db_.commit();
        stored++;
    }
    db_.commit();
    showInfo(text("51", nullptr) + QString::number(stored), this);
    queryVoucherList();
}

// ---- help, close ----

void TGeneralLedgerListForm::onlineImportButtonClick() {
    // The sales import lives in a higher layer (exchange/), which fills the hook when it registers its forms.
    if (!bookHooks().runOnlineImport) return;
    bookHooks().runOnlineImport(this, dynamic_cast<orvex::orvexDatabase*>(&db_), [this](int position, int maximum) {
        ProgressBar1->setVisible(maximum > 0);
        ProgressBar1->setMaximum(maximum);
        ProgressBar1->setValue(position);
    });
    queryVoucherList();
}

void TGeneralLedgerListForm::helpActionExecute() {
    const QString page = DataFolder + "/help/listing.htm";
    if (QFileInfo::exists(page)) shell_->openFile(page);
}

void TGeneralLedgerListForm::closeActionExecute() {
    closeForm();
}

TGeneralLedgerListForm::~TGeneralLedgerListForm() {
    // The list goes with the form, and the memory it took goes back to the system.
    grid->setRows(nullptr);
    returnFreedMemory();
}

void TGeneralLedgerListForm::formClose() {
    columnwidths::writeBack(*grid, gridVoucherList, kStoredColumns);
    db_.commit();
}
