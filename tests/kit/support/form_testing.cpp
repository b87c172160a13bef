/*
 * Supports form tests with a scratch language folder, workbook access through a Python child
 * process, simulated key clicks and measurements of how captions fit. LangFolderScope points the
 * global LangFolder at a temporary directory and puts the old value back when it is destroyed.
 * Workbook contents cross to and from Python as JSON, so a workbook is checked by a reader other
 * than the program's own. Keys for a modal form are queued before it opens and are then sent
 * through pressKey. The measuring helpers work from font metrics and text layouts, with positions
 * mapped to window coordinates so that widgets in different containers can be compared.
 */
#include "form_testing.h"

#include "jpeg_codec.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QImage>
#include <QRawFont>
#include <QTextLayout>
#include <QLabel>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

// The old value is saved in the initialiser list, before the body overwrites LangFolder.
LangFolderScope::LangFolderScope() : saved_(LangFolder) {
    EXPECT_TRUE(dir_.isValid());
    // This sets a path and creates no folder: a test that needs "lang" on disk makes it, or lets a
    // form do so.
    LangFolder = lang();
}

// The body runs before the members are destroyed, so LangFolder no longer names the temporary
// folder when that folder is removed.
LangFolderScope::~LangFolderScope() { LangFolder = saved_; }

// A file that cannot be opened gives the same empty result as an empty file, so check existence
// separately where the difference matters.
QByteArray fileBytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// Missing parent folders are created first. The ASSERT returns from this helper alone; the calling
// test is marked failed but runs on.
void writeFileBytes(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

namespace {

// The script goes in through -c, so args start at sys.argv[1]. A failure is recorded without
// stopping the test, and the caller gets empty output.
QByteArray runPython(const QString& script, const QStringList& args) {
    QProcess p;
    // The system's python, which has the Debian packages xlrd and xlwt (a python of one's own may not).
    const QString python = QFileInfo::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    p.start(python, QStringList{"-c", script} + args);
    // The wait also returns false when the process never started or takes over 30 seconds. The
    // exit status is tested before the exit code, which means something only after a normal exit.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << "python3 failed: " << p.readAllStandardError().toStdString();
        return {};
    }
    return p.readAllStandardOutput();
}

}  // namespace

// json.dumps escapes non-ASCII characters, so the child's locale cannot garble Chinese text.
// Numeric cells pass through str(), so a number 1 arrives as "1.0". Empty output from a failed run
// parses to an empty document and gives no rows.
std::vector<QStringList> xlrdRows(const QString& path) {
    const QString script = R"(
import sys, json, xlrd
s = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)
print(json.dumps([[str(c.value) for c in s.row(r)] for r in range(s.nrows)]))
)";
    std::vector<QStringList> rows;
    const QJsonDocument doc = QJsonDocument::fromJson(runPython(script, {path}));
    for (const auto& row : doc.array()) {
        QStringList cells;
        for (const auto& cell : row.toArray()) cells << cell.toString();
        rows.push_back(cells);
    }
    return rows;
}

// Rows count from 0 with the header as row 0, and each must already have four cells. Values alone
// are carried over; column widths and formats are lost.
void xlwtSetColumnD(const QString& path, const std::vector<std::pair<int, QString>>& changes) {
    const QString script = R"(
import sys, json, xlrd, xlwt
path, changes = sys.argv[1], json.loads(sys.argv[2])
s = xlrd.open_workbook(path).sheet_by_index(0)
rows = [[c.value for c in s.row(r)] for r in range(s.nrows)]
for r, text in changes:
    rows[r][3] = text
book = xlwt.Workbook(encoding='utf-8')
out = book.add_sheet('Sheet1')
for r, row in enumerate(rows):
    for c, v in enumerate(row):
        out.write(r, c, v)
book.save(path)
)";
    QJsonArray list;
    // Each change becomes a pair such as [1,"Account"], which the script unpacks as r and text.
    for (const auto& [row, text] : changes) list.append(QJsonArray{row, text});
    runPython(script, {path, QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact))});
}

void pressKey(QWidget& form, int key, Qt::KeyboardModifiers modifiers) {
    QWidget* target = QApplication::focusWidget();
    // The focus is application-wide and may lie in another window or nowhere; the key then goes to
    // the form itself.
    if (!target || target->window() != form.window()) target = &form;
    QTest::keyClick(target, static_cast<Qt::Key>(key), modifiers);
}

void pressKeysInNextModal(std::vector<std::pair<int, Qt::KeyboardModifiers>> keys) {
    // The keys are captured by value because the script runs after this function has returned.
    VclForm::pushModalScript([keys](VclForm& form) {
        for (auto [key, mods] : keys) {
            // A key may close the form, and the keys left over are then dropped.
            if (!form.isShownModally()) break;
            pressKey(form, key, mods);
        }
    });
}

