// The rules of the two statements without a window: the balance sheet at an instant T, the profit-and-loss
// statement over a range F..T, the period ends and starts of their comparisons, and the comparison tables.
//
// A statement is a list of rows of four texts. Row texts follow the account trees under the section roots
// (1000, 2000, 3000 for the sheet; 4000 to 8000 for the statement): an account row is the indent, the code,
// a blank and the name; an account's level is told by the length of its indent (five blanks at the top,
// message key "37" / "67" added per level), so subtotal rows appear only at the first and second levels.
// Every amount comes from the balance core in one pass over the voucher headers per build: the sheet by its
// rule (latest closing strictly before T, its value, the lines after it up to T), the statement by [F, T]
// across closings. A section whose root account is missing shows no name and a zero total.
//
// Texts come through `translate` (the form's message table). Each build ends with a commit, so that no lock
// is held while a form waits for the user. GUI thread; the books the record types are attached to.
#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "balance_core.h"
#include "datetime.h"
#include "orvex.h"

namespace statements {

using Translate = std::function<QString(const QString& key, const QString& defaultText)>;

// One row; amountCol is the column holding its amount (1..3), -1 for a row without one.
struct Row {
    std::array<QString, 4> cells;
    int amountCol = -1;
    bool operator==(const Row&) const = default;
};
using Statement = std::vector<Row>;

// Cells only, row by row (for tests and the grid).
std::vector<QStringList> cellsOf(const Statement& s);

class BalanceSheet {
  public:
    // Keys "1" to "58" with their default texts.
    static const std::vector<std::pair<QString, QString>>& messageKeys();
    explicit BalanceSheet(orvex::dbDatabase& db, Translate translate = {});
    QString text(const QString& key) const;

    // The sheet at T. Ends with a commit.
    Statement build(const orvexTDateTime& to) const;

  private:
    orvex::dbDatabase& db_;
    Translate translate_;
};

class ProfitLoss {
  public:
    // Keys "19", "35", "60", "63", "67", "80", "81", "84", "85", "86" with their default texts.
    static const std::vector<std::pair<QString, QString>>& messageKeys();
    explicit ProfitLoss(orvex::dbDatabase& db, Translate translate = {});
    QString text(const QString& key) const;

    // The statement over [F, T]; hideZero leaves out zero leaves, the parents they empty below the first
    // level, and the other-income and other-expense sections when their totals are 0. Ends with a commit.
    Statement build(const orvexTDateTime& from, const orvexTDateTime& to, bool hideZero) const;

  private:
    orvex::dbDatabase& db_;
    Translate translate_;
};

// The account code a row's first cell names when it is a leaf account (a row of the plain statement or of
// a comparison table); none for section, total, blank and parent rows.
std::optional<int32_t> ledgerAccountOfRow(const QString& cell0);

// --- comparisons

enum class Unit { Year, Month, Day };
// "年", "月", "日"; none for any other text.
std::optional<Unit> unitOf(const QString& text);

// The sheet's proposed last date: the latest closing (whatever its date), else 31 December of the current
// year at 00:00 for years; the last second of the current month for months; now for days.
orvexTDateTime sheetProposedEnd(Unit unit, const orvexTDateTime& now,
                                const std::optional<orvexTDateTime>& latestClosing);
// The N period ends of the sheet, earliest first, the last being `last` at the end of its day. A year steps
// to the same day a year earlier (29 February to 28 February), a month to the last day of the month before,
// a day to the day before; every end is the end of its day.
std::vector<orvexTDateTime> sheetPeriodEnds(Unit unit, int n, const orvexTDateTime& last);

// The statement's proposed last date: for years 31 December of this year after March, else 31 March of
// this year; for months the last second of this month; for days now.
orvexTDateTime profitLossProposedEnd(Unit unit, const orvexTDateTime& now);
struct Period {
    orvexTDateTime from, to;
};
// The N periods of the statement, earliest first: the last ends at the end of `last`'s day; each starts at
// 00:00 (years: the first of the month after the end's day, a year earlier; months: the first of the end's
// month; days: the end's day) and the one before it ends at the end of the day before that start.
std::vector<Period> profitLossPeriods(Unit unit, int n, const orvexTDateTime& last);

// The texts a comparison writes where a cell holds no amount, and its titles.
struct ComparisonTexts {
    QString unit;           // "年", "月", "日"
    QString periodEmpty;    // a period cell of a row without an amount
    QString titleRowEmpty;  // the period cells of the table's row 1
    QString diffTitle, changeTitle, notAvailable;
    QString diffEmpty, changeEmpty;
};

// A comparison table: cells by row (row 0 the titles) and the column widths.
struct Comparison {
    std::vector<QStringList> rows;
    std::vector<int> widths;
};

// Assembles the table from the N builds, earliest first, and their ends. For two periods adds the
// difference (later minus earlier) and the change in percent of the earlier amount, both from the displayed
// amounts; the change is "not available" when either cell reads "0" or the earlier amount reads as 0.
Comparison compare(const std::vector<Statement>& builds, const std::vector<orvexTDateTime>& ends,
                   const ComparisonTexts& texts);

// The difference and change cells of two displayed amounts.
std::pair<QString, QString> differenceAndChange(const QString& earlier, const QString& later,
                                                const QString& notAvailable);

}  // namespace statements
