// The print dialog's form: members in, rules applied, results shown.
#include "TPrintPreviewUForm.h"

#include "dialogs.h"
#include "filechooser.h"
#include "formtoreport.h"
#include "globals.h"
#include "ReportDesigner.h"
#include "report_paint.h"
#include "report_template.h"
#include "shell_open.h"
#include "stringgrid.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QToolButton>
#include <QVBoxLayout>

using namespace report;

namespace {

// VCL class names, as vclClassOf reports them, whose contents boundValues offers as text. TImage
// is left out because its value is a picture and takes a separate path there.
const QStringList kValueClasses{"TsEdit", "TALEdit", "TsMemo", "TsComboBox", "TsCurrencyEdit", "TDateTimePicker"};

QLabel* label(TSForm& f, QWidget* parent, const char* name, const QString& text) {
    auto* l = makeComponent<QLabel>(f, parent, name, "TsLabel");
    setLabelAutoSize(l, false);
    setCaptionOf(l, text);
    l->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    return l;
}

// The action is attached first, so the width is measured with what it puts on the button, and an
// explicit hint is set after it. A size hint of 60 pixels gives a minimum of 80, one of 110 stays
// 110.
Button* button(TSForm& f, QWidget* parent, const char* name, QAction* action, const QString& hint = {}) {
    auto* b = makeComponent<Button>(f, parent, name, "TsButton");
    b->setAction(action);
    if (!hint.isEmpty()) b->setToolTip(hint);
    b->setMinimumWidth(std::max(80, b->sizeHint().width()));
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    return b;
}

// Reads a control's value by its Qt type, not its VCL class name. Dates use a fixed format with
// padded month and day, whatever the control displays, and the time part is dropped. A control of
// no listed type gives its caption.
QString valueText(QObject* c) {
    if (auto* e = qobject_cast<QLineEdit*>(c)) return e->text();
    if (auto* m = qobject_cast<QPlainTextEdit*>(c)) return m->toPlainText();
    if (auto* cb = qobject_cast<QComboBox*>(c)) return cb->currentText();
    if (auto* d = qobject_cast<QDateTimeEdit*>(c)) return d->date().toString(QStringLiteral("yyyy/MM/dd"));
    return captionOf(c);
}

}  // namespace

// Takes a snapshot of the grid for the report rules. Later edits to the grid's own cells do not
// reach the returned table, so syncMembers calls this again before the table is used.
ReportTable tableOfGrid(const StringGrid& grid) {
    ReportTable t;
    t.fixedRows = grid.fixedRows();
    t.widths.resize(grid.colCount());
    for (int c = 0; c < grid.colCount(); ++c) t.widths[c] = grid.colWidths(c);
    // A grid showing a row source hands the source on; only its own rows are copied.
    t.rows = grid.shownRows();
    // The grid's row count includes the rows of its source, so they are subtracted: 101 rows over
    // a source of 100 leave 1 own row to copy.
    const int own = grid.rowCount() - (t.rows ? t.rows->rowCount() : 0);
    t.cells.resize(own);
    for (int r = 0; r < own; ++r) {
        t.cells[r].resize(grid.colCount());
        // The table is indexed row first, while the grid's accessor takes the column first.
        for (int c = 0; c < grid.colCount(); ++c) t.cells[r][c] = grid.cells(c, r);
    }
    return t;
}

