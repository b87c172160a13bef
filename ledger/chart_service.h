// The rules of the chart of accounts, without a window: reading the chart, proposing codes, adding, editing
// and deleting accounts with their checks, moving voucher lines, dragging an account to a new place, the
// text import and export, the default chart and its root accounts, the printed rows, the settings page of
// the books and the leaf lists of the category grids.
//
// The chart is a forest of eight trees, one per category, each hanging from its root account X000 through
// the `childs` arrays. Every walk here goes through an explicit stack and a set of visited records, so a
// deep chart cannot exhaust the call stack and a damaged one (an account among its own descendants) cannot
// loop.
//
// A refusal comes back as a Notice: a message key of the chart window and the pieces that follow the key's
// text. The window translates the key (TSForm::translateText) and shows key text + tail. Every change but
// the import ends with a commit; a refused change writes nothing. The import does not commit (the caller's
// next commit makes it permanent) and rolls back what it did when it fails after removing the old chart.
//
// Works on the database the record types are attached to; GUI thread only (as all database work).
#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "chart_text.h"
#include "records.h"

// A message for the user: the key of the chart window's table and what follows its text. A notice
// without a key is a text of its own (a conversion error, a file error).
struct Notice {
    QString key;
    QString tail;
    bool operator==(const Notice&) const = default;
};

// One account as the chart window shows it.
struct ChartEntry {
    int level = 0;  // 0 for the root of its category
    int32_t code = 0;
    QString name;
};

// One leaf account of a category grid.
struct LeafAccount {
    int32_t code = 0;
    QString name;
    orvex::dbReference<AccCat> ref;
};

// What the move dialog is filled with.
struct MovePlan {
    std::vector<LeafAccount> candidates;    // every other leaf, ascending code
    std::optional<orvexTDateTime> closing;  // the latest closing's date, when there is one
    int lineCount = 0;
};

// The settings page of the books as the window holds it: the integers as the texts typed.
struct SettingsPage {
    orvexTDateTime beginDate;
    QString generalLedger = "1";
    bool showTime = true;
    int decLen = 2;
    int orderMethod = 0;
    QString listCount = "1000";
    QString day = "0";
    bool signature = true;
    QString pageHeight = "297";
    orvex::dbReference<AccCat> purchaseTax;  // kept as stored: the page has no visible control for them
    orvex::dbReference<AccCat> saleTax;
};

// The outcome of writing the settings page.
struct SettingsWrite {
    std::optional<Notice> notice;  // a refusal or a conversion error; nothing was written then
    bool keepOpen = false;         // the window stays open so that the page can be corrected
};

class ChartService {
  public:
    // Works on the records of the books in db (the database the tables are attached to).
    explicit ChartService(orvex::dbDatabase& db) : db_(db) {}

    // Default texts of the chart window's message keys, "1" to "34" (empty for an unknown key).
    static QString defaultText(const QString& key);
    // The category names and tab captions, index 0 for category 1.
    static const std::array<const char16_t*, 8>& categoryNames();

    // The accounts of one category (1..8) in pre-order, empty when its root is missing.
    std::vector<ChartEntry> categoryTree(int category) const;
    // The eight trees at once (one read of the table).
    std::array<std::vector<ChartEntry>, 8> allTrees() const;

    // The proposed code of a new sub-account: step 100 under a multiple of 1000, 10 under a multiple of
    // 100, else 1, added to the last sub-account's code or, without sub-accounts, to the parent's.
    static int32_t proposeCode(int32_t parentCode, std::optional<int32_t> lastChildCode);

    // Adding: a sub-account may go under a parent that carries no voucher line ("2" otherwise).
    std::optional<Notice> checkParentTakesChildren(int32_t parentCode) const;
    // Stores the account under the parent, its reference placed before the first sub-account with a greater
    // code, and commits. Returns the position it took among the parent's sub-accounts, or the refusal: "5"
    // the code is in use (codeText is the code as typed), "6" the parent is missing.
    struct Placed {
        std::optional<Notice> notice;
        int position = -1;
    };
    Placed addAccount(int category, int32_t parentCode, const QString& codeText, int32_t code,
                      const QString& name, const std::string& searchKey);

    // The name and search key of an account, for the edit dialog; "5" when it is missing.
    struct AccountText {
        std::optional<Notice> notice;
        QString name;
        std::string searchKey;
    };
    AccountText accountText(int32_t code) const;
    // Changes code, name and search key, keeps the parent's sub-accounts in code order, commits. Returns the
    // account's new position among its parent's sub-accounts. Refused: "5" the account or its parent is
    // missing or the parent does not hold it, "19" the new code belongs to another account.
    Placed editAccount(int32_t code, int32_t parentCode, const QString& codeText, int32_t newCode,
                       const QString& name, const std::string& searchKey);

