// Every named control of a form has its row in the form's language workbook, with its designed caption: each
// form is built once offscreen with a private language folder, freed (which writes the workbook) and its
// workbook read back through python3-xlrd.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileInfo>
#include <functional>
#include <map>
#include <memory>

#include "TAccCatForm.h"
#include "TAnalyseForm.h"
#include "TCheckLedgerForm.h"
#include "TGeneralLedgerForm.h"
#include "TLedgerReporttForm.h"
#include "TPrintPreviewUForm.h"
#include "TQuickForm.h"
#include "TTrialBalanceForm.h"
#include "form_testing.h"
#include "support/ledger_books.h"

namespace {

struct NamedControl {
    const char* name;
    const char* caption;  // nullptr: the form's own caption, only required to be there
};

struct FormControls {
    const char* form;
    std::function<std::unique_ptr<QWidget>(LedgerBooks&)> build;
    std::vector<NamedControl> controls;
};

LedgerSeams seamsOf(LedgerBooks& books) {
    LedgerSeams s;
    s.db = &books.db();
    s.dataFolder = QString::fromStdString(books.folder());
    return s;
}

const std::vector<FormControls>& formControls() {
    static const std::vector<FormControls> forms = {
        {"TCheckLedgerForm",
         [](LedgerBooks& b) { return std::make_unique<TCheckLedgerForm>(nullptr, seamsOf(b)); },
         {{"selectAccButton", "選擇帳戶"},
          {"queryButton", "查詢"},
          {"detailButton", "傳票"},
          {"createButton", "加入傳票"},
          {"deleteCustomer", "刪除"},
          {"upButton", "移上 F3"},
          {"downloadButton", "移下 F4"},
          {"printButton", nullptr},
          {"helpButton", nullptr},
          {"NoButton", nullptr}}},
        {"TLedgerReporttForm",
         [](LedgerBooks& b) { return std::make_unique<TLedgerReporttForm>(nullptr, seamsOf(b)); },
         {{"queryButton", "查詢"},
          {"printButton", "列印 F11"},
          {"helpButton", "說明 F1"},
          {"closeButton", "關閉 Esc"}}},
        {"TTrialBalanceForm",
         [](LedgerBooks& b) { return std::make_unique<TTrialBalanceForm>(nullptr, seamsOf(b)); },
         {{"queryButton", "查詢"},
          {"detailButton", "帳戶交易查詢"},
          {"printButton", nullptr},
          {"NoButton", nullptr},
          {"helpButton", nullptr}}},
        {"TAnalyseForm",
         [](LedgerBooks& b) { return std::make_unique<TAnalyseForm>(nullptr, b.db()); },
         {{"queryButton", "帳戶查詢"},
          {"catQueryButton", "科目查詢"},
          {"profitButton", "查詢毛利"},
          {"bsAnalyseButton", "資產負債分析"},
          {"plAnalyseButton", "損益分析"},
          {"copyButton", "複製"},
          {"printButton", nullptr},
          {"BitBtn1", nullptr},
          {"helpButton", nullptr}}},
        {"TPrintPreviewUForm",
         [](LedgerBooks&) { return std::make_unique<TPrintPreviewUForm>(nullptr); },
         {{"exportButton", "輸出"}, {"printButton", "列印"}, {"CloseBtn", "關閉 Esc"}}},
        {"TGeneralLedgerForm",
         [](LedgerBooks& b) { return std::make_unique<TGeneralLedgerForm>(nullptr, b.db()); },
         {{"insertLine", "插入新行"},
          {"removeLine", "刪除一行"},
          {"copyLine", "複製一行"},
          {"pasteLine", "貼上一行"},
          {"copyOne", "複製"},
          {"pasteOne", "貼上"}}},
        {"TAccCatForm",
         [](LedgerBooks& b) { return std::make_unique<TAccCatForm>(nullptr, b.db()); },
         {{"selectPTButton", "選擇"}, {"selectSTButton", "選擇"}, {"Memo1", nullptr}}},
        {"TQuickForm",
         [](LedgerBooks& b) { return std::make_unique<TQuickForm>(nullptr, b.db()); },
         {{"insertLine", "插入新行"}, {"removeLine", "刪除一行"}}},
    };
    return forms;
}

TEST(FormWorkbooks, EveryNamedControlHasItsRowWithItsCaption) {
    LedgerBooks books;
    LangFolderScope lang;
    for (const FormControls& f : formControls()) {
        SCOPED_TRACE(f.form);
        f.build(books).reset();
        const QString path = lang.workbook(f.form);
        ASSERT_TRUE(QFileInfo::exists(path));
        std::map<QString, QStringList> rows;
        for (const QStringList& row : xlrdRows(path))
            if (row.size() >= 4) rows[row[1]] = row;
        for (const NamedControl& c : f.controls) {
            const auto row = rows.find(QString::fromLatin1(c.name));
            ASSERT_NE(row, rows.end()) << c.name;
            EXPECT_FALSE(row->second[2].isEmpty()) << c.name;
            if (c.caption != nullptr) {
                EXPECT_EQ(row->second[2], QString::fromUtf8(c.caption)) << c.name;
                EXPECT_EQ(row->second[3], QString::fromUtf8(c.caption)) << c.name;
            }
        }
    }
}

}  // namespace