// The lambda builds the controls while the base class is constructed, before this class's members
// exist. It therefore only creates and names them; the constructor body then fetches them by name
// and adds the preview.
TPrintPreviewUForm::TPrintPreviewUForm(QWidget* owner, ReportPrinters* printers)
    : TSForm(owner, "TPrintPreviewUForm", "PrintPreviewUForm",
             [](TSForm& f) {
                 f.setCaption(QStringLiteral("列印報表"));
                 QFont font(QStringLiteral("細明體"));
                 font.setPixelSize(16);
                 f.setFont(font);
                 // The handlers reach the finished dialog only when they run, after construction.
                 auto self = [fp = &f] { return &formAs<TPrintPreviewUForm>(*fp); };
                 auto* root = new QVBoxLayout(&f);
                 root->setContentsMargins(0, 0, 0, 0);
                 root->setSpacing(0);
                 // Two rows: printer, page range and print format; then the preview's own controls and, at
                 // the right end, the export, print and close buttons.
                 auto* top = makeComponent<Panel>(f, &f, "TopPanel", "TsPanel");
                 auto* rows = new QVBoxLayout(top);
                 rows->setContentsMargins(8, 4, 8, 4);
                 rows->setSpacing(4);
                 auto* row = new QHBoxLayout;
                 rows->addLayout(row);
                 row->addWidget(label(f, top, "Label1", QStringLiteral("印表機 ")));
                 auto* printer = makeComponent<QComboBox>(f, top, "reportPrinter", "TsComboBox");
                 printer->setMinimumWidth(220);
                 row->addWidget(printer);
                 row->addSpacing(12);
                 row->addWidget(label(f, top, "Label2", QStringLiteral("頁數由:")));
                 auto* from = makeComponent<QLineEdit>(f, top, "fromPage", "TsEdit");
                 from->setFixedWidth(64);
                 // Only the start of the range is preset. The end is filled in by showPrepared
                 // once the page count is known.
                 from->setText(QStringLiteral("1"));
                 row->addWidget(from);
                 row->addWidget(label(f, top, "Label3", QStringLiteral("至")));
                 auto* to = makeComponent<QLineEdit>(f, top, "toPage", "TsEdit");
                 to->setFixedWidth(64);
                 row->addWidget(to);
                 row->addSpacing(12);
                 row->addWidget(label(f, top, "Label4", QStringLiteral("列印格式:")));
                 auto* type = makeComponent<QComboBox>(f, top, "printType", "TsComboBox");
                 // The entries must stay in this order, counting from 0: syncMembers passes the
                 // index of the chosen entry, not its text, as the print format.
                 type->addItems({"0", "1", "2", "3", "4"});
                 type->setMinimumWidth(60);
                 row->addWidget(type);
                 row->addStretch(1);
                 // The variable is reused for the second row. The tool lambda below captures it by
                 // reference, so its buttons land in this row.
                 row = new QHBoxLayout;
                 rows->addLayout(row);
                 // The preview's own controls: zoom, pages, export of the printed pages.
                 auto tool = [&](const char* name, const QString& text, std::function<void()> fn) {
                     auto* b = new QToolButton(top);
                     b->setObjectName(QString::fromLatin1(name));
                     b->setText(text);
                     // The click goes through the form's guarded wrapper like the other handlers.
                     // The function is captured by value because the lambda outlives this call.
                     QObject::connect(b, &QToolButton::clicked, &f, f.guarded([fn](bool) { fn(); }));
                     row->addWidget(b);
                     return b;
                 };
                 tool("zoomInButton", QStringLiteral("放大"), [self] { self()->frxPreview1->zoomIn(); });
                 tool("zoomOutButton", QStringLiteral("縮小"), [self] { self()->frxPreview1->zoomOut(); });
                 tool("fitButton", QStringLiteral("整頁"), [self] { self()->frxPreview1->fitInView(); });
                 tool("firstPageButton", QStringLiteral("|<"), [self] { self()->frxPreview1->setCurrentPage(1); });
                 // On the first page this asks for page 0, which QPrintPreviewWidget ignores, so
                 // no range check is needed. The next button relies on the same behaviour past the
                 // last page.
                 tool("prevPageButton", QStringLiteral("<"),
                      [self] { self()->frxPreview1->setCurrentPage(self()->frxPreview1->currentPage() - 1); });
                 auto* pages = label(f, top, "pageLabel", QStringLiteral("0 / 0"));
                 pages->setMinimumWidth(80);
                 pages->setAlignment(Qt::AlignCenter);
                 row->addWidget(pages);
                 tool("nextPageButton", QStringLiteral(">"),
                      [self] { self()->frxPreview1->setCurrentPage(self()->frxPreview1->currentPage() + 1); });
                 tool("lastPageButton", QStringLiteral(">|"),
                      [self] { self()->frxPreview1->setCurrentPage(self()->frxPreview1->pageCount()); });
                 tool("pdfExportButton", QStringLiteral("PDF"), [self] { self()->exportPagesPdf(); });
                 tool("xlsExportButton", QStringLiteral("XLS"), [self] { self()->exportPagesXls(); });
                 row->addStretch(1);
                 QAction* exportAction = f.addCommand("exportAction", QStringLiteral("輸出"), QKeySequence(),
                                                      [self] { self()->exportButtonClick(); });
                 QAction* printAction = f.addCommand("printAction", QStringLiteral("列印"), QKeySequence(),
                                                     [self] { self()->printButtonClick(); });
                 QAction* close = f.addCommand("NoAction", QStringLiteral("關閉 Esc"), QKeySequence(Qt::Key_Escape),
                                               [self] { self()->NoActionExecute(); });
                 // This command gets no button in the layout and is reached through its key
                 // sequence. It opens the designer on the current template.
                 f.addCommand("frAction", QStringLiteral("frAction"), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_F),
                              [self] { self()->frActionExecute(); });
                 row->addWidget(button(f, top, "exportButton", exportAction));
                 row->addWidget(button(f, top, "printButton", printAction, QStringLiteral("列印報表")));
                 row->addWidget(button(f, top, "CloseBtn", close, QStringLiteral("退出")));
                 root->addWidget(top);
                 // The hidden grid is storage, not display: copyGridToReport fills it so that a
                 // report can keep its own copy of a caller's cells.
                 auto* grid = makeComponent<StringGrid>(f, &f, "aGrid", "TAdvStringGrid");
                 grid->hide();
             }),
      printers_(printers ? printers : &systemPrinters()) {
    // The names must match those given in the builder above, as they are the link between the two
    // halves of the constructor.
    reportPrinter = control<QComboBox>("reportPrinter");
    fromPage = control<QLineEdit>("fromPage");
    toPage = control<QLineEdit>("toPage");
    printType = control<QComboBox>("printType");
    exportButton = control<Button>("exportButton");
    printButton = control<Button>("printButton");
    CloseBtn = control<Button>("CloseBtn");
    aGrid = control<StringGrid>("aGrid");
    pageLabel = control<QLabel>("pageLabel");

    // The preview fills the client area below the top panel.
    previewPrinter_ = new QPrinter(QPrinter::HighResolution);
    // PDF output lets the preview lay out its pages without depending on an installed printer.
    // Printing itself goes through printers_.
    previewPrinter_->setOutputFormat(QPrinter::PdfFormat);
    // Full page puts the painter's origin at the paper's corner instead of inside the margins,
    // which matches the paper rectangle paintPreview draws into.
    previewPrinter_->setFullPage(true);
    frxPreview1 = new QPrintPreviewWidget(previewPrinter_, this);
    frxPreview1->setObjectName(QStringLiteral("frxPreview1"));
    // The cast holds because the builder installed a QVBoxLayout on the form. The stretch of 1
    // gives the preview the height the top panel leaves.
    static_cast<QVBoxLayout*>(layout())->addWidget(frxPreview1, 1);
    // The widget asks for its pages whenever it rebuilds, so updatePreview in showPrepared ends up
    // in paintPreview.
    connect(frxPreview1, &QPrintPreviewWidget::paintRequested, this, [this](QPrinter* p) { paintPreview(p); });
    connect(frxPreview1, &QPrintPreviewWidget::previewChanged, this, [this] {
        pageLabel->setText(QStringLiteral("%1 / %2").arg(frxPreview1->currentPage()).arg(frxPreview1->pageCount()));
    });
    // Connected after the list was filled: adding the first entry makes it current, and that
    // change must not run FormShow on a form still under construction.
    connect(printType, &QComboBox::currentIndexChanged, this, guarded([this](int) { printTypeChange(); }));

    translateText(QStringLiteral("CANNOT_USE"), QStringLiteral("無法使用這功能."));
    translateText(QStringLiteral("FILE_EIST"), QStringLiteral("檔案存在, 取代它嗎?"));
    translateText(QStringLiteral("EXPORT"), QStringLiteral("資料已成功輸出到, 開啟嗎?"));

    rules_.dataFolder = DataFolder;
    reportPrinter->addItems(printers_->names());
    // An index of -1 leaves no printer chosen, which printButtonClick reports instead of printing.
    reportPrinter->setCurrentIndex(printers_->defaultIndex());
    setWindowState(Qt::WindowMaximized);
    resize(1280, 900);
}

