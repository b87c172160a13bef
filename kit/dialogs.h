// The shared message, question, input and warning dialogs, and the folder picker.
//
// Every form shows its messages through showInfo, askYesNo, askInput and confirmWarning; each creates its
// dialog form on the heap, owned by the calling form, shows it modally and frees it before returning. When
// the owner is deleted while the dialog shows, the dialog goes with it and the function answers as if it
// had been cancelled (No, false). The texts are passed in already translated. Captions grow to their
// texts when a dialog shows (see fitCaptions), so a translation twice as long still shows whole. The functions go through a DialogService, which tests replace with a
// scripted one (ScriptedDialogs) that answers and records every call.
// GUI thread only.
#pragma once

#include "TSForm.h"

#include <QPointer>
#include <QString>

#include <deque>
#include <vector>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTextEdit;
class QTreeView;
class QComboBox;
class QFileSystemModel;

// Who answers the shared dialogs.
class DialogService {
public:
    virtual ~DialogService() = default;
    virtual void showInfo(const QString& message, QWidget* owner) = 0;
    virtual bool askYesNo(const QString& message, QWidget* owner, bool focusYes) = 0;
    virtual bool askInput(const QString& prompt, QString& text, QWidget* owner, bool allowEmpty) = 0;
    virtual bool confirmWarning(const QString& message, QWidget* owner, bool showYesButton) = 0;
    // A plain message box with an OK button, for the few fixed texts that bypass the dialog forms.
    virtual void showMessage(const QString& message, QWidget* owner) = 0;
};

// The dialogs of the program (the forms below). Replaced with setDialogService; nullptr restores them.
DialogService& formDialogs();
DialogService& dialogService();
void setDialogService(DialogService* service);

// A message with one OK button; returns when it is closed, however.
void showInfo(const QString& message, QWidget* owner);
// A yes/no question; true when answered Yes (F4, Y, the Yes button). The No button has the focus unless
// focusYes.
bool askYesNo(const QString& message, QWidget* owner, bool focusYes = false);
// A one-line entry. `text` gives the initial entry, or a mode: "UpperCase" (letters in upper case, entry
// empty) or "Password" (typing shown as '*', entry empty, text emptied at once). True and the entry as
// typed in `text` when confirmed; false and `text` unchanged otherwise. OK needs a non-blank entry
// unless allowEmpty; Enter always does.
bool askInput(const QString& prompt, QString& text, QWidget* owner, bool allowEmpty = false);
// A red warning; true when confirmed with Yes. Without the Yes button it has one close button.
bool confirmWarning(const QString& message, QWidget* owner, bool showYesButton);
// A plain message box with the kit's OK button ("確定").
void showMessage(const QString& message, QWidget* owner);

// Test seam: a dialog service that records every call and answers from a queue. Installs itself for its
// lifetime. A question asked with no answer queued is answered No (Cancel) and counted in unanswered.
class ScriptedDialogs : public DialogService {
public:
    struct Call {
        QString kind;         // "showInfo", "askYesNo", "askInput", "confirmWarning", "showMessage"
        QString message;
        QString text;         // askInput: the text passed in
        QString ownerClass;   // class name of the owning form, when it is one
        bool flag = false;    // focusYes, allowEmpty or showYesButton
    };
    ScriptedDialogs();
    ~ScriptedDialogs() override;

    void answerYes() { answers_.push_back(Answer{true, false, {}}); }
    void answerNo() { answers_.push_back(Answer{false, false, {}}); }
    void answerInput(const QString& text) { answers_.push_back(Answer{true, true, text}); }
    size_t pendingAnswers() const { return answers_.size(); }

    std::vector<Call> calls;
    int unanswered = 0;
    // The messages of the calls of one kind, in call order.
    std::vector<QString> messagesOf(const char* kind) const;

    void showInfo(const QString& message, QWidget* owner) override;
    bool askYesNo(const QString& message, QWidget* owner, bool focusYes) override;
    bool askInput(const QString& prompt, QString& text, QWidget* owner, bool allowEmpty) override;
    bool confirmWarning(const QString& message, QWidget* owner, bool showYesButton) override;
    void showMessage(const QString& message, QWidget* owner) override;

private:
    struct Answer {
        bool yes;
        bool hasText;
        QString text;
    };
    Answer next();
    void record(const char* kind, const QString& message, QWidget* owner, const QString& text = {},
                bool flag = false);
    std::deque<Answer> answers_;
    DialogService* previous_;
};

// A dialog form made on the heap and owned by `owner`, as Qt owners own their children; the way to use a
// dialog form directly (TYesNoForm as a two-choice dialog, TFolderSelectForm). When the owner goes away
// while the dialog shows, Qt deletes the dialog with it, its modal loop ends, showModal() answers mrCancel
// and the holder finds nothing left to delete; a dialog on the stack would be deleted twice. Otherwise the
// holder deletes the dialog when it goes out of scope.
template <class Form>
class HeapDialog {
public:
    explicit HeapDialog(QWidget* owner) : form_(new Form(owner)) {}
    ~HeapDialog() { delete form_.data(); }
    HeapDialog(const HeapDialog&) = delete;
    HeapDialog& operator=(const HeapDialog&) = delete;
    // The dialog; null once it was deleted with its owner.
    Form* operator->() const { return form_.data(); }
    Form* get() const { return form_.data(); }
    // Shows it modally; mrCancel when it was deleted before or while it showed.
    int showModal() { return form_ ? form_->showModal() : mrCancel; }
    bool alive() const { return !form_.isNull(); }

private:
    QPointer<Form> form_;
};

// "信息": the message and yes/no dialog. F4 and Y close it with mrOk, Esc and N with mrNo.
class TYesNoForm : public TSForm {
    Q_OBJECT
public:
    explicit TYesNoForm(QWidget* owner);
    QLabel* msg;
    Button* YesButton;
    Button* NoButton;
    QPlainTextEdit* Memo1;
};

// "警告信息": the red warning. F4 closes it with mrOk, Esc with mrCancel.
class TWarningForm : public TSForm {
    Q_OBJECT
public:
    explicit TWarningForm(QWidget* owner);
    void setMessage(const QString& text);
    Panel* sPanel1;
    QTextEdit* msg;
    Button* YesButton;
    Button* NoButton;
    QLabel* sLabel1;

protected:
    void formShow() override;
};

// "輸入字串": the one-line entry.
class TInputForm : public TSForm {
    Q_OBJECT
public:
    explicit TInputForm(QWidget* owner);
    QLabel* msg;
    QLineEdit* inputText;
    Button* YesButton;
    Button* NoButton;
    bool allowEmpty = false;

    void YesActionExecute();
    void NoActionExecute();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// "資料": the folder picker. Its label `folder` holds the path of the folder selected in the tree.
class TFolderSelectForm : public TSForm {
    Q_OBJECT
public:
    explicit TFolderSelectForm(QWidget* owner);
    QComboBox* DriveComboBox1;
    QTreeView* DirectoryListBox1;
    // The chosen path: text() is the whole path, shown shortened at its left end when it does not fit.
    ElidedLabel* folder;
    // Selects a folder in the tree as the user would.
    void selectFolder(const QString& path);

protected:
    void fitLayout() override;

private:
    QFileSystemModel* folders_;
};
