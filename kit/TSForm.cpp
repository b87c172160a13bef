// The base form's language workbook: read and applied at construction, written back at destruction.
#include "TSForm.h"

#include "codepage.h"
#include "file_read.h"
#include "orvex.h"
#include "xlsfile.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QApplication>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "convert_error.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

// Captions and messages of a form come from a workbook in this folder, named after the form's
// class. While the form is constructed, the layout creates the components, then loadLanguage reads
// the file into tmpLang_, applies its fourth column by name and builds gridLang_, the rows the
// form has now. translateText adds message rows to gridLang_ as they are first asked for, and
// writeBack saves it when its row count differs from tmpLang_. Failed handlers end in
// handlerFailed, which turns the exception into a message, rolls back and reports through the
// hooks.
QString LangFolder;
// Optional; handlerFailed tests it before the call and runs it ahead of the message.
std::function<void()> RollbackHook;

// A static inside the function exists from the first call on, so hooks can be set during static
// initialization too. Either hook may stay empty; the callers then log instead.
FormMessageHooks& formMessageHooks() {
    static FormMessageHooks hooks;
    return hooks;
}

namespace {

// The component classes that have a row in the workbook, in the order they are tested, with whether
// their text is 8-bit (Big5) and whether the label alignment rule applies to them.
struct TranslatedClass {
    const char* name;
    bool eightBit;
    bool labelRule;
};

constexpr TranslatedClass kTranslatedClasses[] = {
    {"TsLabel", false, true},        {"TTntLabel", false, true},    {"TTntMenuItem", false, false},
    {"TsLabelFX", false, true},      {"TsBitBtn", false, false},    {"TsSpeedButton", false, false},
    {"TXiButton", true, false},      {"TButton", true, false},      {"TsGroupBox", false, false},
    {"TsCheckBox", false, false},    {"TsRadioButton", false, false}, {"TsMemo", false, false},
    {"TsTitleBar", false, false},    {"TLabel", true, true},        {"TsStickyLabel", false, true},
    {"TBitBtn", true, false},        {"TTabSheet", true, false},    {"TsTabSheet", false, false},
    {"TGroupBox", true, false},      {"TCheckBox", true, false},    {"TPanel", true, false},
    {"TsPanel", false, false},       {"TRadioButton", true, false}, {"TRadioGroup", true, false},
    {"TMemo", true, false},          {"TsButton", false, false},    {"TMenuItem", true, false},
};

// Exact, case-sensitive match. Null means the component gets no workbook row, no translation and
// no say in the choice of Qt's language.
const TranslatedClass* translatedClass(const QString& cls) {
    for (const auto& c : kTranslatedClasses)
        if (cls == QLatin1String(c.name)) return &c;
    return nullptr;
}

// What an 8-bit control keeps of a wide text: the characters Big5 has.
QString through8bit(const QString& text) {
    const std::string big5 = codepage::unicodeToBig5(std::u16string_view(
        reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size())));
    const std::u16string back = codepage::big5ToUnicode(big5);
    return QString::fromUtf16(back.data(), static_cast<qsizetype>(back.size()));
}

// The length is passed explicitly, here and in qstr, so a zero character inside a text does not
// end it.
std::u16string wide(const QString& s) {
    return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<size_t>(s.size()));
}

QString qstr(const std::u16string& s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }

// Row 0 of gridLang_, which is why searches start at row 1. The columns are class, name, designed
// text and the text in use; translations are read from the last.
LangRow headerRow() { return {"Component", "Name", "Caption", "Unicode Caption"}; }

// Column widths of a written workbook, in pixels: about the longest line of each column, so that a
// translator sees whole texts, never less than the table's designed widths and never more than kMaxWidth.
constexpr int kDesignedWidths[4] = {100, 100, 250, 250};
constexpr int kMaxWidth = 600;

// Width of the longest line plus a margin of 10: "中文 ab" gives 2 * 14 + 3 * 7 + 10 = 59, and an
// empty text gives 10.
int textPixels(const QString& text) {
    // A spreadsheet's default font draws about 7 pixels for a Latin character and 14 for a Chinese one.
    int widest = 0;
    for (const QString& line : text.split('\n')) {
        int px = 0;
        for (QChar c : line) px += c.unicode() >= 0x1100 ? 14 : 7;
        widest = std::max(widest, px);
    }
    return widest + 10;
}

