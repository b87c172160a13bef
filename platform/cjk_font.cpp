/*
 * Maps Windows Chinese font names to the program's own families along two paths that share one
 * name table. On screen, Qt's substitution list resolves a name to the Latin family first and the
 * CJK one second. For print, printFamily swaps the name itself and doesn't consult that list.
 */
#include "cjk_font.h"

#include <QFont>
#include <QApplication>
#include <QGuiApplication>
#include <QString>

#include <mutex>

namespace report {

const char* const kCjkFamily = "AR PL UMing TW";
const char* const kLatinFamily = "DejaVu Sans";

namespace {

const char* const kWindowsNames[] = {"細明體", "新細明體", "微軟正黑體", "標楷體", "MingLiU", "PMingLiU",
                                     "Microsoft JhengHei", "DFKai-SB"};

}  // namespace

void installFontSubstitutes() {
    static std::once_flag once;
    std::call_once(once, [] {
        const QStringList program = {QString::fromLatin1(kLatinFamily), QString::fromLatin1(kCjkFamily)};
        for (const char* n : kWindowsNames) QFont::insertSubstitutions(QString::fromUtf8(n), program);
    });
}

void installProgramFont() {
    installFontSubstitutes();
    static std::once_flag once;
    std::call_once(once, [] {
        QFont font = QGuiApplication::font();
        // Only the family changes; size, weight and the rest come from the font copied above.
        font.setFamilies({QString::fromUtf8(kWindowsNames[0])});
        // Through QApplication, widgets made before this call (the first form itself) take the font too.
        if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) QApplication::setFont(font);
        else QGuiApplication::setFont(font);
    });
}

// An unlisted family comes back unchanged; case is ignored, so "mingliu" still matches.
QString printFamily(const QString& family) {
    for (const char* n : kWindowsNames)
        if (family.compare(QString::fromUtf8(n), Qt::CaseInsensitive) == 0) return QString::fromLatin1(kCjkFamily);
    return family;
}

}  // namespace report