TPrintPreviewUForm::~TPrintPreviewUForm() {
    // The preview goes before the printer it paints on.
    delete frxPreview1;
    // A QPrinter has no Qt parent to delete it, so the form owns it and frees it here.
    delete previewPrinter_;
}

void TPrintPreviewUForm::setReportHeaders(const QString& h1, const QString& h2, const QString& h3) {
    rules_.setReportHeaders(h1, h2, h3);
}

// Copies the caller's grid into aGrid and binds the copy, so later edits to the caller's own cells
// do not change the report. A null grid is ignored and leaves the earlier binding in place.
void TPrintPreviewUForm::copyGridToReport(StringGrid* grid, int last) {
    if (!grid) return;
    aGrid->setColCount(grid->colCount());
    // Rows that come from a source are shared, not copied cell by cell.
    const int own = grid->rowCount() - (grid->rows() ? grid->rows()->rowCount() : 0);
    aGrid->setRowCount(own);
    aGrid->setFixedRows(grid->fixedRows());
    aGrid->setFont(grid->font());
    for (int r = 0; r < own; ++r)
        for (int c = 0; c < grid->colCount(); ++c) {
            aGrid->setCells(c, r, grid->cells(c, r));
            // Widths belong to columns, so they are copied during the first row's pass instead of
            // once per row.
            if (r == 0) aGrid->setColWidths(c, grid->colWidths(c));
        }
    // The shared source is attached after the own rows are in place, since these come first in the
    // grid.
    if (grid->rows()) aGrid->setRows(grid->shownRows());
    bindReportGrid(aGrid, last);
}

