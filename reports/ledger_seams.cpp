#include "ledger_seams.h"

#include "globals.h"
#include "main_database.h"
#include "shell_open.h"

QString LedgerSeams::folder() const { return dataFolder.isEmpty() ? DataFolder : dataFolder; }
ShellOpener& LedgerSeams::opener() const { return shell != nullptr ? *shell : shellOpener(); }
orvex::dbDatabase& LedgerSeams::database() const {
    if (db != nullptr) return *db;
    // The database the books' tables are attached to: the program's, or a test's file.
    const orvex::dbTableDescriptor* table = orvex::dbTableDescriptor::findRegistered("GeneralLedger");
    if (table != nullptr && table->db != nullptr && table->db != DETACHED_TABLE) return *table->db;
    return mainDatabase();
}

LedgerSeams programLedgerSeams() {
    LedgerSeams seams;
    return seams;
}