// Looks at single UTF-16 units, so ideographs stored as surrogate pairs are not counted.
bool isHan(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x3400 && u <= 0x9FFF) || (u >= 0xF900 && u <= 0xFAFF);
}

// The one translator of the process; a non-null pointer means it is installed.
std::unique_ptr<QTranslator>& qtChinese() {
    static std::unique_ptr<QTranslator> translator;
    return translator;
}

}  // namespace

// Each text votes once, and one Han character outweighs Latin letters beside it. "儲存", "OK 確定",
// "Print" and "123" give 2 to 1, with no vote from the digits. A tie counts as Chinese, and so
// does an empty list.
bool textsAreChinese(const QStringList& texts) {
    int chinese = 0, latin = 0;
    for (const QString& t : texts) {
        if (std::any_of(t.begin(), t.end(), isHan)) ++chinese;
        else if (std::any_of(t.begin(), t.end(), [](QChar c) { return c.isLetter() && c.unicode() < 0x250; })) ++latin;
    }
    return chinese >= latin;
}

// Returns the state in force afterwards, which is false when the translation could not be loaded.
// Calling it again with the same value changes nothing.
bool useQtChinese(bool on) {
    auto& translator = qtChinese();
    if (on == bool(translator)) return on;
    if (!on) {
        QCoreApplication::removeTranslator(translator.get());
        translator.reset();
        return false;
    }
    static bool missing = false;
    if (missing) return false;
    auto t = std::make_unique<QTranslator>();
    if (!t->load("qt_zh_TW", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        qWarning() << "Qt's Traditional Chinese translation (qt6-translations-l10n) is not installed";
        missing = true;  // said once; the program goes on with Qt's English texts
        return false;
    }
    // The application keeps only a plain pointer; moving the unique_ptr into the static holder
    // leaves the object at the same address and keeps it alive.
    QCoreApplication::installTranslator(t.get());
    translator = std::move(t);
    return true;
}

bool qtChineseInUse() { return bool(qtChinese()); }

TSForm::TSForm(QWidget* owner, const char* className, const char* formName, const Layout& layout)
    : VclForm(owner, QString::fromLatin1(className), QString::fromLatin1(formName)) {
    // The base layout: the command that shows the workbook's path.
    addCommand("Action1L", "Action1L", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_L), [this] { Action1LExecute(); });
    // One blank row each: equal sizes give writeBack nothing to do, and row 0 is in place for the
    // searches that skip it.
    tmpLang_ = {LangRow{}};
    gridLang_ = {LangRow{}};
    // Must run before loadLanguage, which walks the components created here and records their
    // captions as the designed texts.
    if (layout) layout(*this);
    // Copied, so a later change of LangFolder affects only forms constructed afterwards. An empty
    // folder switches the workbook off.
    langDir_ = LangFolder;
    loadLanguage();

    // Qt's own texts follow the captions now in use.
    QStringList texts{caption()};
    for (QObject* component : components())
        if (translatedClass(vclClassOf(component))) texts << captionOf(component);
    // The translator is shared by the whole process, so the form constructed last decides.
    useQtChinese(textsAreChinese(texts));
}

TSForm::~TSForm() {
    // An exception leaving a destructor would terminate the program, so a failed write is only
    // logged.
    try {
        writeBack();
    } catch (const std::exception& e) {
        qWarning() << "language workbook of" << className() << "not written:" << e.what();
    }
}

void TSForm::missingControl(const char* name) const {
    throw std::logic_error(className().toStdString() + " has no control " + name);
}

