// The print dialog's rules: sections, values, templates, export table.
#include "printpreview_rules.h"

#include "report_template.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

using namespace report;

namespace {

// Callers fill a list of sections, while one report layout serves them all. loadForShow first
// settles that layout, from a template file, the built-in page or converted controls; prepare then
// turns a copy of it to the chosen orientation and runs it once per section, with a SectionValues
// object answering the report's questions from that section and the bound form. exportTable
// bypasses the layout and reads the sections directly. A layout change must therefore come before
// prepare to show in the pages.
const char* const kDataSet = "ArrayDS";
// The built-in cross-tab carries this name and crossTab answers to no other, so a template's
// cross-tab needs it to receive the table.
const char* const kCross = "Cross1";

// The table column a "Column<i>" name reads, or -1.
int columnIndexOf(const QString& name) {
    if (!name.startsWith(QLatin1String("Column"))) return -1;
    const QStringView digits = QStringView(name).mid(6);
    // Six digits at most keep the number below 1,000,000, so it cannot overflow. "Column12" gives
    // 1 * 10 + 2 = 12; a bare "Column" or "Column1x" gives -1.
    if (digits.isEmpty() || digits.size() > 6) return -1;
    int v = 0;
    for (QChar c : digits) {
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c.unicode() - '0');
    }
    return v;
}

void appendField(QStringList& fields, const QString& name) {
    // loadForShow and designTemplate may both offer the same columns; a name already listed keeps
    // its first place.
    if (!fields.contains(name)) fields << name;
}

}  // namespace

QString ReportTable::cell(int col, int row) const {
    if (row < 0 || row >= rowCount() || col < 0 || col >= colCount()) return {};
    const int own = static_cast<int>(cells.size());
    // A row past the own cells but below rowCount proves that the source is set. With 2 own rows,
    // row 5 is row 3 of the source.
    if (row >= own) return rows->cell(col, row - own);
    // Rows may be shorter than the widths list; the missing cells read as empty.
    return col < int(cells[row].size()) ? cells[row][col] : QString();
}

int ReportTable::widthSum() const {
    int s = 0;
    for (int w : widths) s += w;
    return s;
}

// There is one section from the start and none is ever removed, so front() and back() are valid
// everywhere in this class.
PrintPreviewRules::PrintPreviewRules() : sections_(1), report_(builtInPage()) {
    fields_ << "header1" << "header2" << "header3";
}

PrintPreviewRules::Section& PrintPreviewRules::editable() {
    // The section is created when data arrives, not in newPage, so several newPage calls in a row
    // start just one and a trailing call leaves no empty section. Headers and table set after one
    // newPage land in the same section.
    if (newPagePending_) {
        sections_.emplace_back();
        newPagePending_ = false;
    }
    return sections_.back();
}

void PrintPreviewRules::setReportHeaders(const QString& h1, const QString& h2, const QString& h3) {
    Section& s = editable();
    s.header1 = h1;
    s.header2 = h2;
    s.header3 = h3;
}

// The by-value parameter makes the copy: cells and widths are duplicated, while a row source stays
// shared through its pointer.
void PrintPreviewRules::copyGridToReport(const ReportTable& table, int last) { bindReportGrid(table, last); }

void PrintPreviewRules::bindReportGrid(ReportTable table, int last) {
    Section& s = editable();
    if (table.colCount() > 0 && table.widths[0] < 5) table.widths[0] = 0;
    // crossTab right-aligns the columns after this index. With 5 columns, 2 right-aligns columns 3
    // and 4, and -1 becomes 4, which right-aligns none.
    s.lastTextColumn = last == -1 ? table.colCount() - 1 : last;
    s.table = std::move(table);
}

void PrintPreviewRules::setDataTable(std::optional<ReportTable> table) {
    Section& s = editable();
    s.table = std::move(table);
    s.lastTextColumn = -1;
}

void PrintPreviewRules::syncTable(std::optional<ReportTable> table, int last, bool bind) {
    // Takes the last section directly instead of through editable, so a pending new page stays
    // pending and the table goes to the section before it. An empty table clears the one held
    // there.
    Section& s = sections_.back();
    if (table && bind) {
        if (table->colCount() > 0 && table->widths[0] < 5) table->widths[0] = 0;
        s.lastTextColumn = last == -1 ? table->colCount() - 1 : last;
    } else {
        s.lastTextColumn = -1;
    }
    s.table = std::move(table);
}

void PrintPreviewRules::newPage() { newPagePending_ = true; }

bool PrintPreviewRules::hasTable() const {
    return std::any_of(sections_.begin(), sections_.end(), [](const Section& s) { return s.table.has_value(); });
}