// Makes the grid the current data grid and hands a snapshot of it to the rules. The grid and its
// last value are remembered as a pair, so that syncMembers can read the same grid afresh without
// losing that value. The caller must keep the grid alive, as it is read again later.
void TPrintPreviewUForm::bindReportGrid(TAdvStringGrid* grid, int last) {
    if (!grid) return;
    dataGrid = grid;
    // A first column narrower than 5 counts as hidden and gets width 0: 4 becomes 0, 5 stays. This
    // changes the bound grid itself, before the snapshot takes its widths.
    if (grid->colCount() > 0 && grid->colWidths(0) < 5) grid->setColWidths(0, 0);
    rules_.bindReportGrid(tableOfGrid(*grid), last);
    boundGrid_ = grid;
    boundLast_ = last;
}

void TPrintPreviewUForm::newPage() { rules_.newPage(); }

void TPrintPreviewUForm::setOrientation(bool landscape) { rules_.setOrientation(landscape); }

// Describes the bound form to the rules as a list of names and two lookup functions. The names are
// collected now, but the values are read when a lookup runs, so they are the ones the form holds
// at that moment. Without a bound form the result is empty.
std::optional<BoundFormValues> TPrintPreviewUForm::boundValues() const {
    if (!boundForm) return std::nullopt;
    // The lookups may outlive the form. The guarded pointer turns null when the form is deleted,
    // and they then return an empty result instead of touching freed controls.
    QPointer<TSForm> form = boundForm;
    BoundFormValues v;
    for (QObject* c : form->components()) {
        const QString cls = vclClassOf(c);
        if (kValueClasses.contains(cls) || cls == QLatin1String("TImage")) v.fieldNames << c->objectName();
    }
    v.text = [form](const QString& name) -> std::optional<QString> {
        if (!form) return std::nullopt;
        for (QObject* c : form->components()) {
            const QString cls = vclClassOf(c);
            if (c->objectName() != name) continue;
            if (kValueClasses.contains(cls)) return valueText(c);
            // A picture field is listed among the names but has no text; its content comes from
            // the picture lookup below.
            if (cls == QLatin1String("TImage")) return std::nullopt;
        }
        return std::nullopt;
    };
    v.picture = [form](const QString& name) -> QImage {
        if (!form) return {};
        // Only an image control built on a QLabel can supply a picture. An unknown name or another
        // kind of control gives a null image.
        for (QObject* c : form->components())
            if (c->objectName() == name && vclClassOf(c) == QLatin1String("TImage"))
                if (auto* l = qobject_cast<QLabel*>(c)) return l->pixmap().toImage();
        return {};
    };
    return v;
}

