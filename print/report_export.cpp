// The export writers.
#include "report_export.h"

#include "xlsfile.h"

#include <QFileInfo>
#include <QSaveFile>

namespace report {

namespace {

const QString& cellOf(const ExportTable& t, size_t r, int c) {
    static const QString empty;
    return c < int(t.rows[r].size()) ? t.rows[r][c] : empty;
}

int widthOf(const ExportTable& t, int c) {
    return c < int(t.widths.size()) && t.widths[c] > 0 ? t.widths[c] : kDefaultExportWidth;
}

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

QString writeBytes(const QString& path, const QByteArray& bytes) {
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return f.errorString();
    if (f.write(bytes) != bytes.size()) {
        const QString why = f.errorString();
        f.cancelWriting();
        return why;
    }
    if (!f.commit()) return f.errorString();
    return {};
}

}  // namespace

ExportKind exportKindFor(const QString& fileName) {
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (suffix == QLatin1String("xls")) return ExportKind::Xls;
    if (suffix == QLatin1String("csv")) return ExportKind::Csv;
    if (suffix == QLatin1String("htm") || suffix == QLatin1String("html")) return ExportKind::Htm;
    if (suffix == QLatin1String("doc")) return ExportKind::Doc;
    return ExportKind::None;
}

QByteArray csvBytes(const ExportTable& t) {
    QByteArray out("\xEF\xBB\xBF");
    for (size_t r = 0; r < t.rows.size(); ++r) {
        for (int c = 0; c < t.columns; ++c) {
            if (c) out += ',';
            const QString& s = cellOf(t, r, c);
            const bool quote = s.contains(',') || s.contains('"') || s.contains('\n') || s.contains('\r');
            if (quote) {
                QString q = s;
                q.replace(QLatin1String("\""), QLatin1String("\"\""));
                out += '"' + q.toUtf8() + '"';
            } else {
                out += s.toUtf8();
            }
        }
        out += "\r\n";
    }
    return out;
}

QByteArray htmlBytes(const ExportTable& t) {
    QString out = QStringLiteral("<!DOCTYPE html>\n<html>\n<head><meta charset=\"utf-8\"><title></title></head>\n"
                                 "<body>\n<table border=\"1\" cellspacing=\"0\" cellpadding=\"2\">\n<colgroup>");
    for (int c = 0; c < t.columns; ++c) out += QStringLiteral("<col width=\"%1\">").arg(widthOf(t, c));
    out += QStringLiteral("</colgroup>\n");
    for (size_t r = 0; r < t.rows.size(); ++r) {
        out += QStringLiteral("<tr>");
        for (int c = 0; c < t.columns; ++c) out += QStringLiteral("<td>") + htmlEscape(cellOf(t, r, c)) + QStringLiteral("</td>");
        out += QStringLiteral("</tr>\n");
    }
    out += QStringLiteral("</table>\n</body>\n</html>\n");
    return out.toUtf8();
}

QByteArray rtfBytes(const ExportTable& t) {
    QByteArray out("{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1{\\fonttbl{\\f0\\fnil\\fcharset136 AR PL UMing TW;}}\n"
                   "\\f0\\fs20\n");
    QByteArray rowDef("\\trowd\\trgaph45");
    int edge = 0;
    for (int c = 0; c < t.columns; ++c) {
        edge += widthOf(t, c) * 15;  // twips: 1440 an inch, 96 pixels an inch
        rowDef += "\\clbrdrt\\brdrs\\clbrdrl\\brdrs\\clbrdrb\\brdrs\\clbrdrr\\brdrs\\cellx" + QByteArray::number(edge);
    }
    for (size_t r = 0; r < t.rows.size(); ++r) {
        out += rowDef + '\n';
        for (int c = 0; c < t.columns; ++c) out += "\\pard\\intbl " + rtfEscape(cellOf(t, r, c)) + "\\cell\n";
        out += "\\row\n";
    }
    out += "\\pard\n}\n";
    return out;
}

QString writeExport(const QString& path, const ExportTable& t, ExportKind kind) {
    switch (kind) {
    case ExportKind::None:
        return QStringLiteral("無法輸出這種檔案, 請使用 .xls, .csv, .htm 或 .doc 檔名.");
    case ExportKind::Xls: {
        XlsSheet sheet;
        sheet.columns = t.columns;
        for (size_t r = 0; r < t.rows.size(); ++r) {
            std::vector<XlsCell> row;
            for (int c = 0; c < t.columns; ++c) row.push_back(XlsCell::ofText(cellOf(t, r, c).toStdU16String()));
            sheet.rows.push_back(std::move(row));
        }
        sheet.columnWidths.assign(t.columns, 0);
        for (int c = 0; c < t.columns && c < int(t.widths.size()); ++c) sheet.columnWidths[c] = std::max(0, t.widths[c]);
        const std::string err = writeXls(path.toStdString(), sheet);
        return QString::fromStdString(err);
    }
    case ExportKind::Csv: return writeBytes(path, csvBytes(t));
    case ExportKind::Htm: return writeBytes(path, htmlBytes(t));
    case ExportKind::Doc: return writeBytes(path, rtfBytes(t));
    }
    return {};
}

}  // namespace report

#include "report_model.h"

#include <map>
#include <set>

namespace report {

ExportTable pagesToTable(const PreparedPages& pages) {
    ExportTable t;
    // Columns where texts start, over the whole document, to the unit.
    std::set<long> lefts;
    for (const auto& p : pages.pages)
        for (const auto& item : p.items)
            if (item.kind == PreparedItem::Kind::Text && !item.text.isEmpty()) lefts.insert(std::lround(item.rect.left()));
    std::map<long, int> column;
    for (long l : lefts) column.emplace(l, int(column.size()));
    t.columns = int(column.size());
    long previous = -1;
    for (long l : lefts) {
        if (previous >= 0) t.widths.push_back(int(l - previous));
        previous = l;
    }
    if (t.columns > 0) t.widths.push_back(kDefaultExportWidth * 2);
    for (const auto& p : pages.pages) {
        std::map<long, std::vector<QString>> rows;
        for (const auto& item : p.items) {
            if (item.kind != PreparedItem::Kind::Text || item.text.isEmpty()) continue;
            auto& row = rows[std::lround(item.rect.top())];
            row.resize(t.columns);
            QString& cell = row[column[std::lround(item.rect.left())]];
            cell = cell.isEmpty() ? item.text : cell + QLatin1Char(' ') + item.text;
        }
        for (auto& [top, row] : rows) t.rows.push_back(std::move(row));
    }
    return t;
}

}  // namespace report