Report PrintPreviewRules::builtInPage() {
    Report r;
    Page page;
    page.name = QStringLiteral("Page1");
    const double width = page.printable().width();  // 718.11

    Band title;
    title.kind = BandKind::ReportTitle;
    title.name = QStringLiteral("ReportTitle1");
    title.top = 18.9;
    // The band ends where the third line does: 56.02 + 18 = 74.02.
    title.height = 74.02;
    title.stretch = true;
    auto memo = [&](const char* name, const char* text, double top, double height, int px, const char* family) {
        ReportObject o;
        o.kind = ObjectKind::Memo;
        o.name = QString::fromLatin1(name);
        o.text = QString::fromLatin1(text);
        o.top = top;
        o.height = height;
        // The full printable width also marks the object for orientedLayout, which widens objects
        // of this width when the page turns.
        o.width = width;
        o.font.family = QString::fromUtf8(family);
        o.font.pixelSize = px;
        o.font.bold = true;
        o.hAlign = HAlign::Center;
        return o;
    };
    ReportObject h1 = memo("ArrayDSbankAddress", "[header1]", 0, 29.35, 19, "微軟正黑體");
    h1.vAlign = VAlign::Center;
    title.objects.push_back(h1);
    title.objects.push_back(memo("Memo2", "[header2]", 31.34, 22.68, 16, "新細明體"));
    title.objects.push_back(memo("Memo3", "[header3]", 56.02, 18, 13, "新細明體"));

    Band master;
    master.kind = BandKind::MasterData;
    master.name = QStringLiteral("MasterData1");
    master.top = 154.96;
    master.height = 62;
    master.stretch = true;
    ReportObject cross;
    cross.kind = ObjectKind::CrossTab;
    cross.name = QString::fromLatin1(kCross);
    cross.width = width;
    cross.height = 62;
    cross.font.family = QStringLiteral("新細明體");
    cross.font.pixelSize = 13;
    cross.frame = FrameAll;
    cross.gapX = 3;
    cross.gapY = 3;
    cross.vAlign = VAlign::Center;
    cross.rowHeight = 22;
    master.objects.push_back(cross);

    Band footer;
    footer.kind = BandKind::PageFooter;
    footer.name = QStringLiteral("PageFooter1");
    footer.height = 22.68;

    page.bands = {title, master, footer};
    r.pages.push_back(page);
    return r;
}

bool PrintPreviewRules::landscape() const {
    // The caller's choice wins over every measure below. Otherwise only the first section counts:
    // a width sum of 700 stays upright and 701 turns the page, and a first section without a table
    // stays upright however wide the later ones are.
    if (orientation_) return *orientation_;
    const Section& first = sections_.front();
    if (!first.table) return false;
    if (!templateName.isEmpty() && boundForm) return false;
    return first.table->widthSum() > 700;
}

QString PrintPreviewRules::templatePath(const QString& name, int format) const {
    QString path = dataFolder + QStringLiteral("/fr/") + name;
    // Format 0 has no suffix: name "a" gives "a.fr3", and with format 2 "a2.fr3".
    if (format != 0) path += QString::number(format);
    return path + QStringLiteral(".fr3");
}

QString PrintPreviewRules::loadForShow(const std::function<void(Report&)>& convertForm) {
    if (templateName.isEmpty()) return {};
    QString message;
    const QString path = templatePath(templateName, printFormat);
    if (QFileInfo::exists(path)) {
        TemplateResult loaded = loadTemplate(path);
        if (loaded.ok()) {
            report_ = std::move(loaded.report);
            builtIn_ = false;
        } else {
            unusable_ = path;
            message = loaded.error;
            // Starts from the built-in page again, so that a template loaded earlier for another
            // print format does not print in place of the unreadable one.
            report_ = builtInPage();
            builtIn_ = true;
        }
    } else if (!formConverted_) {
        // convertForm adds controls to the layout in place, so a second run, on a later show or a
        // format change, would put every control there twice.
        formConverted_ = true;
        if (boundForm && convertForm) convertForm(report_);
    }
    // Counts from column 1; column 0 joins the field list only in designTemplate.
    if (const Section& s = sections_.back(); s.table)
        for (int i = 1; i < s.table->colCount(); ++i) appendField(fields_, QStringLiteral("Column%1").arg(i));
    return message;
}

Report PrintPreviewRules::orientedLayout() const {
    // Works on a copy, so report_ keeps its own orientation and repeated calls do not build on
    // each other. Only the front page is turned.
    Report r = report_;
    if (r.pages.empty()) return r;
    Page& page = r.pages.front();
    const bool land = landscape();
    if (page.landscape == land) return r;
    // Must be measured before the flag changes, since the printable width follows the orientation.
    const double oldWidth = page.printable().width();
    page.landscape = land;
    // Objects of a loaded template keep their widths when the page turns. On the built-in page,
    // converted controls keep theirs too unless they happen to be as wide as the printable area.
    if (builtIn_) {
        // The built-in header lines and table span the printable width of the turned page.
        const double newWidth = page.printable().width();
        for (auto& band : page.bands)
            for (auto& o : band.objects)
                if (std::abs(o.width - oldWidth) < 0.01) o.width = newWidth;
    }
    return r;
}

