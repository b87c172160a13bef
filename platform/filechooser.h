// File choosers: the open and save dialogs through which the forms ask for a file name.
//
// Forms reach the chooser through fileChooser(), which tests replace with a ScriptedFileChooser that answers
// from a queue and records every question. The save chooser never asks about replacing a file: the forms
// ask that themselves, in their own words. GUI thread only.
#pragma once

#include <QString>

#include <deque>
#include <vector>

class QFileDialog;
class QWidget;

// Opens a file dialog large enough to show its detail columns whole (name, size, type, date), in the detail
// view, within the screen's available area.
void fitFileDialog(QFileDialog& dialog);

class FileChooser {
public:
    virtual ~FileChooser() = default;
    // A file name to write, or an empty text when cancelled. `filter` is in Qt's form
    // ("Excel File (*.xls);;Comma 分隔檔案 (*.csv)"); `defaultSuffix` (no dot) is appended to a name typed
    // without one.
    virtual QString saveFileName(QWidget* owner, const QString& caption, const QString& filter,
                                 const QString& defaultSuffix) = 0;
    // An existing file to read, or an empty text when cancelled.
    virtual QString openFileName(QWidget* owner, const QString& caption, const QString& filter) = 0;
};

// The chooser in use: the platform's dialogs unless replaced. nullptr restores them.
FileChooser& fileChooser();
void setFileChooser(FileChooser* chooser);

// Test seam: answers from a queue (an empty answer cancels; no answer queued cancels too) and records the
// questions. Installs itself for its lifetime.
class ScriptedFileChooser : public FileChooser {
public:
    struct Question {
        QString kind;  // "save" or "open"
        QString caption, filter, defaultSuffix;
    };
    ScriptedFileChooser();
    ~ScriptedFileChooser() override;
    void answer(const QString& path) { answers_.push_back(path); }
    std::vector<Question> questions;

    QString saveFileName(QWidget* owner, const QString& caption, const QString& filter,
                         const QString& defaultSuffix) override;
    QString openFileName(QWidget* owner, const QString& caption, const QString& filter) override;

private:
    QString next();
    std::deque<QString> answers_;
    FileChooser* previous_;
};
