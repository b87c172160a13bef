// A report template that is no plain file (a FIFO, a link to /dev/zero, a folder, a sparse giant) is refused
// with its name and the reason, and the load never blocks or runs out of memory.
#include "report_template.h"

#include <sys/stat.h>

#include <QString>

#include "common/temp_dir.h"
#include "file_read.h"
#include "platform/support/hostile_files.h"

#include <gtest/gtest.h>

namespace {

TEST(TemplateFile, ATemplateThatIsNoPlainFileIsRefusedWithItsName) {
    testsupport::HangGuard guard(60);
    orvex::testing::TempDir dir;
    int n = 0;
    for (const auto& h : testsupport::hostileFiles(4 * fileread::kGiB)) {
        SCOPED_TRACE(h.what);
        const std::string folder = dir / ("t" + std::to_string(n++));
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        const std::string path = folder + "/report.vrt";
        ASSERT_TRUE(h.make(path));
        report::TemplateResult r = report::loadTemplate(QString::fromStdString(path));
        EXPECT_FALSE(r.ok());
        EXPECT_TRUE(r.error.contains(QString::fromStdString(path))) << r.error.toStdString();
        EXPECT_TRUE(r.error.contains(QString::fromLatin1(h.reason))) << r.error.toStdString();
    }
}

}  // namespace