PreparedPages PrintPreviewRules::prepare() {
    const Report layout = orientedLayout();
    PreparedPages all;
    for (const Section& s : sections_) {
        // The provider holds references to the section and the bound form, not copies, so both
        // must stay in place while it is used.
        SectionValues values(s, boundForm);
        all.append(report::prepare(layout, values));
    }
    // Stored only when every section is done; until then prepared() still returns the previous
    // pages.
    prepared_ = std::move(all);
    return prepared_;
}

QString PrintPreviewRules::designTemplate(const QString& name,
                                          const std::function<void(Report&, const QStringList&, const QString&)>& design) {
    const auto& grid = sections_.back().table;
    if (grid && !designFieldsAdded_)
        for (int i = 0; i < grid->colCount(); ++i) appendField(fields_, QStringLiteral("Column%1").arg(i));
    if (boundForm && !designFieldsAdded_)
        for (const QString& n : boundForm->fieldNames) appendField(fields_, n);
    // Set even when there was no table or form, so one bound after the first design run adds no
    // fields here.
    designFieldsAdded_ = true;

    const QString folder = dataFolder + QStringLiteral("/fr");
    // mkdir creates just the last folder level, so the data folder itself must already exist.
    if (!QFileInfo(folder).isDir() && !QDir().mkdir(folder))
        return QStringLiteral("無法建立報表範本資料夾 %1.").arg(folder);
    const QString path = templatePath(name, printFormat);
    if (QFileInfo::exists(path)) {
        // The trial load comes before any save, so an unusable file is refused while it is still
        // untouched.
        TemplateResult existing = loadTemplate(path);
        if (!existing.ok()) {
            // Someone else's or a damaged file: it is theirs, and stays as it is.
            unusable_ = path;
            return existing.error;
        }
    } else {
        Report current = report_;
        current.fields = fields_;
        if (QString err = saveTemplate(path, current); !err.isEmpty()) return err;
    }
    // The layout is read back from the file, so the designer starts from what is stored there,
    // whether just written or already present.
    TemplateResult loaded = loadTemplate(path);
    if (!loaded.ok()) return loaded.error;
    report_ = std::move(loaded.report);
    builtIn_ = false;
    // The list gathered here replaces the fields stored in the file, so the designer offers the
    // current table and form.
    report_.fields = fields_;
    if (design) design(report_, fields_, path);
    return saveTemplate(path, report_);
}

ExportTable PrintPreviewRules::exportTable() const {
    ExportTable t;
    for (const Section& s : sections_)
        if (s.table) t.columns = std::max(t.columns, s.table->colCount());
    // As many columns as the widest table has, narrow ones included; output columns that no table
    // fills stay 0 wide with empty cells.
    t.widths.assign(t.columns, 0);
    std::vector<bool> widthSet(t.columns, false);
    // The rows in runs: each header line and blank row a run of one, each section's table a run of its rows
    // (the columns 5 pixels wide or less left out). A table whose rows come from a source is not copied: its
    // rows are made as the writer asks for them.
    struct Run {
        // The export row at which the run starts. Two header lines, two blank rows and a 10-row
        // table give starts 0, 1, 2, 3 and 4, and a count of 14.
        int first = 0;
        std::vector<QString> line;                // a run of one row
        std::shared_ptr<const ReportTable> table; // a table's rows
    };
    std::vector<Run> runs;
    int count = 0;
    bool made = false;
    const auto addLine = [&](std::vector<QString> line) {
        runs.push_back(Run{count++, std::move(line), nullptr});
    };
    for (const Section& s : sections_) {
        // Header lines of a section without a table are not exported.
        if (!s.table) continue;
        int h = 0;
        for (const QString* line : {&s.header1, &s.header2, &s.header3}) {
            if (line->isEmpty()) continue;
            std::vector<QString> row(t.columns);
            row[0] = *line;
            addLine(std::move(row));
            ++h;
        }
        if (h > 0)
            for (int i = 0; i < 2; ++i) addLine(std::vector<QString>(t.columns));
        const ReportTable& table = *s.table;
        // An empty table adds no run, so every run holds at least one row and the starts strictly
        // rise, which the search in rowAt relies on.
        if (table.rowCount() == 0) continue;
        int to = 0;
        for (int c = 0; c < table.colCount(); ++c) {
            // The kept columns close up to the left: widths 0, 80, 3, 60 fill output columns 0 and
            // 1 with 80 and 60. The first section to fill an output column sets its width for all
            // later ones.
            if (table.widths[c] <= 5) continue;
            if (!widthSet[to]) {
                t.widths[to] = table.widths[c];
                widthSet[to] = true;
            }
            ++to;
        }
        // One table with a row source is enough to have all rows of the export made on request.
        made = made || table.rows;
        // The run holds its own copy of the table, so the returned function does not depend on the
        // sections.
        runs.push_back(Run{count, {}, std::make_shared<const ReportTable>(table)});
        count += table.rowCount();
    }
    const int columns = t.columns;
    auto rowAt = [runs = std::move(runs), columns](int r) {
        // Finds the first run starting after r and steps back one. With a table run starting at 4,
        // r = 7 reads its row 3. Runs start at 0, so the step back is valid for any r from 0 to
        // below the count.
        const auto after = std::upper_bound(runs.begin(), runs.end(), r, [](int i, const Run& run) { return i < run.first; });
        const Run& run = *(after - 1);
        if (!run.table) return run.line;
        const ReportTable& table = *run.table;
        std::vector<QString> row(columns);
        int to = 0;
        for (int c = 0; c < table.colCount(); ++c) {
            if (table.widths[c] <= 5) continue;
            row[to++] = table.cell(c, r - run.first);
        }
        return row;
    };
    if (made) {
        t.madeRows = count;
        t.madeRow = std::move(rowAt);
    } else {
        t.rows.reserve(size_t(count));
        for (int r = 0; r < count; ++r) t.rows.push_back(rowAt(r));
    }
    return t;
}