QString testOutputFolder(const QString& subfolder) {
    const QString path = QString(ORVEX_BINARY_DIR) + "/test-output/" + subfolder;
    QDir().mkpath(path);
    return path;
}

QStringList cutCaptions(QWidget& window) {
    QStringList faults;
    for (QWidget* w : window.findChildren<QWidget*>()) {
        // findChildren also returns the contents of child dialogs, which have a window of their
        // own and are left out here.
        if (!w->isVisible() || w->window() != &window) continue;
        auto* label = qobject_cast<QLabel*>(w);
        auto* button = qobject_cast<QAbstractButton*>(w);
        if (!label && !button) continue;
        const QString name = w->objectName().isEmpty() ? QString(w->metaObject()->className()) : w->objectName();
        const QRect inWindow(w->mapTo(&window, QPoint(0, 0)), w->size());
        if (!window.rect().contains(inWindow)) faults << name + ": outside the window";
        if (w->parentWidget() && !w->parentWidget()->rect().contains(w->geometry()))
            faults << name + ": outside its container";
        const QFontMetrics fm = w->fontMetrics();
        // A shortened path is judged by the text it draws, so the whole-text checks below are
        // skipped for it.
        if (auto* path = qobject_cast<ElidedLabel*>(w)) {
            if (fm.horizontalAdvance(path->shownText()) > path->contentsRect().width())
                faults << name + ": path wider than its box";
            continue;
        }
        if (label) {
            const int m = label->margin();
            const QRect room = label->contentsRect().adjusted(m, m, -m, -m);
            if (label->wordWrap()) {
                // The height of 1 << 20 leaves the text free to grow downwards, so the result is
                // the height it needs at this width. A single word too long to break shows up as
                // excess width.
                const QRect need = fm.boundingRect(QRect(0, 0, room.width(), 1 << 20),
                                                   int(label->alignment()) | Qt::TextWordWrap, label->text());
                if (need.width() > room.width() || need.height() > room.height())
                    faults << QString("%1: %2 x %3 of text in %4 x %5").arg(name).arg(need.width()).arg(need.height())
                                  .arg(room.width()).arg(room.height());
            } else {
                const int need = fm.horizontalAdvance(label->text());
                if (need > room.width() || fm.height() > room.height())
                    faults << QString("%1: %2 px of text in %3 x %4").arg(name).arg(need).arg(room.width()).arg(room.height());
            }
        } else {
            QString text = button->text();
            // A doubled & draws as one and a single & marks the shortcut letter. The doubled ones
            // are parked as character 1 first: "Save && &Exit" becomes "Save & Exit".
            text.replace("&&", QString(QChar(1)));
            text.remove('&');
            text.replace(QChar(1), '&');
            // A button draws its bevel and a little room on both sides of its text.
            const int need = fm.horizontalAdvance(text) + 8;
            if (need > button->width()) faults << QString("%1: %2 px of text in %3").arg(name).arg(need).arg(button->width());
        }
    }
    return faults;
}

int centreOffset(const QWidget& a, const QWidget& b) {
    // Centres are whole pixels: a height of 20 has its centre at 9 and a height of 21 at 10, so
    // equal tops can still give 1.
    const QPoint ca = a.mapTo(a.window(), a.rect().center());
    const QPoint cb = b.mapTo(b.window(), b.rect().center());
    return std::abs(ca.y() - cb.y());
}

QStringList wrappedLines(const QString& text, const QFont& font, int width) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The line has no extent until its width is set, so this must precede reading its start
        // and length. Word joiners are removed from the copy afterwards and still influence where
        // the text breaks.
        line.setLineWidth(width);
        lines << text.mid(line.textStart(), line.textLength()).remove(QChar(0x2060));
    }
    layout.endLayout();
    return lines;
}

QStringList familiesDrawing(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QStringList families;
    // A family is repeated when several runs use it, and empty text gives an empty list.
    for (const QGlyphRun& run : layout.glyphRuns()) families << run.rawFont().familyName();
    return families;
}

int textStart(const QLabel& label) {
    const QString text = label.text();
    qsizetype blanks = 0;
    while (blanks < text.size() && text[blanks] == u' ') blanks++;
    // A negative indent means Qt chooses it, and is counted as 0 here. A frameless label at x 20
    // with margin 2 and two leading blanks of 4 pixels gives 20 + 2 + 0 + 8 = 30.
    const int left = label.contentsRect().left() + label.margin() + std::max(0, label.indent());
    return label.mapTo(label.window(), QPoint(left, 0)).x() + label.fontMetrics().horizontalAdvance(text.left(blanks));
}

void writeJpeg(const QString& path, QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QString error;
    // Encoding is done in memory first, so a failure leaves no partial file behind.
    ASSERT_TRUE(picture::encodeJpeg(image, &bytes, &error)) << error.toStdString();
    writeFileBytes(path, bytes);
}
