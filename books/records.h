// The record types of the books: every table of the program's database file.
//
// Each record type is a plain structure that the engine reads and writes directly. Its ORVEX_DESCRIBE list is
// the describe order, which is also the order of the fields in the stored record; where the members stand in
// another order (GeneralLedger, GLSample, YearEnd) the stored order is still the describe order. Changing a
// describe list changes the file format: the engine converts older files at open.
//
// Texts: narrow (char*) members hold 8-bit text, wide (char16_t*) members UTF-16. After a read through a cursor
// they point into the cursor's record and stay valid until the record changes or the transaction ends; texts
// handed to a record for writing are kept alive by the writer (orvexBuffer / orvexWBuffer). A null text stores
// as an empty one.
//
// Amounts are real8, debit positive and credit negative. Constructors set every member; the tables come into
// being through registerBookTables(), which main, the tests, the benchmarks and the generator call before any
// database opens.
#pragma once

#include <cstdint>

#include "datetime.h"
#include "orvex.h"

struct AccCat;
struct Voucher;
struct GeneralLedger;
struct VoucherSample;
struct GLSample;
struct YearEnd;
struct YearEndValue;

// Grid numbers of saved column widths (ColumnWidth.type).
enum ColumnWidthGrid : int8_t {
    gridVoucherEntry = 0,       // voucher entry lines
    gridVoucherList = 1,        // voucher list
    gridLedgerInquiry = 2,      // account transaction inquiry; an upgrade step removes these records
    gridVoucherTemplates = 6,   // voucher templates
    gridProfitLoss = 9,         // profit and loss
    gridBalanceSheet = 10,      // balance sheet
    gridListPrintPortrait = 11, // printed column widths of the voucher list, portrait
    gridListPrintLandscape = 12,// printed column widths of the voucher list, landscape
    gridQuickEntry = 24,        // quick entry
    gridLedgerListing = 25,     // general-ledger listing
};

// The single configuration record.
struct Config {
    int16_t version;              // newest upgrade step applied
    orvexTDateTime lastBackupDate;  // backup setting written at creation, read by nothing (see BackupRecord)
    bool everytime;
    bool everyday;
    int8_t lastBackup;
    int8_t totalBackup;
    char* password;  // login password in its protected form (ASCII); a legacy clear value is Big5; empty: none

    Config()
        : version(0), everytime(false), everyday(false), lastBackup(0), totalBackup(0), password(nullptr) {}

    ORVEX_DESCRIBE(Config,
                   ORVEX_FIELD(version),
                   ORVEX_FIELD(lastBackupDate),
                   ORVEX_FIELD(everytime),
                   ORVEX_FIELD(everyday),
                   ORVEX_FIELD(lastBackup),
                   ORVEX_FIELD(totalBackup),
                   ORVEX_FIELD(password))
};

// One saved column width of one grid.
struct ColumnWidth {
    int8_t type;    // grid number (ColumnWidthGrid)
    int8_t col;     // column index from 0
    int16_t width;  // pixels

    ColumnWidth() : type(0), col(0), width(0) {}

    ORVEX_DESCRIBE(ColumnWidth,
                   ORVEX_FIELD(type),
                   ORVEX_FIELD(col),
                   ORVEX_FIELD(width))
};

// One year-end closing; the latest one is the last closing.
struct YearEnd {
    orvexTDateTime transDate;  // 23:59:59.999 of the closing day
    orvex::dbArray<orvex::dbReference<YearEndValue>> yearEndValues;  // owned: removing the closing removes them
    double profitLost;  // net result of the closed period, negated (a profit is negative, like a credit)

    YearEnd() : profitLost(0.0) {}

    ORVEX_DESCRIBE(YearEnd,
                   ORVEX_FIELD(profitLost),
                   ORVEX_OWNER(yearEndValues, yearEnd),
                   ORVEX_KEY(transDate, orvex::TREE_INDEX))
};

// One account's balance at a closing.
struct YearEndValue {
    orvex::dbReference<AccCat> accCat;
    double value;  // debit positive, credit negative
    orvex::dbReference<YearEnd> yearEnd;

    YearEndValue() : value(0.0) {}

    ORVEX_DESCRIBE(YearEndValue,
                   ORVEX_FIELD(accCat),
                   ORVEX_FIELD(value),
                   ORVEX_RELATION(yearEnd, yearEndValues))
};

