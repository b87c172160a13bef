// The export writers.
#include "report_export.h"

#include "xlsfile.h"

#include <QBuffer>
#include <QFileInfo>
#include <QSaveFile>

namespace report {

namespace {

constexpr int kXlsMaxRows = 65536;  // the most rows a sheet of the workbook format holds

// Gives the cell itself, or a shared empty string where the row is shorter than the table, so the
// writers can ask for every column up to `columns`. The result may point into `row`, so the caller
// must keep the row alive while using it; that is why each loop stores `t.row(r)` in a local
// first.
const QString& cellOf(const std::vector<QString>& row, int c) {
    static const QString empty;
    return c < int(row.size()) ? row[c] : empty;
}

// A missing, zero or negative width falls back to the default, so the result is always positive.
int widthOf(const ExportTable& t, int c) {
    return c < int(t.widths.size()) && t.widths[c] > 0 ? t.widths[c] : kDefaultExportWidth;
}

// Goes through the text once, so the ampersands of the entities it adds are never escaped again.
QString htmlEscape(const QString& s) {
    QString out;
    out.reserve(s.size());
    for (QChar ch : s) {
        switch (ch.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        case '\'': out += QLatin1String("&#39;"); break;
        case '\n': out += QLatin1String("<br>"); break;
        // Dropped, so that a CRLF pair gives one `<br>` and not two.
        case '\r': break;
        default: out += ch;
        }
    }
    return out;
}

QByteArray rtfEscape(const QString& s) {
    QByteArray out;
    for (QChar ch : s) {
        const char16_t u = ch.unicode();
        if (u == '\\' || u == '{' || u == '}') {
            out += '\\';
            out += char(u);
        } else if (u == '\n') {
            // The space ends the control word and is swallowed by the reader; without it, a
            // following letter would be read as part of the word.
            out += "\\line ";
        } else if (u == '\r') {
        } else if (u == '\t') {
            out += "\\tab ";
        } else if (u < 0x80) {
            out += char(u);
        } else {
            out += "\\u" + QByteArray::number(int(int16_t(u))) + '?';
        }
    }
    return out;
}

// The writers put out the table a row at a time, so that a long table is never held whole as text.
void writeCsv(QIODevice& out, const ExportTable& t) {
    out.write("\xEF\xBB\xBF");
    for (int r = 0; r < t.rowCount(); ++r) {
        const std::vector<QString> row = t.row(r);
        QByteArray line;
        for (int c = 0; c < t.columns; ++c) {
            if (c) line += ',';
            const QString& s = cellOf(row, c);
            // Only fields holding a separator, a quote or a line break are wrapped. Inner quotes
            // are doubled, so `a"b` is written as `"a""b"`.
            const bool quote = s.contains(',') || s.contains('"') || s.contains('\n') || s.contains('\r');
            if (quote) {
                QString q = s;
                q.replace(QLatin1String("\""), QLatin1String("\"\""));
                line += '"' + q.toUtf8() + '"';
            } else {
                line += s.toUtf8();
            }
        }
        line += "\r\n";
        out.write(line);
    }
}

void writeHtml(QIODevice& out, const ExportTable& t) {
    QString head = QStringLiteral("<!DOCTYPE html>\n<html>\n<head><meta charset=\"utf-8\"><title></title></head>\n"
                                  "<body>\n<table border=\"1\" cellspacing=\"0\" cellpadding=\"2\">\n<colgroup>");
    for (int c = 0; c < t.columns; ++c) head += QStringLiteral("<col width=\"%1\">").arg(widthOf(t, c));
    head += QStringLiteral("</colgroup>\n");
    out.write(head.toUtf8());
    for (int r = 0; r < t.rowCount(); ++r) {
        const std::vector<QString> row = t.row(r);
        QString line = QStringLiteral("<tr>");
        for (int c = 0; c < t.columns; ++c) line += QStringLiteral("<td>") + htmlEscape(cellOf(row, c)) + QStringLiteral("</td>");
        line += QStringLiteral("</tr>\n");
        out.write(line.toUtf8());
    }
    out.write("</table>\n</body>\n</html>\n");
}

void writeRtf(QIODevice& out, const ExportTable& t) {
    out.write("{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1{\\fonttbl{\\f0\\fnil\\fcharset136 AR PL UMing TW;}}\n"
              "\\f0\\fs20\n");
    // `\trowd` starts a fresh row definition, and the same one goes before every row, so it is
    // built once ahead of the loop.
    QByteArray rowDef("\\trowd\\trgaph45");
    int edge = 0;
    for (int c = 0; c < t.columns; ++c) {
        // `\cellx` takes the right edge of a cell, not its width, so the widths add up: 100 and 64
        // pixels give edges at 1500 and 2460.
        edge += widthOf(t, c) * 15;  // twips: 1440 an inch, 96 pixels an inch
        rowDef += "\\clbrdrt\\brdrs\\clbrdrl\\brdrs\\clbrdrb\\brdrs\\clbrdrr\\brdrs\\cellx" + QByteArray::number(edge);
    }
    for (int r = 0; r < t.rowCount(); ++r) {
        const std::vector<QString> row = t.row(r);
        QByteArray line = rowDef + '\n';
        for (int c = 0; c < t.columns; ++c) line += "\\pard\\intbl " + rtfEscape(cellOf(row, c)) + "\\cell\n";
        line += "\\row\n";
        out.write(line);
    }
    out.write("\\pard\n}\n");
}

// Runs the same writer that `writeFile` uses, so the bytes in memory match those that go to disk.
QByteArray bytesOf(void (*write)(QIODevice&, const ExportTable&), const ExportTable& t) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    write(buffer, t);
    return bytes;
}

// Returns an empty string on success. The writers ignore the results of their writes, so a failure
// is found afterwards from the device's error state, before `commit` puts the new file in place of
// the old.
QString writeFile(const QString& path, void (*write)(QIODevice&, const ExportTable&), const ExportTable& t) {
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return f.errorString();
    write(f, t);
    if (f.error() != QFileDevice::NoError) {
        // Taken before `cancelWriting`, while it still describes the failed write.
        const QString why = f.errorString();
        f.cancelWriting();
        return why;
    }
    if (!f.commit()) return f.errorString();
    return {};
}

}  // namespace

