// Helpers for form tests: a private language folder, modal scripts driven with QTest, a python check.
#pragma once

#include "TSForm.h"

#include <QByteArray>
#include <QFont>
#include <QLabel>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <ostream>
#include <vector>

// gtest prints QStrings as text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

// A temporary working folder whose "lang" subfolder is LangFolder for the fixture's lifetime.
class LangFolderScope {
public:
    LangFolderScope();
    ~LangFolderScope();
    QString root() const { return dir_.path(); }
    QString lang() const { return dir_.path() + "/lang"; }
    QString workbook(const QString& className) const { return lang() + "/" + className + ".xls"; }

private:
    QTemporaryDir dir_;
    QString saved_;
};

QByteArray fileBytes(const QString& path);
void writeFileBytes(const QString& path, const QByteArray& bytes);
// A real JPEG picture of the given size (one colour) written to path, in place of a placeholder file.
void writeJpeg(const QString& path, QSize size);

// The rows of the first sheet of a workbook as python3-xlrd reads them (cell values as text).
// Fails the test and returns nothing when python cannot read it.
std::vector<QStringList> xlrdRows(const QString& path);
// Sets column D (index 3) of the given sheet rows through python3-xlrd and python3-xlwt, writing the
// workbook anew as another program would.
void xlwtSetColumnD(const QString& path, const std::vector<std::pair<int, QString>>& changes);

// Queues a modal script that sends key clicks to the widget that has the focus in the form.
void pressKeysInNextModal(std::vector<std::pair<int, Qt::KeyboardModifiers>> keys);
// Sends one key click to the focus widget of the window (or the form itself).
void pressKey(QWidget& form, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// Every visible label and button of the window whose text does not show whole in its rectangle (a wrapped
// label: its lines in its height; a path label: the text it draws), or whose rectangle does not lie inside
// its container and the window: one line each naming the control, empty when every caption shows whole.
QStringList cutCaptions(QWidget& window);

// How many pixels apart the vertical centres of two widgets stand, in their window's coordinates.
int centreOffset(const QWidget& a, const QWidget& b);
// The lines `text` breaks into when it is drawn word-wrapped with `font` in a box `width` pixels wide, as a
// label draws it; word joiners are left out of the lines.
QStringList wrappedLines(const QString& text, const QFont& font, int width);
// The families of the fonts that draw `text` in `font`, one for each run of glyphs, in no particular order.
QStringList familiesDrawing(const QString& text, const QFont& font);
// Where the first letter of a left-aligned label's text stands, past its leading blanks, in its window's
// coordinates.
int textStart(const QLabel& label);

// Where the tests leave pictures for a look: <build>/test-output/<subfolder>, created when missing.
QString testOutputFolder(const QString& subfolder);
