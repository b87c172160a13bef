/*
 * Keeps one process-wide set of hooks and gives new books their chart, through the installed
 * loader or else a fallback that adds only the roots still absent, so it can run again over a
 * partly filled chart.
 */
#include "book_hooks.h"

#include "records.h"

BookHooks& bookHooks() {
    static BookHooks hooks;
    return hooks;
}

void insertRootAccounts() {
    static const char16_t* const names[8] = {u"資產", u"負債", u"股本", u"收入",
                                             u"成本", u"支出", u"其他收入", u"其他支出"};
    for (int category = 1; category <= 8; ++category) {
        int32_t code = category * 1000;
        orvex::dbQuery byCode;
        byCode = "accCode=", code;
        orvex::dbCursor<AccCat> roots;
        if (roots.selectByQuery(byCode) > 0) continue;
        // A failed select also gives no positive count, so the error is thrown here before it can
        // pass for a missing root and insert a duplicate.
        if (roots.selectError()) throw *roots.selectError();
        AccCat root;
        root.type = static_cast<int8_t>(category);
        root.accCode = code;
        root.chinese = const_cast<char16_t*>(names[category - 1]);
        orvex::insertRecord(root);
    }
}

void loadDefaultChart(QWidget* owner) {
    if (bookHooks().loadDefaultChart) {
        bookHooks().loadDefaultChart(owner);
        return;
    }
    insertRootAccounts();
}