ExportKind exportKindFor(const QString& fileName) {
    // Only the part after the last dot counts: `a.csv.XLS` gives `xls`, and a name without a dot
    // gives an empty suffix and so `None`.
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (suffix == QLatin1String("xls")) return ExportKind::Xls;
    if (suffix == QLatin1String("csv")) return ExportKind::Csv;
    if (suffix == QLatin1String("htm") || suffix == QLatin1String("html")) return ExportKind::Htm;
    if (suffix == QLatin1String("doc")) return ExportKind::Doc;
    return ExportKind::None;
}

QByteArray csvBytes(const ExportTable& t) { return bytesOf(writeCsv, t); }
QByteArray htmlBytes(const ExportTable& t) { return bytesOf(writeHtml, t); }
QByteArray rtfBytes(const ExportTable& t) { return bytesOf(writeRtf, t); }

QString writeExport(const QString& path, const ExportTable& t, ExportKind kind) {
    switch (kind) {
    case ExportKind::None:
        return QStringLiteral("無法輸出這種檔案, 請使用 .xls, .csv, .htm 或 .doc 檔名.");
    case ExportKind::Xls: {
        // Exactly 65536 rows pass; 65537 are refused.
        if (t.rowCount() > kXlsMaxRows)
            return QStringLiteral("Cannot write %1: the table has more than %2 rows.").arg(path).arg(kXlsMaxRows);
        // The workbook is gathered whole before it is written, unlike the other kinds, which go
        // out a row at a time.
        XlsSheet sheet;
        sheet.columns = t.columns;
        for (int r = 0; r < t.rowCount(); ++r) {
            const std::vector<QString> cells = t.row(r);
            std::vector<XlsCell> row;
            for (int c = 0; c < t.columns; ++c) row.push_back(XlsCell::ofText(cellOf(cells, c).toStdU16String()));
            sheet.rows.push_back(std::move(row));
        }
        // Columns without a given width stay at 0, negative widths become 0, and widths beyond the
        // last column are ignored.
        sheet.columnWidths.assign(t.columns, 0);
        for (int c = 0; c < t.columns && c < int(t.widths.size()); ++c) sheet.columnWidths[c] = std::max(0, t.widths[c]);
        const std::string err = writeXls(path.toStdString(), sheet);
        return QString::fromStdString(err);
    }
    case ExportKind::Csv: return writeFile(path, writeCsv, t);
    case ExportKind::Htm: return writeFile(path, writeHtml, t);
    case ExportKind::Doc: return writeFile(path, writeRtf, t);
    }
    return {};
}

}  // namespace report

#include "report_model.h"

#include <map>
#include <set>

namespace report {

// Works in two passes: the first fixes the columns from all pages, so that a text at the same left
// edge lands in the same column on every page; the second fills the rows page by page.
ExportTable pagesToTable(const PreparedPages& pages) {
    ExportTable t;
    // Columns where texts start, over the whole document, to the unit.
    std::set<long> lefts;
    for (const auto& p : pages.pages)
        for (const auto& item : p.items)
            if (item.kind == PreparedItem::Kind::Text && !item.text.isEmpty()) lefts.insert(std::lround(item.rect.left()));
    std::map<long, int> column;
    // The set is in ascending order and the map's size is the next free index, so left edges 10,
    // 120 and 300 become columns 0, 1 and 2.
    for (long l : lefts) column.emplace(l, int(column.size()));
    t.columns = int(column.size());
    long previous = -1;
    for (long l : lefts) {
        // A column reaches to the start of the next: edges 10, 120 and 300 give widths 110 and
        // 180. The last has no neighbour to measure against and gets twice the default, 128.
        if (previous >= 0) t.widths.push_back(int(l - previous));
        previous = l;
    }
    if (t.columns > 0) t.widths.push_back(kDefaultExportWidth * 2);
    for (const auto& p : pages.pages) {
        // Keyed by the rounded top edge, so the rows come out from top to bottom. A new map for
        // each page keeps lines at the same height on different pages apart.
        std::map<long, std::vector<QString>> rows;
        for (const auto& item : p.items) {
            // Must skip the same items as the first pass; otherwise `column[...]` below would add
            // an unknown edge with index 0 and put its text in the first column.
            if (item.kind != PreparedItem::Kind::Text || item.text.isEmpty()) continue;
            auto& row = rows[std::lround(item.rect.top())];
            // Fills a new row with empty cells; for a row already started it changes nothing.
            row.resize(t.columns);
            QString& cell = row[column[std::lround(item.rect.left())]];
            // Texts whose left and top both round to the same units share a cell, joined by a
            // space in item order.
            cell = cell.isEmpty() ? item.text : cell + QLatin1Char(' ') + item.text;
        }
        for (auto& [top, row] : rows) t.rows.push_back(std::move(row));
    }
    return t;
}

}  // namespace report
