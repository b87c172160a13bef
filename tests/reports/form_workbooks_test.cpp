// Every form's language workbook, after the form has been built once, holds the form row, a row for every
// control the form's layout names with its designed caption, and a "STRING" row for every message key the
// form registers with its default text. Each form is built once offscreen with a private language folder,
// freed (which writes the workbook) and its workbook read back through python3-xlrd. The expected rows are
// one table, form by form.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileInfo>
#include <functional>
#include <map>
#include <memory>

#include "TAccCatForm.h"
#include "TAccForm.h"
#include "TAccMoveForm.h"
#include "TAccSelectForm.h"
#include "TAnalyseForm.h"
#include "TBackupForm.h"
#include "TBalanceSheetForm.h"
#include "TCheckLedgerForm.h"
#include "TGLDescriptionForm.h"
#include "TGLListPrintForm.h"
#include "TGLSampleListForm.h"
#include "TGeneralLedgerForm.h"
#include "TGeneralLedgerListForm.h"
#include "TImageForm.h"
#include "TLedgerReporttForm.h"
#include "TLoginForm.h"
#include "TMainForm.h"
#include "TOnlineImportForm.h"
#include "TPrintPreviewUForm.h"
#include "TProfitLostForm.h"
#include "TQuickForm.h"
#include "TSampleForm.h"
#include "TTrialBalanceForm.h"
#include "TYearEndForm.h"
#include "TYearEndReportForm.h"
#include "dialogs.h"
#include "form_testing.h"
#include "report_printing.h"
#include "scanner.h"
#include "support/ledger_books.h"

