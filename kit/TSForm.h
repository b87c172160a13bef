// TSForm: the base of every form of the program, with its language workbook and message lookup.
//
// Each form class has a workbook "<LangFolder>/<class name>.xls" listing the form's caption, the captions of
// its components and its message texts, each with the built-in default beside the text in use (column D,
// "Unicode Caption", which translators edit). The constructor reads the workbook and applies it before the
// derived form's own constructor code runs: the derived form hands its layout function to the TSForm
// constructor, which builds the layout, translates it, and only then returns to the derived constructor.
// translateText answers every message by key, adding keys on first use. The destructor writes the table
// back when its row count differs from the workbook's.
//
// A workbook that could not be read is never written back, so a translator's file survives a version of
// the program that cannot read it; a workbook is written to a temporary file beside it and renamed into
// place.
//
// Every handler connected through guarded() or addCommand() runs inside the guard: an exception rolls back
// the open transaction through RollbackHook first and then shows its message through showInfo; the guard's
// own texts are message keys of the form, Chinese by default. A written workbook's columns are about as
// wide as their longest texts, so that a translator sees them whole.
// GUI thread only.
#pragma once

#include "VclForm.h"

#include <QString>
#include <QStringList>

#include <array>
#include <exception>
#include <functional>
#include <type_traits>
#include <vector>

// The folder of the language workbooks; empty: nothing is read, written or translated.
extern QString LangFolder;

// Rolls back the open database transaction after a handler failed; set by start-up. May be empty.
extern std::function<void()> RollbackHook;

// How a form shows its own two messages: a failed handler's message (showInfo, the message dialog) and the
// workbook's path for Ctrl+Alt+L (showMessage, a plain message box). The shared dialogs stand on TSForm, so
// TSForm does not call them directly: dialogs.cpp fills these with its showInfo and showMessage when it is
// part of the program. An empty hook writes the message to the log only.
struct FormMessageHooks {
    std::function<void(const QString& message, QWidget* owner)> showInfo;
    std::function<void(const QString& message, QWidget* owner)> showMessage;
};
FormMessageHooks& formMessageHooks();

// The language table: row 0 the header, then the form row, component rows and "STRING" message rows.
using LangRow = std::array<QString, 4>;
using LangTable = std::vector<LangRow>;

// Qt's own texts (the edit menus of entries, standard buttons) follow the language of the workbooks: Qt's
// Traditional Chinese translation is installed while the forms show Chinese captions, which they do by
// default, and removed when a workbook translates them into a language written without Chinese
// characters. Every TSForm applies the rule when it is constructed. True when the translation is in use.
bool useQtChinese(bool on);
bool qtChineseInUse();
// Whether texts are mostly Chinese: at least as many with a Chinese character as with Latin letters only.
// No texts at all count as Chinese, the program's own language.
bool textsAreChinese(const QStringList& texts);

// The forms' font: 16 pixels high (or as given), in the named family when one is given.
void useFormFont(QWidget& form, const QString& family = {}, int pixelSize = 16);

// A layout runs inside TSForm's constructor, before the derived form exists: it may neither name the
// derived form nor write its members. It keeps the TSForm, and its handlers reach the derived form through
// formAs() or onForm() when they run, which is after construction. A derived form takes its controls from
// the layout by name (control<T>) in its own constructor.
class TSForm;
template <class Form>
Form& formAs(TSForm& form);
template <class Form>
std::function<void()> onForm(TSForm& form, void (Form::*handler)());

class TSForm : public VclForm {
    Q_OBJECT
public:
    // Builds the form's controls on the form being constructed.
    using Layout = std::function<void(TSForm& form)>;

    // className is the form's class ("TAccCatForm"), formName its component name ("AccCatForm").
    TSForm(QWidget* owner, const char* className, const char* formName, const Layout& layout);
    ~TSForm() override;

    // The text in use for a message key; adds the key with its default text when the table lacks it.
    // With no language folder the default text itself.
    QString translateText(const QString& key, const QString& defaultText);

    // The message the guard shows for a failed handler: the engine's message, an exception's text, or one
    // of the base form's own messages (keys "GUARD_DB", "GUARD_CONVERT" for a number, "GUARD_DATE" for a
    // date, "GUARD_UNKNOWN", Chinese by default) through translateText.
    QString failureMessage(std::exception_ptr error);

    // Full path of the workbook; empty without a language folder.
    QString langFile() const { return langFile_; }
    // Ctrl+Alt+L: shows the workbook's path in a plain message box.
    void Action1LExecute();

    // The table in use and the table as read from the workbook (one header row when there was none).
    const LangTable& languageTable() const { return gridLang_; }
    const LangTable& readTable() const { return tmpLang_; }
    bool workbookUnreadable() const { return readFailed_; }

    // A control of the layout by name; throws std::logic_error when the layout has none of that type.
    template <class T>
    T* control(const char* name) const {
        T* c = findChild<T*>(QString::fromLatin1(name));
        if (!c) missingControl(name);
        return c;
    }
    QAction* command(const char* name) const { return control<QAction>(name); }

    // Writes the workbook of every form alive now, as their destruction would: for a process that ends
    // without unwinding (the end after a restore).
    static void writeOpenWorkbooks();

protected:
    void handlerFailed(std::exception_ptr error) override;

private:
    void loadLanguage();
    void writeBack();
    [[noreturn]] void missingControl(const char* name) const;

    LangTable gridLang_;
    LangTable tmpLang_;
    QString langFile_;
    QString langDir_;
    bool readFailed_ = false;
};

template <class Form>
Form& formAs(TSForm& form) {
    static_assert(std::is_base_of_v<TSForm, Form>);
    return static_cast<Form&>(form);
}

template <class Form>
std::function<void()> onForm(TSForm& form, void (Form::*handler)()) {
    return [base = &form, handler] { (formAs<Form>(*base).*handler)(); };
}