// Copies the public members, which callers may set directly, into the rules. It must run before
// the rules load, print, export or design, or they would work on old values. The grid last bound
// keeps its last value and passes true; a grid assigned directly to dataGrid passes -1 and false;
// no grid passes an empty table.
void TPrintPreviewUForm::syncMembers() {
    rules_.templateName = templateName;
    rules_.barcodeText = barcodeText;
    rules_.dataFolder = DataFolder;
    // With no entry chosen the index is -1, which is raised to format 0.
    rules_.printFormat = std::max(0, printType->currentIndex());
    rules_.boundForm = boundValues();
    // A grid the caller set or changed directly is read as it is now.
    if (!dataGrid)
        rules_.syncTable(std::nullopt, -1, false);
    else if (dataGrid == boundGrid_)
        rules_.syncTable(tableOfGrid(*dataGrid), boundLast_, true);
    else
        rules_.syncTable(tableOfGrid(*dataGrid), -1, false);
}

// Loads the report and, usually, prepares and shows it. The order matters: the members are
// synchronised first, the template is then loaded from them, and the pages are prepared from the
// loaded report. printTypeChange and frActionExecute call it again to rebuild everything.
void TPrintPreviewUForm::FormShow(QObject* sender) {
    syncMembers();
    exportButton->setVisible(rules_.hasTable());
    // The rules decide whether to call this function. It adds the bound form's contents to the
    // report they pass in, and does nothing without a form.
    const QString message = rules_.loadForShow([this](Report& r) {
        if (boundForm) addFormToReport(r, *boundForm, 0, 50, true);
    });
    if (!message.isEmpty()) showInfo(message, this);
    // With a null sender and a template name, the report is loaded but not prepared, and the
    // preview keeps its pages. Any sender, or an empty template name, leads on to the preview.
    if (sender || templateName.isEmpty()) {
        rules_.prepare();
        showPrepared();
    }
}

// Passing the form as sender makes the normal opening of the dialog always prepare the pages.
void TPrintPreviewUForm::formShow() { FormShow(this); }

// Brings the dialog in line with the prepared pages: the end of the range, the paper and the
// preview. The end of the range is overwritten with the full page count, even if the user had
// typed another number.
void TPrintPreviewUForm::showPrepared() {
    toPage->setText(QString::number(rules_.prepared().count()));
    const auto& pages = rules_.prepared().pages;
    if (!pages.empty()) {
        const PreparedPage& p = pages.front();
        // Page sizes are in units of 96 to the inch, and an inch is 25.4 mm: a width of 794 gives
        // about 210 mm and a height of 1123 about 297 mm. The first page sets the paper for the
        // whole preview.
        const QSizeF mm(p.width * 25.4 / 96.0, p.height * 25.4 / 96.0);
        const bool land = mm.width() > mm.height();
        // QPageLayout expects an upright size and turns it for landscape. A page of 297 by 210 mm
        // is therefore passed as 210 by 297 with Landscape, which makes it 297 wide again; passing
        // the wide size would turn it upright.
        previewPrinter_->setPageLayout(QPageLayout(QPageSize(land ? mm.transposed() : mm, QPageSize::Millimeter),
                                                   land ? QPageLayout::Landscape : QPageLayout::Portrait,
                                                   QMarginsF()));
    }
    frxPreview1->updatePreview();
}