namespace {

// One control the form's layout names, looked up by checkWorkbook among the rows that are not
// "STRING" rows. Most entries give just a name and a caption and are compared exactly. The other
// two modes are chosen by the data: a null caption asks for any non-empty text, and leadingLines
// asks for a matching beginning. The pointers refer to string literals, so nothing here owns
// memory.
struct NamedControl {
    const char* name;
    // An empty string is not the same as nullptr here. {"headerPanel", ""} demands a row whose
    // caption is empty, while {"inventoryMenu", nullptr} demands a row whose caption is not empty.
    // Use nullptr where the row must exist with some text but the wording is not pinned down.
    const char* caption;        // nullptr: any caption that is not empty
    // The default lets a table entry stop after the caption, as in {"Label2", "至 "}. The flag has
    // no effect when caption is nullptr, because checkWorkbook tests for that case first.
    bool leadingLines = false;  // the caption's lines begin with these lines (a memo that may hold more)
};

// One message key and its default text, looked up among the "STRING" rows. The key is text, not a
// number: "9T", "15H" and "23:" stand beside "9", "15" and "23" and are separate rows. An empty
// text still demands a row for the key, and that row's text must then be empty.
struct MessageKey {
    const char* key;
    const char* text;
};

// What one workbook must hold at the least. The check runs from this table to the workbook and not
// back, so a row the workbook has beyond these goes unreported. A control or message key added to
// a form is therefore covered only once it is entered here.
struct FormRows {
    // Serves three lookups: the key into FormBuilder's map, the name of the workbook file, and the
    // name cell of the form row. It has to match in all three, letter for letter.
    const char* form;
    // Compared exactly, spaces included: " 輸入密碼" begins with a space and "傳票常用摘要 " ends with one.
    const char* caption;
    // The order is free, since each name is searched for from the top of the workbook. It only
    // decides the order in which failures are reported.
    std::vector<NamedControl> controls;
    // May be empty, as for TAccMoveForm. No message row is then looked for, and message rows the
    // workbook does hold are not reported.
    std::vector<MessageKey> keys;
};

// Form by form: its caption, its named controls with their captions, its message keys with their default
// texts.
const std::vector<FormRows>& formRows() {
    // Built on the first call and kept until the program ends, so the reference returned, and
    // references to its elements, stay valid. The texts count to the last space and punctuation
    // mark: TTrialBalanceForm has "&1 資產" where TAnalyseForm has "&1資產", and TCheckLedgerForm has
    // "期初結餘 :" beside "最後結餘:". Long texts such as Memo1 are spread over several adjacent literals,
    // which the language joins into one string; the line breaks and tabs in them come only from
    // the written \n and \t.
    static const std::vector<FormRows> forms = {
        {"TCheckLedgerForm",
         "帳戶交易查詢",
         {{"Label1", "會計帳戶 "},     {"selectAccButton", "選擇帳戶"},
          {"Label2", "日期 由 "},      {"Label3", "至 "},
          {"Label4", "備 註 "},        {"Label5", "金 額 "},
          {"Label6", "摘 要 "},        {"queryButton", "查詢"},
          {"Label7", "排序 "},         {"Label8", "期初結餘 :"},
          {"previousBalance", "0.00"}, {"Label9", "總借項 :"},
          {"totalDebit", "0.00"},      {"Label10", "總貸項 :"},
          {"totalCredit", "0.00"},     {"Label11", "最後結餘:"},
          {"totalBalance", "0.00"},    {"detailButton", "傳票"},
          {"helpButton", "說明 F1"},   {"createButton", "加入傳票"},
          {"upButton", "移上 F3"},     {"downloadButton", "移下 F4"},
          {"deleteCustomer", "刪除"},  {"printButton", "列印 F11"},
          {"NoButton", "關閉 Esc"}},
         {{"8", "請按 [選擇帳戶] 鈕選擇一個會計帳戶."},
          {"9", "找不到會計帳戶編號 '"},
          {"13", "期初結餘"},
          {"14", "----------------------------------------------------------------"},
          {"16", "最後結餘"},
          {"17", "由 "},
          {"18", "沒有資料."},
          {"19", "檔案存在, 取代它嗎?"},
          {"20", ""},
          {"DEL", "刪除傳票編號"},
          {"YEAREND", "這傳票已結帳, 不能刪除."},
          {"NOGL", "這不是總帳, 不能在此刪除."},
          {"1", "日期"},
          {"2", "傳票編號"},
          {"3", "備註"},
          {"4", "摘要"},
          {"5", "借項"},
          {"6", "貸項"},
          {"7", "結餘"}}},
        {"TLedgerReporttForm",
         "總帳列表",
         {{"Label1", "由 "},
          {"Label2", "至 "},
          {"queryButton", "查詢"},
          {"printButton", "列印 F11"},
          {"helpButton", "說明 F1"},
          {"closeButton", "關閉 Esc"}},
         {{"1", "日期"},
          {"2", "傳票編號"},
          {"3", "摘要"},
          {"4", "借項"},
          {"5", "貸項"},
          {"6", "結餘"},
          {"7", "帳戶:"},
          {"8", ""},
          {"9", ""},
          {"10", ""},
          {"11", "----------"},
          {"12", ""},
          {"13", "期初結餘:"},
          {"14", ""},
          {"15", ""},
          {"16", ""},
          {"17", ""},
          {"18", ""},
          {"19", "----------"},
          {"20", "----------"},
          {"21", "----------"},
          {"22", ""},
          {"23", ""},
          {"24", "最後結餘:"},
          {"25", ""},
          {"26", "----------"},
          {"27", "----------"},
          {"28", "----------"},
          {"29", ""},
          {"30", ""},
          {"31", "最後結餘:"},
          {"32", ""},
          {"33", "由 "}}},
        {"TTrialBalanceForm",
         "試算表",
         {{"Label1", "截至 "},
          {"queryButton", "查詢"},
          {"detailButton", "帳戶交易查詢"},
          {"printButton", "列印試算表"},
          {"helpButton", "說明 F1"},
          {"NoButton", "關閉 Esc"},
          {"TabSheet1", "&1 資產"},
          {"TabSheet2", "&2 負債"},
          {"TabSheet3", "&3 股本"},
          {"TabSheet4", "&4 收入"},
          {"TabSheet5", "&5 成本"},
          {"TabSheet6", "&6 支出"},
          {"TabSheet7", "&7 其他收入"},
          {"TabSheet8", "&8 其他支出"}},
         {{"1", "帳戶編號"},
          {"2", "帳戶名稱"},
          {"3", "借項"},
          {"4", "貸項"},
          {"5", ""},
          {"6", ""},
          {"7", ""},
          {"8", ""},
          {"9", ""},
          {"10", ""},
          {"11", "總數:"},
          {"12", "截至: "}}},
        {"TAnalyseForm",
         "圖表分析",
         {{"Label1", "分析時段由 "},
          {"Label2", "至 "},
          {"Label3", "時期:"},
          {"year", "年"},
          {"month", "月"},
          {"day", "日"},
          {"periodShow", "時段總值"},
          {"accShow", "累積總值"},
          {"queryButton", "帳戶查詢"},
          {"catQueryButton", "科目查詢"},
          {"profitButton", "查詢毛利"},
          {"bsAnalyseButton", "資產負債分析"},
          {"plAnalyseButton", "損益分析"},
          {"copyButton", "複製"},
          {"printButton", "列印 F11"},
          {"BitBtn1", "關閉 Esc"},
          {"helpButton", "說明 F1"},
          {"TabSheet1", "&1資產"},
          {"TabSheet2", "&2負債"},
          {"TabSheet3", "&3股本"},
          {"TabSheet4", "&4收入"},
          {"TabSheet5", "&5成本"},
          {"TabSheet6", "&6支出"},
          {"TabSheet7", "&7其他收入"},
          {"TabSheet8", "&8其他支出"}},
         {{"1", "帳戶編號"},
          {"2", "帳戶名稱"},
          {"3", "由"},
          {"4", "沒有資料."},
          {"5",
           "圖表已成功複製, 你可以用其他系統的 [貼上] 功能把以上圖表貼上在其他系統, 例如 MS Word 或 "
           "Excel."}}},
        {"TPrintPreviewUForm",
         "列印報表",
         {{"Label1", "印表機 "},
          {"Label2", "頁數由:"},
          {"Label3", "至"},
          {"Label4", "列印格式:"},
          {"exportButton", "輸出"},
          {"printButton", "列印"},
          {"CloseBtn", "關閉 Esc"}},
         {{"CANNOT_USE", "無法使用這功能."},
          {"FILE_EIST", "檔案存在, 取代它嗎?"},
          {"EXPORT", "資料已成功輸出到, 開啟嗎?"}}},
        {"TGeneralLedgerForm",
         "傳票",
         {{"headerPanel", ""},          {"idLabel", "傳票編號 "},
          {"remarkLabel", "備註 "},     {"TabSheet1", "&1資產"},
          {"TabSheet2", "&2負債"},      {"TabSheet3", "&3股本"},
          {"TabSheet4", "&4收入"},      {"TabSheet5", "&5成本"},
          {"TabSheet6", "&6支出"},      {"TabSheet7", "&7其他收入"},
          {"TabSheet8", "&8其他支出"},  {"imagePanel", "按下選擇圖案"},
          {"addRowButton", "擴充行數"}, {"BitBtn4", "常用摘要 F2"},
          {"totalLabel", "總計:"},      {"totalDebit", "0.00"},
          {"totalCredit", "0.00"},      {"balanceLabel", "未平金額:"},
          {"balance", "0.00"},          {"helpButton", "說明 F1"},
          {"BitBtn1", "存範本 F5"},     {"BitBtn2", "用範本 F6"},
          {"printButton", "列印 F11"},  {"YesButton", "儲存 F4"},
          {"NoButton", "關閉 Esc"},     {"memo", ""},
          {"insertLine", "插入新行"},   {"removeLine", "刪除一行"},
          {"copyLine", "複製一行"},     {"pasteLine", "貼上一行"},
          {"copyOne", "複製"},          {"pasteOne", "貼上"}},
         {{"2", "總帳編號必須是數值."},
          {"3", "總帳編號已存在."},
          {"4", "傳票日期不能在結帳之前."},
          {"5", "第"},
          {"6", "找不到第"},
          {"7", "所有行數的借貸數值不可相等於 0."},
          {"8", "[科目表設定], 傳票日期不能在今天之後."},
          {"9", "[科目表設定], 傳票日期不能在"},
          {"11", "借貸未平."},
          {"24", "---------------"},
          {"25", "---------------"},
          {"26", "輸入加入多少行數: "},
          {"28", "沒有資料. 請先輸入傳票資料."},
          {"29", "請輸入範本名稱:"},
          {"30", "範本名稱已存在, 取代嗎?"},
          {"31", "範本 '"},
          {"35", "取消現在的輸入嗎?"},
          {"36", "在第"},
          {"38", "刪除在第"},
          {"40", "請選擇那一行的摘要."},
          {"41", "請輸入金額: "},
          {"TIME_ERROR", "時間格式錯誤."},
          {"ID", "帳戶編號"},
          {"NAME", "帳戶名稱"},
          {"DESC", "摘要"},
          {"DEBIT", "借項"},
          {"CREDIT", "貸項"}}},
        {"TAccCatForm",
         "科目表設定",
         {{"TabSheet1", "&1資產"},
          {"TabSheet2", "&2負債"},
          {"TabSheet3", "&3股本"},
          {"TabSheet4", "&4收入"},
          {"TabSheet5", "&5成本"},
          {"TabSheet6", "&6支出"},
          {"TabSheet7", "&7其他收入"},
          {"TabSheet8", "&8其他支出"},
          {"addAcc", "加入帳戶"},
          {"deleteAcc", "刪除帳戶"},
          {"updateAcc", "更改帳戶"},
          {"transferButton", "轉移帳戶"},
          {"exportButton", "匯出"},
          {"importButton", "匯入"},
          {"initButton", "開始值設定"},
          {"Label1", "會計開始日期 "},
          {"Label2", "傳票編號開始 "},
          {"showTime", "顯示傳票時間"},
          {"Label3", "金額小數位 "},
          {"Label4", "列表排序方式 "},
          {"Label5", "列出數量 "},
          {"Label6", "建立傳票日期限制 (0為不適用) "},
          {"Label7", " 天前"},
          {"signature", "傳票簽署"},
          {"Label8", "傳票紙張高度 "},
          {"taxBox", "稅項會計帳設定"},
          {"pTaxLabel", "進貨 "},
          {"sTaxLabel", "銷貨 "},
          {"selectPTButton", "選擇"},
          {"selectSTButton", "選擇"},
          {"Memo1",
           "1000 資產\n\t1100 固定資產\n\t\t1110 辦公設備\n\t\t\t1111 辦公室設備成本\n\t\t\t1112 "
           "辦公室設備折舊\n\t1200 流動資產\n\t\t1210 現金\n\t\t1220 銀行\n\t\t\t1221 銀行儲蓄\n\t\t\t1222 "
           "銀行支票\n\t\t1230 應收帳款\n\t\t1240 存貨\n2000 負債\n\t2100 長期負債\n\t\t2110 "
           "長期借款\n\t2200 流動負債\n\t\t2210 股東往來\n\t\t2220 短期借款\n\t\t2230 應付款項\n3000 "
           "股本\n\t3100 累積盈餘\n\t3200 股東權益\n\t\t3210 投資金額\n\t\t3220 提取金額\n4000 收入\n\t4100 "
           "銷售收入\n\t4200 服務收入\n\t4300 其他收入\n5000 成本\n\t5100 貨品成本\n\t5200 銷售成本\n\t5300 "
           "其他成本\n6000 支出\n\t6100 租金\n\t6200 佣金及費用\n\t6300 廣告\n\t6400 聘用支出\n\t\t6410 "
           "工資薪金\n\t\t6420 強積金\n\t\t6430 員工醫療\n\t6500 交通、膳食及娛樂\n\t6600 雜費\n\t\t6610 "
           "電費\n\t\t6620 水費\n\t6700 管理費\n\t6800 折舊\n7000 其他收入\n\t7100 利息收入\n\t7200 "
           "其他收入\n8000 其他支出\n\t8100 利息支出\n\t8200 其他支出"},
          {"printButton", "列印 F11"},
          {"helpButton", "說明 F1"},
          {"closeButton", "關閉 Esc"}},
         {{"1", "請先選擇母帳戶."},
          {"2", "帳戶"},
          {"3", "還有供應商使用這帳戶, 不能在此加入子帳戶."},
          {"4", "還有客戶使用這帳戶, 不能在此加入子帳戶."},
          {"5", "帳戶編號'"},
          {"6", "找不到帳戶編號:"},
          {"7", "請先選擇帳戶."},
          {"8", "請先刪除'"},
          {"9", "刪除帳戶'"},
          {"10", "不能刪除主帳戶."},
          {"11", "主帳戶最少要有一個子帳戶."},
          {"12", "還有傳票 (編號:"},
          {"13", "還有傳票範本'"},
          {"14", "還有結帳使用這帳戶, 不能刪除."},
          {"15", "還有供應商使用這帳戶, 不能刪除."},
          {"16", "還有客戶使用這帳戶, 不能刪除."},
          {"17", "還有貨品使用這帳戶, 不能刪除."},
          {"18", "不能更改主帳戶."},
          {"19", "帳戶編號 '"},
          {"20", "不可以轉移有子帳戶的帳戶."},
          {"21", "沒有可轉移的帳戶."},
          {"22", "沒有可轉移的傳票."},
          {"23", "己成功轉移"},
          {"24", "開始值"},
          {"25", "0"},
          {"26", ""},
          {"27", ""},
          {"28", "0"},
          {"29", "第一層        第二層        第三層      第四層"},
          {"30", "傳票編號'"},
          {"31", "已有傳票, 無法匯入"}}},
        {"TQuickForm",
         "快速加入表",
         {{"headerPanel", ""},          {"Panel3", ""},
          {"accountLabel", "帳戶 "},    {"searchCustomerButton", "選擇"},
          {"remarkLabel", "備註 "},     {"openLabel", "期初結餘:"},
          {"closeLabel", "最終結餘:"},  {"openBalance", "0.00"},
          {"closeBalance", "0.00"},     {"TabSheet1", "&1資產"},
          {"TabSheet2", "&2負債"},      {"TabSheet3", "&3股本"},
          {"TabSheet4", "&4收入"},      {"TabSheet5", "&5成本"},
          {"TabSheet6", "&6支出"},      {"TabSheet7", "&7其他收入"},
          {"TabSheet8", "&8其他支出"},  {"helpButton", "說明 F1"},
          {"addRowButton", "擴充行數"}, {"exportButton", "匯出"},
          {"ImportButton", "匯入"},     {"printButton", "列印 F11"},
          {"YesButton", "儲存 F4"},     {"NoButton", "關閉 Esc"},
          {"insertLine", "插入新行"},   {"removeLine", "刪除一行"}},
         {{"1", "帳戶編號"},
          {"2", "帳戶名稱"},
          {"3", "日期"},
          {"4", "摘要"},
          {"5", "支出"},
          {"6", "存入"},
          {"7", "結餘"},
          {"8", "帳戶編號"},
          {"9", "帳戶名稱"},
          {"10", "請選擇帳戶."},
          {"11", ""},
          {"12", "傳票編號已存在."},
          {"13", "傳票日期不能在年結之前."},
          {"14", "第"},
          {"15", "找不到第"},
          {"16", "是否關閉?"},
          {"17", ""},
          {"18", ""},
          {"19", ""},
          {"20", ""},
          {"21", ""},
          {"22", ""},
          {"23", "帳戶: "},
          {"24", "備註: "},
          {"25", "期初結餘: "},
          {"26", "輸入加入多少行數: "},
          {"27", "沒有資料."},
          {"28", "檔案存在, 取代它嗎?"},
          {"29", "在第"},
          {"30", "刪除在第"}}},
        {"TAccForm",
         "帳戶設定",
         {{"Label1", "帳戶總類 "},
          {"Label2", "母帳戶 "},
          {"Label3", "帳戶編號 "},
          {"Label4", "帳戶代碼 "},
          {"Label5", "帳戶名稱 "},
          {"YesButton", "儲存 F10"},
          {"NoButton", "取消 Esc"}},
         {{"1", "帳戶編號的長度必須是四."},
          {"2", "帳戶編號必須是數值."},
          {"3", "帳戶編號第一個數字必須是 '"},
          {"4", "請輸入帳戶名稱."}}},
        {"TAccMoveForm",
         "帳戶移轉",
         {{"Label3", "這功能會把一個帳戶的傳票移轉到另一個帳戶, 請選擇轉移的帳戶, 然後按 [轉移] 鈕:"},
          {"Label1", "由帳戶 "},
          {"Label2", "轉移到帳戶 "},
          {"Label4", "傳票總數 "},
          {"yearEndPanel", ""},
          {"Label5", "上次結算日期 "},
          {"Label6", "註: 不只可以轉移結算前的傳票. 如果你想轉移結算前的傳票, 可以先取消上次結算."},
          {"YesButton", "轉移 F10"},
          {"NoButton", "取消 Esc"}},
         {}},
        {"TAccSelectForm",
         "帳戶選擇表格",
         {{"sTitleBar1", "帳戶選擇表格"},
          {"TabSheet1", "&1資產"},
          {"TabSheet2", "&2負債"},
          {"TabSheet3", "&3股本"},
          {"TabSheet4", "&4收入"},
          {"TabSheet5", "&5成本"},
          {"TabSheet6", "&6支出"},
          {"TabSheet7", "&7其他收入"},
          {"TabSheet8", "&8其他支出"},
          {"searchLabel", "帳戶編號或名稱 "},
          {"YesButton", "選擇 F9"},
          {"NoButton", "取消 Esc"}},
         {{"1", "帳戶編號"}, {"2", "帳戶名稱"}, {"3", "沒有帳戶符合 "}}},
        {"TGLDescriptionForm",
         "傳票常用摘要 ",
         {{"insertDescription", "加入摘要"},
          {"updateDescription", "更改摘要"},
          {"deleteDescription", "刪除摘要"},
          {"moveUp", "移上摘要"},
          {"moveDown", "移下摘要"},
          {"sLabel1", "按 CTRL+A 全選"},
          {"YesButton", "選擇"},
          {"NoButton", "關閉 Esc"}},
         {{"1", "ID"}, {"2", "摘要"}, {"3", "刪除"}, {"4", "刪除摘要 '"}, {"5", "請輸入摘要:"}}},
        {"TGLListPrintForm",
         "總帳列表列印闊度設定",
         {{"title", "請設定列印表格的闊度, 用滑鼠拖拉列表標題來更改."},
          {"helpButton", "說明 F1"},
          {"printButton", "列印 F11"},
          {"closeButton", "關閉 Esc"}},
         {}},
        {"TGLSampleListForm",
         "範本",
         {{"sLabel1", "名稱尋找"},
          {"deleteCustomer", "刪除範本"},
          {"updateButton", "更改名稱"},
          {"YesButton", "選擇"},
          {"NoButton", "關閉 Esc"},
          {"sLabel2", "註: 範本根據名稱排序, 如果想更改顯示位置, 可在名稱前加數字."}},
         {{"1", "ID"},
          {"2", "名稱"},
          {"3", "備註"},
          {"4", "數目"},
          {"5", "金額"},
          {"6", "刪除範本 '"},
          {"7", "請輸入範本名稱:"}}},
        {"TGeneralLedgerListForm",
         "傳票列表",
         {{"fromLabel", "日期由 "},
          {"toLabel", "至 "},
          {"idLabel", "編號 "},
          {"remarkLabel", "備註 "},
          {"sortLabel", "排序 "},
          {"orderLabel", "排序方式 "},
          {"countLabel", "列出數量 "},
          {"queryButton", "查詢"},
          {"listAmount", "數量: 0"},
          {"helpButton", "說明 F1"},
          {"insertButton", "建立 F2"},
          {"deleteButton", "刪除 F3"},
          {"updateButton", "更改 F4"},
          {"ImportButton", "匯入"},
          {"onlineImportButton", "線上匯入"},
          {"printButton", "列印 F11"},
          {"printSetupButton", "列印設定"},
          {"closeButton", "關閉 Esc"}},
         {{"2", "這傳票已結帳, 不能刪除."},
          {"3", "這不是總帳, 不能在此刪除."},
          {"4", "刪除傳票編號"},
          {"5", "刪除以下數量的傳票 "},
          {"6", "列印傳票數量 "},
          {"7", "傳票編號已結帳, 不能刪除: "},
          {"8", "列印現在是倒序, 要改為順序嗎?"},
          {"9", "由"},
          {"9T", "至"},
          {"10", "數量: "},
          {"11", "傳票編號:"},
          {"12", "傳票日期:"},
          {"13", "傳票編號不是總帳, 不能在此刪除: "},
          {"14", "請選擇列印方式."},
          {"15", "直印"},
          {"15H", "橫印"},
          {"16", "帳戶編號"},
          {"17", "帳戶名稱"},
          {"18", "摘要"},
          {"19", "借項"},
          {"21", "貸項"},
          {"20", "合計:"},
          {"22", "日期"},
          {"23", "備註"},
          {"23:", "備註: "},
          {"24", "帳戶編號"},
          {"25", "帳戶名稱"},
          {"26", "傳票編號"},
          {"30", "傳票編號:"},
          {"31", "傳票日期:"},
          {"32", "----------------------------------------------------"},
          {"38", "----------------------------------------------------"},
          {"41", "合計:"},
          {"50", "匯入到以下行數出問題, 那行後的資料無法匯入, 請修改後重新匯入: "},
          {"51", "成功匯入傳票數量 "},
          {"52", "無法連線"},
          {"55", "匯入到以下發票編號停止了: "},
          {"56", "無法連線, 匯入到以下發票編號停止了: "},
          {"DAY", "日期"},
          {"LEDGERID", "傳票編號"},
          {"REMARK", "備註"},
          {"AMOUNT", "金額"},
          {"ID", "ID"}}},
        {"TImageForm",
         "咭片圖案",
         {{"scanButton", "掃描文件"},
          {"imageButton", "選擇"},
          {"deleteImageButton", "刪除圖案"},
          {"saveButton", "另外儲存"},
          {"selectScanerButton", "選擇掃瞄機"},
          {"cPrint", "列印"},
          {"cCancel", "退出 Esc"}},
         {{"1", "咭片已儲存在"},
          {"2", "咭片已儲存在"},
          {"3", "找不到TWAIN_32.DLL檔案."},
          {"4", "刪除現在圖案?"}}},
        {"TSampleForm",
         "建立示範資料庫",
         {{"Label1", "現有傳票數量 "},
          {"Label2", "加入多少傳票數量 "},
          {"Label3", "日期 由 "},
          {"Label4", "至 "},
          {"helpButton", "說明 F1"},
          {"YesButton", "加入 F10"},
          {"NoButton", "關閉 Esc"}},
         {{"1", "傳票日期不能在結帳之前."},
          {"2", "日期錯誤."},
          {"3", "已成功加入"},
          {"4", "示範傳票 "},
          {"5", "示範借項 "},
          {"6", "示範貸項 "}}},
        {"TBalanceSheetForm",
         "資產負債表",
         {{"Label1", "截 至 "},
          {"queryButton", "查詢"},
          {"Label3", "請選擇截至日期, 然後按 [查詢] 鈕"},
          {"analyseButton", "資產負債分析"},
          {"yearButton", "資產負債年表"},
          {"monthButton", "資產負債月表"},
          {"dayButton", "資產負債日表"},
          {"printButton", "列印 F11"},
          {"BitBtn1", "關閉 Esc"},
          {"helpButton", "說明 F1"}},
         {{"1", ""},         {"2", ""},        {"3", ""},
          {"4", ""},         {"5", ""},        {"6", ""},
          {"7", ""},         {"8", ""},        {"9", ""},
          {"10", ""},        {"11", ""},       {"12", ""},
          {"13", ""},        {"14", ""},       {"15", ""},
          {"16", ""},        {"17", ""},       {"18", ""},
          {"19", "淨資產"},  {"20", ""},       {"21", ""},
          {"22", ""},        {"23", ""},       {"24", ""},
          {"25", ""},        {"26", ""},       {"27", ""},
          {"28", ""},        {"29", "損益"},   {"30", ""},
          {"31", ""},        {"32", ""},       {"33", ""},
          {"34", ""},        {"35", ""},       {"36", ""},
          {"37", "     "},   {"38", ""},       {"39", ""},
          {"40", ""},        {"41", ""},       {"42", ""},
          {"43", ""},        {"44", ""},       {"45", ""},
          {"46", ""},        {"47", ""},       {"48", ""},
          {"49", ""},        {"50", "請輸入"}, {"51", "請輸入最後日期: "},
          {"52", ""},        {"53", ""},       {"54", "差額"},
          {"55", "改變(%)"}, {"56", "NA"},     {"57", ""},
          {"58", ""}}},
        {"TProfitLostForm",
         "損益表",
         {{"Label1", "由 "},
          {"Label2", "至 "},
          {"queryButton", "查詢"},
          {"Label3", "請選擇日期範圍, 然後按 [查詢] 鈕列出損益表"},
          {"analyseButton", "損益分析"},
          {"yearButton", "損益年表"},
          {"monthButton", "損益月表"},
          {"dayButton", "損益日表"},
          {"printButton", "列印 F11"},
          {"helpButton", "說明 F1"},
          {"closeButton", "關閉 Esc"}},
         {{"19", "毛利"},
          {"35", "營業利益 (損失)"},
          {"60", "淨損益"},
          {"63", "淨損益"},
          {"67", "     "},
          {"80", "請輸入"},
          {"81", "請輸入最後日期: "},
          {"84", "差額"},
          {"85", "改變(%)"},
          {"86", "NA"}}},
        {"TYearEndForm",
         "結帳",
         {{"Label1", "結帳日期 "},
          {"Label2", "未結帳前淨損益 "},
          {"Label3", "結帳後把淨損益加入股本 "},
          {"Label4", " 帳戶內"},
          {"helpButton", "說明 F1"},
          {"BitBtn1", "已往年結 F9"},
          {"cancelYearEndButton", "取消上次結帳"},
          {"YesButton", "結帳 F4"},
          {"NoButton", "關閉 Esc"}},
         {{"1", "是否決定把 '"},
          {"2", "結帳日期必須在上次結帳之後."},
          {"3", "結帳完成. '"},
          {"4", "沒有以往結帳資料."},
          {"5", "要取消 '"}}},
        {"TYearEndReportForm",
         "結帳報表",
         {{"printButton", "列印"}, {"BitBtn1", "關閉"}},
         {{"1", ""}, {"2", ""}, {"3", ""}, {"4", "損益"}, {"5", "0"}}},
        {"TLoginForm",
         " 輸入密碼",
         {{"label", "請輸入密碼  "},
          {"savePassword", "儲存密碼 "},
          {"login", "登入"},
          {"sBitBtn1", "離開 Esc"}},
         {}},
        {"TPasswordForm",
         " 更改密碼",
         {{"sStickyLabel1", "更改密碼"},
          {"oldLabel", "舊密碼  "},
          {"sStickyLabel3", "新密碼  "},
          {"sStickyLabel4", "確認新密碼  "},
          {"okButton", "確定"},
          {"NoButton", "取消 Esc"}},
         {}},
        {"TYesNoForm",
         "信息",
         {{"msg", ""}, {"YesButton", "是 F4 (&Y)"}, {"NoButton", "否 Esc (&N)"}, {"Memo1", "確定"}},
         {}},
        {"TWarningForm",
         "警告信息",
         {{"sPanel1", ""},
          {"msg", ""},
          {"YesButton", "是, 確定 F4"},
          {"NoButton", "不是, 取消 Esc"},
          {"sLabel1", "關閉 Esc"}},
         {}},
        {"TInputForm",
         "輸入字串",
         {{"msg", "請輸入"}, {"YesButton", "確定 Enter"}, {"NoButton", "取消 Esc"}},
         {}},
        {"TFolderSelectForm",
         "資料",
         {{"folder", ""},
          {"Label39", "磁碟:"},
          {"Label10", "資料夾:"},
          {"Label2", "選擇:"},
          {"actionPanel", ""},
          {"XiButton2", "確定 F4"},
          {"XiButton1", "取消 Esc"}},
         {}},
        {"TOnlineImportForm",
         "線上匯入設定",
         {{"Label8", "本功能配合收銀系統使用, 把收銀系統的銷售記錄匯入到帳目中."},
          {"Label1", "區域名稱 (Domain Name) "},
          {"Label2", "IP 網址 "},
          {"Label3", "Port 值 "},
          {"Label4", "登入編號 "},
          {"Label5", "登入密碼 "},
          {"Label6", "資產帳戶 "},
          {"Label7", "收入帳戶 "},
          {"YesButton", "開始匯入 F4"},
          {"NoButton", "關閉 Esc"},
          {"helpButton", "說明 F1"}},
         {}},
        {"TBackupForm",
         " 系統備份",
         {{"backup", " 手動備份"},
          {"restore", "  執行修復 (覆蓋現有資料庫)"},
          {"helpButton", "說明 F1"},
          {"NoButton", "關閉 Esc"},
          {"sGroupBox1", "自動備份"},
          {"everytime", "每次離開"},
          {"everyday", "每日"},
          {"everyhour", "每隔"},
          {"Label1", "     小時備份一次"},
          {"Label2", "每份保留  "},
          {"Label3", "      個備份副本"},
          {"backupPath", "備份位置一"},
          {"pathButton", "..."},
          {"backupPath2", "備份位置二"},
          {"path2Button", "..."},
          {"sGroupBox2", "注意"},
          {"Label4", " 選取「備份位置一和二」，備份副本將分別儲存各自指定位置。"},
          {"Label5", "如一和二皆不選，自動備份就會儲存於與資料庫同一檔案夾內。"},
          {"autoBackupPanel", "          資料庫備份中，請稍後.... "}},
         {{"EXIT", "已存在, 取代它嗎?"},
          {"OK", "備份完成."},
          {"FAIL", "備份失敗."},
          {"NOT_EXIST", "檔案不存在."},
          {"REPLACE", "修復會取代現有的資料庫, 確定嗎?"},
          {"OK_REPAIR", "修復完成. 請重新執行程式."},
          {"FAIL_REPAIR", "修復失敗. 請重新執行程式."},
          {"DISK", "請輸入磁碟片#"},
          {"CANCEL", "取消"},
          {"SURE", "確定"},
          {"FOLDER", "資料夾不存在."},
          {"PATH2", "兩個備份位置不能相同."},
          {"KEEP128", "保留數目必須小過128."},
          {"HOUR128", "每小時必須小過128."},
          {"EVERY_HOUR", "如選擇每小時, 必須選擇每次離開"},
          {"HOUR_RANGE", "每小時必須輸入1-127."}}},
        {"TMainForm",
         "會計系統 (總帳版)",
         {{"sTitleBar1", "會計系統 (總帳版)"},
          {"systemMenu", "系統 (&S)"},
          {"backupMenuItem", "資料庫備份 (&B)"},
          {"passwordMenuItem", "登入密碼設定 (&P)"},
          {"exitMenuItem", "離開 (&X)"},
          {"ledgerMenu", "總帳 (&L)"},
          {"accCatMenuItem", "科目表設定 (&S)"},
          {"addGLMenuItem", "建立傳票 (&B)"},
          {"glMenuItem", "傳票列表 (&Q)"},
          {"detailReport", "帳戶交易查詢 (&T)"},
          {"generalLedgerReport", "總帳列表 (&G)"},
          {"yearEndMenuItem", "結算 (&Y)"},
          {"reportMenu", "報表 (&V)"},
          {"trialBalanceMenuItem", "試算表 (&T)"},
          {"bsMenuItem", "資產負債表 (&B)"},
          {"plMenuItem", "損益表 (&P)"},
          {"analyseMenuItem", "圖表分析 (&A)"},
          {"helpMenu", "說明 (&H)"},
          {"helpMenuItem", "說明 (&H)"},
          {"N2", "遙控支援"},
          {"about", "關於 (&A)"},
          {"companyName", "示範有限公司"},
          {"accCatButton", "科目表設定 F2"},
          {"addGLButton", "建立傳票 F3"},
          {"glButton", "傳票列表 F4"},
          {"trialBalanceButton", "試算表 F5"},
          {"bsButton", "資產負債表 F6"},
          {"plButton", "損益表 F7"},
          {"yearEndButton", "結帳 F8"},
          {"analyseButton", "圖表分析 F9"},
          {"backupButton", "資料庫維護 F10"},
          {"helpButton", "說明 F1"},
          {"quickButton", "快速加入 F11"},
          {"exitButton", "離開 F12"},
          {"hotkeyPanel", ""},
          {"hotkeyCenterPanel", ""},
          {"inventoryMenu", nullptr},
          {"receiableMenu", nullptr},
          {"payableMenu", nullptr},
          {"lang",
           "會計系統 "
           "(總帳版)\n資料庫開啟錯誤.\n資料庫不能同時開啟.\n密碼錯誤\nTEST\n關閉系統?\n登入密碼已成功更改."
           "\n刪除所有傳票?\n請輸入指令密碼:\n指令密碼錯誤.",
           true}},
         {{"0", "會計系統 (總帳版)"},
          {"1", "資料庫開啟錯誤."},
          {"2", "資料庫不能同時開啟."},
          {"3", "密碼錯誤"},
          {"4", "TEST"},
          {"5", "關閉系統?"},
          {"7", "登入密碼已成功更改."},
          {"8", "刪除所有傳票?"},
          {"9", "請輸入指令密碼:"},
          {"10", "指令密碼錯誤."}}},
    };
    return forms;
}

// Bundles the database and folder of one LedgerBooks for the three forms built from LedgerSeams:
// TCheckLedgerForm, TLedgerReporttForm and TTrialBalanceForm. The other members of the struct keep
// their defaults.
LedgerSeams seamsOf(LedgerBooks& books) {
    LedgerSeams s;
    // A borrowed pointer into books, so books has to outlive whatever goes on using these seams.
    // FormBuilder meets this by keeping its books as a member, and checkWorkbook by freeing each
    // form before it returns.
    s.db = &books.db();
    // Comes from the same books as the database, so a form is not given a folder that belongs to
    // other data.
    s.dataFolder = QString::fromStdString(books.folder());
    return s;
}

// Builds each form as its opener does, short of showing it.
class FormBuilder {
  public:
    // Keeps a reference and no copy, so the language folder must outlive the builder. The test
    // declares lang first and builder second, and locals are destroyed in the reverse order.
    explicit FormBuilder(const LangFolderScope& lang) : lang_(lang) {}

