#include "cjk_font.h"

#include <QFont>
#include <QString>

#include <mutex>

namespace report {

const char* const kCjkFamily = "AR PL UMing TW";

void installFontSubstitutes() {
    static std::once_flag once;
    std::call_once(once, [] {
        const char* const names[] = {"細明體", "新細明體", "微軟正黑體", "標楷體", "MingLiU", "PMingLiU",
                                     "Microsoft JhengHei", "DFKai-SB"};
        for (const char* n : names) QFont::insertSubstitution(QString::fromUtf8(n), QString::fromLatin1(kCjkFamily));
    });
}

}  // namespace report
