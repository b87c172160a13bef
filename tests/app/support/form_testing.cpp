/*
 * Gives form tests a language folder of their own, whole-file reads and writes, workbook access
 * through Python, and key presses aimed at a modal form. Workbook calls hand a script and its
 * arguments to one runner, which records a test failure and returns empty output when Python
 * fails. LangFolder is global state, so scopes that replace it must end in the reverse order of
 * their creation. Keys meant for a modal loop are queued before the form is shown, as showing it
 * blocks the caller.
 */
#include "form_testing.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

LangFolderScope::LangFolderScope() : saved_(LangFolder) {
    EXPECT_TRUE(dir_.isValid());
    LangFolder = lang();
}

LangFolderScope::~LangFolderScope() { LangFolder = saved_; }

// An unreadable file and an empty one both give an empty array.
QByteArray fileBytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// A failed open ends only this function; the calling test goes on.
void writeFileBytes(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

namespace {

QByteArray runPython(const QString& script, const QStringList& args) {
    QProcess p;
    // The system's python, which has the Debian packages xlrd and xlwt (a python of one's own may not).
    const QString python = QFileInfo::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    p.start(python, QStringList{"-c", script} + args);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << "python3 failed: " << p.readAllStandardError().toStdString();
        return {};
    }
    return p.readAllStandardOutput();
}

}  // namespace

// Each cell arrives as text, so a numeric 1 reads "1.0". Empty cells stay in the row as "", which
// keeps the column positions.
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

// Rows count from 0 and need at least four cells. The book is written anew with the values of its
// first sheet only, so formatting and further sheets are lost.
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
    for (const auto& [row, text] : changes) list.append(QJsonArray{row, text});
    runPython(script, {path, QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact))});
}

void pressKey(QWidget& form, int key, Qt::KeyboardModifiers modifiers) {
    QWidget* target = QApplication::focusWidget();
    // Focus in another window, or none, would send the key astray; the form itself takes it then.
    if (!target || target->window() != form.window()) target = &form;
    QTest::keyClick(target, static_cast<Qt::Key>(key), modifiers);
}

void pressKeysInNextModal(std::vector<std::pair<int, Qt::KeyboardModifiers>> keys) {
    VclForm::pushModalScript([keys](VclForm& form) {
        for (auto [key, mods] : keys) {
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