// One account of the chart. A leaf (empty childs) carries voucher lines; the roots are 1000 to 8000.
struct AccCat {
    int8_t type;       // category 1..8: asset, liability, share capital, income, cost, expense,
                       // other income, other expense
    int32_t accCode;   // account number
    char16_t* chinese; // account name
    orvex::dbArray<orvex::dbReference<AccCat>> childs;  // sub-accounts; no inverse
    char* searchKey;   // search text, Big5

    AccCat() : type(0), accCode(0), chinese(nullptr), searchKey(nullptr) {}

    ORVEX_DESCRIBE(AccCat,
                   ORVEX_FIELD(type),
                   ORVEX_FIELD(accCode),
                   ORVEX_FIELD(chinese),
                   ORVEX_FIELD(childs),
                   ORVEX_FIELD(searchKey))
};

// The single settings record of the books.
struct AccValue {
    int32_t generalLedger;  // next voucher number
    orvexTDateTime yearEnd;  // zero date; closings are YearEnd records
    orvexTDateTime beginDate;  // start of the books
    bool signature;  // print signature boxes under a voucher
    orvex::dbReference<AccCat> closeCat;  // equity account taking the net profit at a closing
    orvex::dbReference<AccCat> purchaseTax;
    orvex::dbReference<AccCat> saleTax;
    int8_t dec_len;      // decimals of amounts, 0..2
    int8_t orderMethod;  // voucher list order: 0 ascending, 1 descending
    int32_t listCount;   // most vouchers the voucher list shows
    int16_t pageHeight;  // voucher paper height
    int32_t day;         // days before today a voucher date may lie; 0: no limit
    bool showTime;       // show and enter the voucher time

    AccValue()
        : generalLedger(1),
          signature(true),
          dec_len(2),
          orderMethod(0),
          listCount(1000),
          pageHeight(297),
          day(0),
          showTime(true) {}

    ORVEX_DESCRIBE(AccValue,
                   ORVEX_FIELD(generalLedger),
                   ORVEX_FIELD(yearEnd),
                   ORVEX_FIELD(beginDate),
                   ORVEX_FIELD(signature),
                   ORVEX_FIELD(closeCat),
                   ORVEX_FIELD(purchaseTax),
                   ORVEX_FIELD(saleTax),
                   ORVEX_FIELD(dec_len),
                   ORVEX_FIELD(orderMethod),
                   ORVEX_FIELD(listCount),
                   ORVEX_FIELD(pageHeight),
                   ORVEX_FIELD(day),
                   ORVEX_FIELD(showTime))
};

// One debit or credit line of a voucher.
struct Voucher {
    orvex::dbReference<AccCat> accCat;  // the leaf account
    char16_t* description;
    double value;  // debit positive, credit negative
    orvex::dbReference<GeneralLedger> generalLedger;  // the header; inserting with it set joins its vouchers

    Voucher() : description(nullptr), value(0.0) {}

    ORVEX_DESCRIBE(Voucher,
                   ORVEX_FIELD(accCat),
                   ORVEX_FIELD(description),
                   ORVEX_FIELD(value),
                   ORVEX_RELATION(generalLedger, vouchers))
};

// One voucher (journal entry) header.
struct GeneralLedger {
    int32_t id;  // voucher number
    orvexTDateTime transDate;
    char16_t* remark;
    orvex::dbArray<orvex::dbReference<Voucher>> vouchers;  // owned lines
    int8_t type;  // voucher kind; 0 for every voucher this program writes

    GeneralLedger() : id(0), remark(nullptr), type(0) {}

    ORVEX_DESCRIBE(GeneralLedger,
                   ORVEX_FIELD(id),
                   ORVEX_FIELD(remark),
                   ORVEX_OWNER(vouchers, generalLedger),
                   ORVEX_FIELD(type),
                   ORVEX_KEY(transDate, orvex::TREE_INDEX))
};

// One line of a voucher template, with the meanings of the Voucher fields.
struct VoucherSample {
    orvex::dbReference<AccCat> accCat;
    char16_t* description;
    double value;
    orvex::dbReference<GLSample> glSample;

    VoucherSample() : description(nullptr), value(0.0) {}