void TPrintPreviewUForm::paintPreview(QPrinter* printer) {
    const auto& pages = rules_.prepared().pages;
    QPainter painter(printer);
    for (size_t i = 0; i < pages.size(); ++i) {
        // The painter starts on an open page, so a new one is begun only between pages: three
        // pages need two calls. A call before the first would put a blank sheet in front.
        if (i > 0) printer->newPage();
        paintPage(painter, pages[i], printer->paperRect(QPrinter::DevicePixel));
    }
}

void TPrintPreviewUForm::NoActionExecute() { setModalResult(mrCancel); }

// Prints the chosen range. The range and the printer are checked first, so a refusal leaves the
// prepared pages and the preview as they were.
void TPrintPreviewUForm::printButtonClick() {
    syncMembers();
    rules_.applyBarcode();
    QString why;
    // The range is checked against the pages prepared so far. An empty result means it was
    // refused, and the reason is appended to the message.
    const auto numbers = pageFilter(fromPage->text(), toPage->text(), rules_.prepared().count(), &why);
    if (!numbers) {
        showInfo(translateText(QStringLiteral("PAGE_RANGE"), QStringLiteral("頁數範圍錯誤.")) + QLatin1Char(' ') + why,
                 this);
        return;
    }
    if (reportPrinter->currentIndex() < 0) {
        showInfo(translateText(QStringLiteral("NO_PRINTER"), QStringLiteral("沒有可用的印表機.")), this);
        return;
    }
    // The barcode text reaches the pages through a fresh preparation.
    rules_.prepare();
    bool cancelled = false;
    const QString err = printers_->print(reportPrinter->currentText(), rules_.prepared(), *numbers, this, &cancelled);
    if (!err.isEmpty()) showInfo(err, this);
    // Preparing and showing again after the print brings the preview up to date and resets the end
    // of the range: after printing 2 to 3 of 8 pages, it reads 8 again while the start stays 2.
    rules_.prepare();
    showPrepared();
}

// Exports the rows of the bound table, not the laid-out pages; exportPagesXls does the latter. An
// empty path means the chooser was cancelled, and nothing is written.
void TPrintPreviewUForm::exportButtonClick() {
    syncMembers();
    if (!rules_.hasTable()) {
        showInfo(translateText(QStringLiteral("CANNOT_USE"), QStringLiteral("無法使用這功能.")), this);
        return;
    }
    const QString path = fileChooser().saveFileName(
        this, caption(), QStringLiteral("Excel File (*.xls);;Comma 分隔檔案 (*.csv)"), QStringLiteral("xls"));
    if (path.isEmpty()) return;
    // The format follows from the ending of the returned path, not from the filter picked in the
    // chooser, so a typed name can select a format the filter does not list.
    const ExportKind kind = exportKindFor(path);
    if (kind == ExportKind::None) {
        showInfo(translateText(QStringLiteral("BAD_ENDING"),
                               QStringLiteral("無法輸出這種檔案, 請使用 .xls, .csv, .htm 或 .doc 檔名.")),
                 this);
        return;
    }
    if (QFileInfo::exists(path) &&
        !askYesNo(translateText(QStringLiteral("FILE_EIST"), QStringLiteral("檔案存在, 取代它嗎?")), this))
        return;
    // Override cursors form a stack, so this needs exactly one restore. That comes before the
    // result is examined, so no message box appears under the wait cursor.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const QString err = writeExport(path, rules_.exportTable(), kind);
    QApplication::restoreOverrideCursor();
    if (!err.isEmpty()) {
        showInfo(translateText(QStringLiteral("EXPORT_FAILED"), QStringLiteral("資料輸出失敗:")) + QLatin1Char(' ') + err,
                 this);
        return;
    }
    // The record count is put directly in front of the text, so 12 records make the question begin
    // with "12".
    if (askYesNo(QString::number(rules_.exportedRecordCount()) +
                     translateText(QStringLiteral("EXPORT"), QStringLiteral("資料已成功輸出到, 開啟嗎?")),
                 this))
        shellOpener().openFile(path);
}

