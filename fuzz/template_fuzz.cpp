// Feeds arbitrary bytes to the template reader. A load must end in a report or an error naming why; a
// report that loads must save to bytes that load to the same report and save to the same bytes again.
#include <cstddef>
#include <cstdint>

#include "report_template.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const report::TemplateResult r = report::parseTemplate(bytes);
    if (!r.ok()) {
        if (!r.report.pages.empty()) __builtin_trap();
        return 0;
    }
    const QByteArray saved = report::templateBytes(r.report);
    const report::TemplateResult back = report::parseTemplate(saved);
    if (!back.ok() || !(back.report == r.report)) __builtin_trap();
    if (report::templateBytes(back.report) != saved) __builtin_trap();
    return 0;
}