    ORVEX_DESCRIBE(VoucherSample,
                   ORVEX_FIELD(accCat),
                   ORVEX_FIELD(description),
                   ORVEX_FIELD(value),
                   ORVEX_RELATION(glSample, voucherSamples))
};

// One voucher template.
struct GLSample {
    char16_t* name;
    char16_t* remark;  // copied into a voucher
    orvex::dbArray<orvex::dbReference<VoucherSample>> voucherSamples;  // owned lines

    GLSample() : name(nullptr), remark(nullptr) {}

    ORVEX_DESCRIBE(GLSample,
                   ORVEX_FIELD(remark),
                   ORVEX_OWNER(voucherSamples, glSample),
                   ORVEX_FIELD(name))
};

// One common line description.
struct GLDescription {
    int32_t position;  // display order
    char16_t* description;

    GLDescription() : position(0), description(nullptr) {}

    ORVEX_DESCRIBE(GLDescription,
                   ORVEX_FIELD(position),
                   ORVEX_FIELD(description))
};

// The chosen scanner.
struct ScannerSetup {
    char* scanner;  // name of the scanner source, Big5
    bool used;      // show the picture panel of the voucher form

    ScannerSetup() : scanner(nullptr), used(true) {}

    ORVEX_DESCRIBE(ScannerSetup,
                   ORVEX_FIELD(scanner),
                   ORVEX_FIELD(used))
};

// Settings of the point-of-sale import.
struct OnlineImport {
    char* domain;  // server host name, Big5
    char* ip;      // server address, Big5
    int32_t port;
    char* id;        // login id at the server, Big5
    char* password;  // login password at the server in its protected form (ASCII); a legacy clear value is Big5
    orvex::dbReference<AccCat> accCatAsset;   // asset leaf debited by imported sales
    orvex::dbReference<AccCat> accCatIncome;  // income leaf credited by imported sales

    OnlineImport() : domain(nullptr), ip(nullptr), port(0), id(nullptr), password(nullptr) {}

    ORVEX_DESCRIBE(OnlineImport,
                   ORVEX_FIELD(domain),
                   ORVEX_FIELD(ip),
                   ORVEX_FIELD(port),
                   ORVEX_FIELD(id),
                   ORVEX_FIELD(password),
                   ORVEX_FIELD(accCatAsset),
                   ORVEX_FIELD(accCatIncome))
};

// Settings and rotation state of the automatic backups.
struct BackupRecord {
    orvexTDateTime lastBackupDate;  // date of the last daily backup
    bool everytime;   // back up on every exit
    bool everyday;    // back up once a day
    int8_t lastBackup;   // rotation slot of the next automatic backup
    int8_t totalBackup;  // number of rotation slots
    char* path;   // backup folder 1, UTF-8 path bytes
    char* path2;  // backup folder 2, UTF-8 path bytes
    bool backupPath;   // use folder 1
    bool backupPath2;  // use folder 2
    bool everyhour;    // stored only
    int8_t hour;       // stored only
    bool isEveryTime;  // the last automatic backup was an exit backup

    BackupRecord()
        : everytime(false),
          everyday(false),
          lastBackup(0),
          totalBackup(0),
          path(nullptr),
          path2(nullptr),
          backupPath(false),
          backupPath2(false),
          everyhour(false),
          hour(0),
          isEveryTime(false) {}

    ORVEX_DESCRIBE(BackupRecord,
                   ORVEX_FIELD(lastBackupDate),
                   ORVEX_FIELD(everytime),
                   ORVEX_FIELD(everyday),
                   ORVEX_FIELD(lastBackup),
                   ORVEX_FIELD(totalBackup),
                   ORVEX_FIELD(path),
                   ORVEX_FIELD(path2),
                   ORVEX_FIELD(backupPath),
                   ORVEX_FIELD(backupPath2),
                   ORVEX_FIELD(everyhour),
                   ORVEX_FIELD(hour),
                   ORVEX_FIELD(isEveryTime))
};

// Registers the fourteen tables of the books, in the order Config, ColumnWidth, YearEnd, YearEndValue, AccCat,
// AccValue, Voucher, GeneralLedger, VoucherSample, GLSample, GLDescription, ScannerSetup, OnlineImport,
// BackupRecord. Call it before any database of the books opens; later calls do nothing. The tables stay
// registered until the program ends. Safe to call from several threads.
void registerBookTables();