// Rebuilds the report for the newly chosen format. The disabled box doubles as a re-entry lock: a
// change of the index while FormShow is running returns at the first line instead of starting a
// second rebuild.
void TPrintPreviewUForm::printTypeChange() {
    if (!printType->isEnabled()) return;
    printType->setEnabled(false);
    handlerGuard([this] { FormShow(this); });
    printType->setEnabled(true);
}

void TPrintPreviewUForm::frActionExecute() {
    designTemplate(templateName, dataGrid, boundForm);
    // Shows the report again from the start, so that what the designer saved reaches the preview.
    FormShow(this);
}

// A designRunner, when set, takes the place of the dialog and gets the same report, fields and
// path.
void TPrintPreviewUForm::runDesigner(Report& report, const QStringList& fields, const QString& path) {
    if (designRunner) {
        designRunner(report, fields, path);
        return;
    }
    // The designer edits the report by reference and lives on the stack, so this relies on
    // showModal returning only after it is closed. The path is captured by value for its saves,
    // the last of which happens on closing.
    ReportDesigner designer(this, report, fields, [path](const Report& r) { return saveTemplate(path, r); });
    designer.showModal();
}

// The grid and form given here replace the current ones and stay in force afterwards, so passing
// null detaches them. They are set before syncMembers so that the designer is offered their
// fields. The name is used for this call and does not change templateName.
void TPrintPreviewUForm::designTemplate(const QString& name, TAdvStringGrid* grid, TSForm* form) {
    dataGrid = grid;
    boundForm = form;
    syncMembers();
    const QString err = rules_.designTemplate(name, [this](Report& r, const QStringList& fields, const QString& path) {
        runDesigner(r, fields, path);
    });
    if (!err.isEmpty()) showInfo(err, this);
}

// Writes the pages as last prepared, without reading the members again, so the file matches the
// preview. The page range typed for printing is not applied.
void TPrintPreviewUForm::exportPagesPdf() {
    const QString path = fileChooser().saveFileName(this, caption(), QStringLiteral("PDF (*.pdf)"), QStringLiteral("pdf"));
    if (path.isEmpty()) return;
    if (QFileInfo::exists(path) &&
        !askYesNo(translateText(QStringLiteral("FILE_EIST"), QStringLiteral("檔案存在, 取代它嗎?")), this))
        return;
    if (QString err = writePdf(path, rules_.prepared()); !err.isEmpty()) showInfo(err, this);
}

void TPrintPreviewUForm::exportPagesXls() {
    const QString path = fileChooser().saveFileName(this, caption(), QStringLiteral("Excel File (*.xls)"), QStringLiteral("xls"));
    if (path.isEmpty()) return;
    if (QFileInfo::exists(path) &&
        !askYesNo(translateText(QStringLiteral("FILE_EIST"), QStringLiteral("檔案存在, 取代它嗎?")), this))
        return;
    // The pages are turned back into a table first, so the sheet follows the laid-out report. The
    // format is fixed to XLS here, whatever ending the chosen name has.
    if (QString err = writeExport(path, pagesToTable(rules_.prepared()), ExportKind::Xls); !err.isEmpty())
        showInfo(err, this);
}