    // Looks the name up and runs its maker, so each call gives a new form that the caller owns and
    // must free. A name without a maker gives nullptr, which checkWorkbook reports as "no way to
    // build". A new form in the table therefore needs an entry in builders() under the same
    // spelling.
    std::unique_ptr<TSForm> build(const QString& form) {
        const auto found = builders().find(form);
        // Calling builders() again is cheap and sound: the first call filled the member map and
        // later calls return that same map, so found and end() belong to one container, as
        // comparing them requires.
        if (found == builders().end()) return nullptr;
        // The stored function runs only here. Filling the map constructs no form, so one form at a
        // time is alive as long as the caller frees each before asking for the next.
        return found->second();
    }

  private:
    using Build = std::function<std::unique_ptr<TSForm>()>;
    // Fills the map on first use and returns it unchanged afterwards. The functions in it refer to
    // this builder's own members, through b or through this, so the map is only good while this
    // very object exists; a copied or moved builder would carry functions that still point at the
    // old one.
    const std::map<QString, Build>& builders() {
        // An empty map is the sign that it has not been filled yet. Assigning it anew on each call
        // would destroy the entries to which an iterator from an earlier call, such as found in
        // build, still points.
        if (!builders_.empty()) return builders_;
        // Has to stay a reference. The lambdas capture by reference and run after this method has
        // returned; through a reference they reach books_ itself, which lives on, whereas a local
        // object or pointer captured the same way would be gone by then.
        LedgerBooks& b = books_;
        // The keys are the same names as in formRows(). A map holds one entry for a key, so a name
        // listed twice would silently lose one of its makers.
        builders_ = {
            {"TCheckLedgerForm", [&] { return std::make_unique<TCheckLedgerForm>(nullptr, seamsOf(b)); }},
            {"TLedgerReporttForm", [&] { return std::make_unique<TLedgerReporttForm>(nullptr, seamsOf(b)); }},
            {"TTrialBalanceForm", [&] { return std::make_unique<TTrialBalanceForm>(nullptr, seamsOf(b)); }},
            {"TAnalyseForm", [&] { return std::make_unique<TAnalyseForm>(nullptr, b.db()); }},
            {"TPrintPreviewUForm", [&] { return std::make_unique<TPrintPreviewUForm>(nullptr); }},
            {"TGeneralLedgerForm", [&] { return std::make_unique<TGeneralLedgerForm>(nullptr, b.db()); }},
            {"TAccCatForm", [&] { return std::make_unique<TAccCatForm>(nullptr, b.db()); }},
            {"TQuickForm", [&] { return std::make_unique<TQuickForm>(nullptr, b.db()); }},
            {"TAccForm", [&] { return std::make_unique<TAccForm>(nullptr); }},
            {"TAccMoveForm", [&] { return std::make_unique<TAccMoveForm>(nullptr); }},
            {"TAccSelectForm", [&] { return std::make_unique<TAccSelectForm>(nullptr); }},
            {"TGLDescriptionForm", [&] { return std::make_unique<TGLDescriptionForm>(nullptr, b.db()); }},
            {"TGLListPrintForm", [&] { return std::make_unique<TGLListPrintForm>(nullptr); }},
            {"TGLSampleListForm", [&] { return std::make_unique<TGLSampleListForm>(nullptr, b.db()); }},
            {"TGeneralLedgerListForm",
             [&] { return std::make_unique<TGeneralLedgerListForm>(nullptr, b.db()); }},
            {"TImageForm",
             [&] { return std::make_unique<TImageForm>(nullptr, b.db(), scanner_, printers_); }},
            {"TSampleForm", [&] { return std::make_unique<TSampleForm>(nullptr, b.db()); }},
            {"TBalanceSheetForm", [&] { return std::make_unique<TBalanceSheetForm>(nullptr, b.db()); }},
            {"TProfitLostForm", [&] { return std::make_unique<TProfitLostForm>(nullptr, b.db()); }},
            {"TYearEndForm", [&] { return std::make_unique<TYearEndForm>(nullptr, b.db()); }},
            {"TYearEndReportForm", [&] { return std::make_unique<TYearEndReportForm>(nullptr); }},
            {"TLoginForm", [&] { return std::make_unique<TLoginForm>(nullptr); }},
            {"TPasswordForm", [&] { return std::make_unique<TPasswordForm>(nullptr); }},
            {"TYesNoForm", [&] { return std::make_unique<TYesNoForm>(nullptr); }},
            {"TWarningForm", [&] { return std::make_unique<TWarningForm>(nullptr); }},
            {"TInputForm", [&] { return std::make_unique<TInputForm>(nullptr); }},
            {"TFolderSelectForm", [&] { return std::make_unique<TFolderSelectForm>(nullptr); }},
            {"TOnlineImportForm", [&] { return std::make_unique<TOnlineImportForm>(nullptr, b.db()); }},
            {"TBackupForm",
             [&] {
                 // This form takes the database and the folder as separate arguments and not as a
                 // LedgerSeams. Both are drawn from the same books_, so the two still belong
                 // together.
                 return std::make_unique<TBackupForm>(nullptr, b.db(), QString::fromStdString(b.folder()),
                                                      "books");
             }},
            {"TMainForm",
             [&] {
                 // The main form has a seams struct of its own, nested in TMainForm and unrelated
                 // to the LedgerSeams that seamsOf fills.
                 TMainForm::Seams s;
                 s.db = &b.db();
                 // Points at the root of the test's language folder, so the main form's working
                 // folder lies inside the folder the test set up and not wherever the test happens
                 // to be started.
                 s.workingFolder = lang_.root();
                 // Kept under the same root for the same reason: the settings path given to the
                 // form is the test's own, apart from any settings of the user running the test.
                 s.settingsPath = lang_.root() + "/settings.ini";
                 return std::make_unique<TMainForm>(nullptr, s);
             }},
        };
        return builders_;
    }