// Rows are matched by the name column alone, and the first match wins. A form or component without
// a row keeps its designed caption and gets a new row, so a missing workbook is created by the
// next writeBack.
void TSForm::loadLanguage() {
    if (langDir_.isEmpty()) return;

    // A workbook of the older layout is named after the form's component name; it takes the new name.
    const QString oldFile = langDir_ + "/" + objectName() + ".xls";
    langFile_ = langDir_ + "/" + className() + ".xls";
    if (QFileInfo::exists(oldFile)) QFile::rename(oldFile, langFile_);  // fails when the new file exists

    gridLang_ = {headerRow()};

    if (QFileInfo::exists(langFile_)) {
        XlsReadOptions options;
        options.fileLimit = fileread::kLanguageWorkbookLimit;
        XlsReadResult read = readXls(langFile_.toStdString(), options);
        if (!read.ok()) {
            qWarning() << "language workbook" << langFile_ << "unreadable:" << read.error.c_str();
            // Keeps writeBack from replacing the file with designed texts; the form goes on with
            // the captions of its layout.
            readFailed_ = true;
            return;
        }
        const XlsSheet& sheet = read.sheet;
        // At least one row even for an empty sheet, so that row 0 exists as the header's place.
        tmpLang_.assign(std::max(sheet.rowCount(), 1), LangRow{});
        for (int r = 0; r < sheet.rowCount(); ++r)
            for (int c = 0; c < 4; ++c) tmpLang_[r][c] = qstr(sheet.text(r, c));
    }

    // The form row.
    gridLang_.push_back({"Form", className(), caption(), caption()});
    for (size_t r = 1; r < tmpLang_.size(); ++r) {
        const QString& name = tmpLang_[r][1];
        // The leading T may be missing in the workbook: both "TMainForm" and "MainForm" match the
        // class TMainForm.
        if (name == className() || "T" + name == className()) {
            setCaption(through8bit(tmpLang_[r][3]));
            // Read back from the form, so the row holds what it really shows after the Big5 round
            // trip.
            gridLang_.back()[3] = caption();
            break;
        }
    }

    // Component rows, in layout order.
    const std::vector<QObject*> components = this->components();
    for (QObject* component : components) {
        const TranslatedClass* cls = translatedClass(vclClassOf(component));
        if (!cls) continue;
        if (cls->labelRule) {
            if (auto* label = qobject_cast<QLabel*>(component)) {
                // An auto-sized label that is not centred becomes right-aligned; only the
                // horizontal bits are replaced, the vertical alignment stays.
                const Qt::Alignment a = label->alignment();
                if (!(a & Qt::AlignHCenter) && labelAutoSize(label))
                    label->setAlignment((a & ~Qt::AlignHorizontal_Mask) | Qt::AlignRight);
            }
        }
        // Has to be taken before setCaptionOf overwrites it; it stays as the third column, and as
        // the fourth too when no row matches.
        const QString designed = captionOf(component);
        gridLang_.push_back({QString::fromLatin1(cls->name), component->objectName(), designed, designed});
        for (size_t r = 1; r < tmpLang_.size(); ++r) {
            if (tmpLang_[r][1] == component->objectName()) {
                const QString& text = tmpLang_[r][3];
                setCaptionOf(component, cls->eightBit ? through8bit(text) : text);
                gridLang_.back()[3] = captionOf(component);
                break;
            }
        }
    }

    // Message rows as read, in their order.
    for (size_t r = 1; r < tmpLang_.size(); ++r)
        if (tmpLang_[r][0] == QLatin1String("STRING")) gridLang_.push_back(tmpLang_[r]);
}

// Starts from the form's current font, so weight and style are kept, and an empty family keeps the
// present one. Qt accepts only a pixel size above zero.
void useFormFont(QWidget& form, const QString& family, int pixelSize) {
    QFont font = form.font();
    if (!family.isEmpty()) font.setFamily(family);
    font.setPixelSize(pixelSize);
    form.setFont(font);
}

// Searches all rows, not just the STRING ones, so a key equal to a component's name returns that
// component's caption. An unknown key is added with its default text, which later calls then find
// and the next writeBack saves.
QString TSForm::translateText(const QString& key, const QString& defaultText) {
    if (langDir_.isEmpty()) return defaultText;
    for (size_t r = 1; r < gridLang_.size(); ++r)
        if (gridLang_[r][1] == key) return gridLang_[r][3];
    gridLang_.push_back({"STRING", key, defaultText, defaultText});
    return defaultText;
}

