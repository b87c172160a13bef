// The CJK font that stands for the Windows Chinese font names the forms and the report templates ask for.
//
// Forms and reports name "細明體", "新細明體", "微軟正黑體", "標楷體" and their Latin names; each maps to the
// one installed CJK font. The form base applies the mapping before the first form shows, the report painter
// before it measures or draws. Needs a QGuiApplication; GUI thread only.
#pragma once

namespace report {

// The family every Windows Chinese font name stands for.
extern const char* const kCjkFamily;

// Maps "細明體", "新細明體", "微軟正黑體" and their Latin names to the installed CJK font. Idempotent.
void installFontSubstitutes();

}  // namespace report