    // Read when a form is made, not when the map is filled: only the TMainForm entry uses it, for
    // its two paths. Being a reference, it puts the duty of keeping the folder alive on whoever
    // creates the builder.
    const LangFolderScope& lang_;
    // One set of books serves every form that needs a database, opened when the builder is
    // created. Nothing resets it between forms, so whatever a form's constructor or destructor
    // changes in it is what the next form finds; the expected rows must not depend on a fresh
    // database for each form.
    LedgerBooks books_;
    // Used by the TImageForm entry alone. It is a member and not a local of that lambda so that it
    // still exists while the returned form is in use.
    ScriptedScanner scanner_;
    // Passed to TImageForm beside scanner_ and held as a member for the same reason of lifetime.
    report::PdfFilePrinters printers_;
    // Declared last and so destroyed first, before the books, scanner and printers its functions
    // refer to. It starts empty, which builders() takes as the signal to fill it.
    std::map<QString, Build> builders_;
};

// The first row of the workbook with the name, among the message rows or among the others.
const QStringList* findRow(const std::vector<QStringList>& rows, const QString& name, bool message) {
    // The size test comes first because it guards the cells read here and also lets callers read
    // cells 2 and 3 unchecked. The last comparison sorts the two kinds of row: for a row
    // {"STRING", "ID", ...} the inner test is true, so it matches with message true and is passed
    // over with message false, and for a "Form" row it is the other way round. A control and a
    // message key may thus share a name without being confused. Of several matching rows the first
    // one counts.
    for (const QStringList& row : rows)
        if (row.size() >= 4 && row[1] == name && (row[0] == QLatin1String("STRING")) == message) return &row;
    // Also the answer when the name is there but its row has fewer than four cells. A pointer
    // returned above refers into rows, so it is valid only while the caller keeps that vector
    // unchanged.
    return nullptr;
}

// Builds the form once, frees it and checks the rows of the workbook it wrote.
void checkWorkbook(const FormRows& f, FormBuilder& builder, const LangFolderScope& lang) {
    // Form, control and key names are plain ASCII, for which fromLatin1 is enough. The captions
    // and message texts are Chinese and go through fromUtf8 below; decoding them as Latin-1 would
    // garble them and fail the comparisons.
    std::unique_ptr<TSForm> form = builder.build(QString::fromLatin1(f.form));
    // A failed ASSERT returns from this function, not from the test, so the loop goes on with the
    // next form. It is also why the function returns void, which gtest's ASSERT macros require.
    ASSERT_NE(form, nullptr) << "no way to build " << f.form;
    // Must come before the workbook is looked for, since freeing the form is what writes it. Left
    // to the end of the scope, the unique_ptr would free the form only after the checks had run.
    form.reset();
    const QString path = lang.workbook(f.form);
    // Tells a workbook that was not written apart from one with wrong rows, and stops before the
    // reader is given a path that does not exist.
    ASSERT_TRUE(QFileInfo::exists(path));
    // Has to live to the end of the function, because the row pointers below point into it. Cell 0
    // is the kind of row, cell 1 the name, cell 2 the designed or default text, and cell 3, column
    // D, the text a translator may change.
    const std::vector<QStringList> rows = xlrdRows(path);

    const QStringList* formRow = findRow(rows, QString::fromLatin1(f.form), false);
    // Fatal, unlike the checks for single controls, because the next two lines dereference the
    // pointer.
    ASSERT_NE(formRow, nullptr);
    // The lookup accepts any kind but "STRING", so this pins the kind down: a control that
    // happened to bear the form's name would be found but would fail here.
    EXPECT_EQ((*formRow)[0], QStringLiteral("Form"));
    // Only the designed caption of the form row is compared; its column D is not looked at here,
    // whereas the rows of controls and message keys have both columns checked.
    EXPECT_EQ((*formRow)[2], QString::fromUtf8(f.caption));

    for (const NamedControl& c : f.controls) {
        const QStringList* row = findRow(rows, QString::fromLatin1(c.name), false);
        // Adds a failure and carries on, so that one run names every missing control of the form
        // and not just the first. The continue is needed because the lines below dereference row.
        if (row == nullptr) {
            ADD_FAILURE() << "no row for " << c.name;
            continue;
        }
        const QString designed = (*row)[2];
        // In a workbook that has just been written nobody has translated anything, so column D
        // must repeat the designed caption. It is compared with the cell beside it and not with
        // the table, which makes it work for the null and leading-lines entries too.
        EXPECT_EQ((*row)[3], designed) << c.name;
        // Must be tested before the caption is converted: fromUtf8 turns a null pointer into an
        // empty string, and the exact comparison would then demand an empty caption, the opposite
        // of what nullptr stands for.
        if (c.caption == nullptr) {
            EXPECT_FALSE(designed.isEmpty()) << c.name;
        } else if (c.leadingLines) {
            // The "lang" memo of TMainForm is the one entry that comes this way, with ten expected
            // lines.
            const QStringList expected = QString::fromUtf8(c.caption).split('\n');
            // Whole lines are compared, not a text prefix. With ten expected lines, a memo of
            // twelve passes if its first ten are equal; a memo of nine fails, since mid then
            // returns nine and the lists differ in length; and a tenth line with extra words at
            // its end fails as well.
            EXPECT_EQ(designed.split('\n').mid(0, expected.size()), expected) << c.name;
        } else {
            EXPECT_EQ(designed, QString::fromUtf8(c.caption)) << c.name;
        }
    }
    for (const MessageKey& k : f.keys) {
        // Passing true restricts the search to "STRING" rows, so a key such as "year" or "1"
        // cannot be satisfied by a control of that name.
        const QStringList* row = findRow(rows, QString::fromLatin1(k.key), true);
        // The same pattern as for the controls: each missing key is reported and skipped. A key
        // whose default text is empty fails here too when its row is absent, so an empty text in
        // the table is still a real check.
        if (row == nullptr) {
            ADD_FAILURE() << "no row for key " << k.key;
            continue;
        }
        // Column C holds the default text and the next line checks that column D starts out the
        // same. Both are compared with the table, so a failure in one does not hide the state of
        // the other. The two messages read alike; the source line gtest prints tells them apart.
        EXPECT_EQ((*row)[2], QString::fromUtf8(k.text)) << "key " << k.key;
        EXPECT_EQ((*row)[3], QString::fromUtf8(k.text)) << "key " << k.key;
    }
}

// Covers the form rows and message keys as well as the named controls. The language folder and the
// builder are shared by all the forms, which are built, freed and checked one after another in
// table order, so just one form exists at a time. None of them is shown.
TEST(FormWorkbooks, EveryNamedControlHasItsRowWithItsCaption) {
    // Must be declared before the builder, which refers to it, and must exist before the first
    // form is built, since the workbooks are looked up through it.
    LangFolderScope lang;
    FormBuilder builder(lang);
    for (const FormRows& f : formRows()) {
        // Adds the form's name to every failure raised in this pass of the loop. Without it a
        // message such as "no row for Label1" would not tell which form is meant, as many forms
        // have a Label1.
        SCOPED_TRACE(f.form);
        checkWorkbook(f, builder, lang);
    }
}

}  // namespace