// Covers hidden forms too, and one form's failure does not stop the others. After a successful
// write the row counts agree, so the destructor writes again only if rows were added since.
void TSForm::writeOpenWorkbooks() {
    for (QWidget* w : QApplication::allWidgets()) {
        auto* form = qobject_cast<TSForm*>(w);
        if (form == nullptr) continue;
        try {
            form->writeBack();
        } catch (const std::exception& e) {
            qWarning() << "language workbook of" << form->className() << "not written:" << e.what();
        }
    }
}

void TSForm::writeBack() {
    // Only the number of rows is compared: a file of 15 rows is rewritten when a new component or
    // message makes it 16, and also when a removed component makes it 14.
    if (langDir_.isEmpty() || gridLang_.size() == tmpLang_.size()) return;
    // A workbook we could not read stays as the translator left it.
    if (readFailed_) return;
    XlsSheet sheet;
    sheet.resize(static_cast<int>(gridLang_.size()), 4);
    sheet.columnWidths.assign(std::begin(kDesignedWidths), std::end(kDesignedWidths));
    for (size_t r = 0; r < gridLang_.size(); ++r)
        for (int c = 0; c < 4; ++c) {
            sheet.setText(static_cast<int>(r), c, wide(gridLang_[r][c]));
            // Widths only grow from the designed ones: "OK" needs 24 and leaves 100 as it is,
            // while 100 Latin characters need 710 and are held at 600.
            sheet.columnWidths[c] = std::max(sheet.columnWidths[c], std::min(kMaxWidth, textPixels(gridLang_[r][c])));
        }
    // Creates just the last folder level. The result is ignored because an existing folder also
    // returns false; a real problem shows up in writeXls.
    QDir().mkdir(langDir_);
    const std::string error = writeXls(langFile_.toStdString(), sheet);
    // After a failure tmpLang_ keeps its old row count, so the next writeBack tries again.
    if (!error.empty()) qWarning() << "language workbook" << langFile_ << "not written:" << error.c_str();
    else tmpLang_ = gridLang_;
}

void TSForm::Action1LExecute() {
    if (formMessageHooks().showMessage) formMessageHooks().showMessage(langFile_, this);
    else qWarning() << "language workbook:" << langFile_;
}

// Rethrows the exception to sort it by type. The specific handlers stand before std::exception,
// which would otherwise take whatever derives from it. The pointer must not be null, and the call
// can add a message row through translateText.
QString TSForm::failureMessage(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const orvex::dbException& e) {
        // Prefers the exception's own message, then the general text for its code, and if that is
        // empty a translatable line with the code number.
        QString message = QString::fromUtf8(e.hasMessage() ? e.what() : orvex::dbErrorText(e.getErrCode()));
        if (message.isEmpty()) message = translateText("GUARD_DB", "資料庫錯誤 %1").arg(e.getErrCode());
        return message;
    } catch (const EConvertError& e) {
        if (!e.hasText()) return QString::fromUtf8(e.what());
        // Kinds other than Date are reported as a bad number: the text "12a" gives 「12a」不是有效的數值.
        if (e.kind() == EConvertError::Kind::Date)
            return translateText("GUARD_DATE", "「%1」不是有效的日期.").arg(QString::fromUtf8(e.text()));
        return translateText("GUARD_CONVERT", "「%1」不是有效的數值.").arg(QString::fromUtf8(e.text()));
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return translateText("GUARD_UNKNOWN", "未知的錯誤.");
    }
}

// The message is built before the rollback, so it describes the first failure whatever the hook
// does.
void TSForm::handlerFailed(std::exception_ptr error) {
    const QString message = failureMessage(error);
    // Undo the half-done change before anything else can run, the message's modal loop included.
    if (RollbackHook) {
        // A rollback that throws a standard exception is logged, and the user still gets the
        // original message.
        try {
            RollbackHook();
        } catch (const std::exception& e) {
            qWarning() << "rollback after a failed handler failed:" << e.what();
        }
    }
    if (formMessageHooks().showInfo) formMessageHooks().showInfo(message, this);
    else qWarning() << className() << "handler failed:" << message;
}