    // Deletes a leaf below parentCode (0: the account is a root) and commits. Refused: "10" a root, "5" the
    // parent is missing, "11" the last sub-account of a root, "12" a voucher line uses it (naming the
    // voucher), "13" a template line uses it (naming the template), "14" a closing balance, "34" the
    // sales-import settings name it. nodeOnly: the parent does not hold the account, so only the window's
    // node goes and the books are unchanged.
    struct Deleted {
        std::optional<Notice> notice;
        bool nodeOnly = false;
    };
    Deleted deleteAccount(int32_t code, int32_t parentCode);

    // The move of a leaf's voucher lines: "5" the account is missing, "21" there is no other leaf, "22" no
    // line to move (only lines after the latest closing move).
    struct MoveCheck {
        std::optional<Notice> notice;
        MovePlan plan;
    };
    MoveCheck prepareMove(int32_t code) const;
    // Moves the lines to the candidate at `candidate` of the plan and commits; returns "23" with the count.
    Notice moveLines(int32_t code, const LeafAccount& target);

    // Whether an account may be dropped onto another: each given as the codes from its root down to it.
    // The dragged account must not be a root; the target must not be a root and must not be the dragged
    // account or lie below it.
    static bool canDrop(const std::vector<int32_t>& draggedPath, const std::vector<int32_t>& targetPath);
    // Moves the dragged account before the target, under the target's parent, and commits. Both parents and
    // the target's element are found before anything changes; when any is missing: "5" with its code and
    // nothing changes.
    std::optional<Notice> drop(int32_t draggedCode, int32_t draggedParentCode, int32_t targetCode,
                               int32_t targetParentCode);

    // Stores each missing root account with its subtree from the default chart. Does not commit. Returns
    // the number of accounts stored.
    int ensureRootAccounts();

    // The text export of the stored chart.
    std::string exportText() const;
    // Replaces the chart with the text's accounts, after checking all of it: "32" with the line of a
    // format fault, "31" when a voucher line exists, "33" when a template or a closing exists. The settings
    // references to accounts (tax accounts, closing account, sales-import accounts) move to the new account
    // of the same code, or become null. Does not commit; a failure after the old chart is gone rolls back
    // and rethrows.
    std::optional<Notice> importText(std::string_view bytes);
    // The default chart through the 8-bit path.
    std::optional<Notice> importDefaultChart() { return importText(charttext::defaultChartBig5()); }

    // The print rows of the chart: the rows under the title, "--- " and the account's code and name after
    // twelve blanks per level.
    std::vector<QString> printRows() const;

    // The leaves of one category in ascending code.
    static std::vector<LeafAccount> leafAccounts(int category);
    // The leaf account of a code, when there is one.
    static std::optional<LeafAccount> leafByCode(int32_t code);
    // The account a text typed into a list of leaves names, as the index into `leaves` (listed category by
    // category, each in ascending code): decimal digits alone name the first account whose code starts with
    // them, any other text the first whose name holds it (letters in either case). -1 when no account
    // matches, and for an empty or blank text.
    static int typedAccount(const std::vector<LeafAccount>& leaves, const QString& typed);

    // The latest closing (by transDate, descending), when there is one.
    static std::optional<orvexTDateTime> latestClosing();

    // Whether any voucher exists (the opening-balance button is hidden then).
    static bool hasVouchers();

    // The settings page from AccValue, or nothing without a record.
    std::optional<SettingsPage> readSettings() const;
    // Writes the page into AccValue, refreshes DecimalPlaces and commits. Texts are converted in the order
    // next voucher number, page height, day limit, list count; the first that is not a whole number gives
    // its conversion error. Lowering the decimals below what a voucher line needs gives "30". Either way
    // nothing is written and the window stays open.
    SettingsWrite writeSettings(const SettingsPage& page);

    // Test seam: runs inside the import right after the old chart is removed (a throw there stands for a
    // failure of the engine at that point).
    std::function<void()> afterChartRemoved;

  private:
    orvex::dbDatabase& db_;
};

// The platform's integer reading: blanks before, an optional sign, decimal digits, int4 range. Throws
// EConvertError "'<text>' is not a valid integer value" otherwise.
int32_t parseInteger(const QString& text);
