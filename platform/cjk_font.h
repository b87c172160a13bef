// The fonts that stand for the Windows Chinese font names the forms and the report templates ask for.
//
// Forms and reports name "細明體", "新細明體", "微軟正黑體", "標楷體" and their Latin names. On the screen each
// stands for the program's font: one sans family for Latin letters and digits, the CJK font for Chinese; the
// form base installs it (and makes it the application's font) before the first form shows. A printed report
// draws such a name in the CJK font alone, Latin letters included. Needs a QGuiApplication; GUI thread only.
#pragma once

#include <QString>

namespace report {

// The family every Windows Chinese font name stands for.
extern const char* const kCjkFamily;
// The family that draws Latin letters and digits on the screen.
extern const char* const kLatinFamily;

// Maps "細明體", "新細明體", "微軟正黑體" and their Latin names to the Latin family with the CJK font after
// it. Idempotent.
void installFontSubstitutes();

// Makes the program's font ("細明體", as mapped above) the application's font, keeping its size. Idempotent.
void installProgramFont();

// The family a printed report draws `family` in: the CJK font for a Windows Chinese name, else `family`.
QString printFamily(const QString& family);

}  // namespace report