int PrintPreviewRules::exportedRecordCount() const {
    int n = 0;
    // Header lines and blank rows do not count, and one row is taken off per table whatever its
    // fixedRows: tables of 11 and 6 rows give 10 + 5 = 15.
    for (const Section& s : sections_)
        if (s.table) n += s.table->rowCount() - 1;
    return n;
}

void PrintPreviewRules::applyBarcode() {
    // Changes the layout, not pages already prepared, so it must run before prepare. "BarCode1" is
    // tried only when no "barcode" exists, and an empty barcode text clears the object's text.
    ReportObject* o = report_.findObject(QStringLiteral("barcode"));
    if (!o) o = report_.findObject(QStringLiteral("BarCode1"));
    if (o) o->text = barcodeText;
}

std::optional<QString> SectionValues::value(const QString& name, int record) {
    if (name == QLatin1String("header1")) return s_.header1;
    if (name == QLatin1String("header2")) return s_.header2;
    if (name == QLatin1String("header3")) return s_.header3;
    if (s_.table) {
        const int i = columnIndexOf(name);
        // Records count from 0 and row 0 holds the titles, so record 4 reads row 5; a negative
        // record reads row 1. A column number beyond the table falls through to the form.
        if (i >= 0 && i < s_.table->colCount()) return s_.table->cell(i, std::max(record, 0) + 1);
    }
    // The form is asked last, so a control named like a header line or an existing column is
    // hidden by it.
    if (form_ && form_->text)
        if (auto v = form_->text(name)) return v;
    return std::nullopt;
}

int SectionValues::recordCount(const QString& dataSet) {
    if (dataSet != QLatin1String(kDataSet) || !s_.table) return 0;
    // The title row is no record: 11 rows give records 0 to 9, which value() maps to rows 1 to 10.
    return std::max(0, s_.table->rowCount() - 1);
}

bool SectionValues::crossTab(const QString& name, CrossTabData& out) {
    if (name != QLatin1String(kCross) || !s_.table) return false;
    const ReportTable& t = *s_.table;
    out.columnWidths.assign(t.widths.begin(), t.widths.end());
    out.rows.clear();
    // Unlike recordCount, this hands over every row, the title row included.
    for (int i = 0; i < t.rowCount(); ++i) {
        std::vector<CrossCell> row;
        for (int j = 0; j < t.colCount(); ++j) {
            CrossCell c;
            // Columns up to 2 wide keep their place but carry no text. The limit is lower than in
            // exportTable, so a column 4 wide has its text here and is missing from the export.
            if (t.widths[j] > 2) c.text = t.cell(j, i);
            c.rightAligned = s_.lastTextColumn >= 0 && j > s_.lastTextColumn;
            c.bold = i < t.fixedRows;
            row.push_back(std::move(c));
        }
        out.rows.push_back(std::move(row));
    }
    return true;
}

QImage SectionValues::picture(const QString& name) {
    // Pictures come from the bound form alone; without one the result is a null image.
    if (form_ && form_->picture) return form_->picture(name);
    return {};
}
