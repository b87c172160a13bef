// "結帳": closes the books at a chosen date, cancels the latest closing and opens the closing history. The
// rules live in yearend::ClosingService (year_end.h); the form shows the preview, asks, and reports.
// GUI thread only.
#pragma once

#include <functional>

#include "records.h"
#include "TSForm.h"
#include "year_end.h"

class QComboBox;
class QLineEdit;
class DatePicker;

class TYearEndForm : public TSForm {
    Q_OBJECT
  public:
    TYearEndForm(QWidget* owner, orvex::dbDatabase& db);

    void updateProfitLost();
    void YesActionExecute();
    void cancelYearEndButtonClick();
    void historyActionExecute();
    void helpActionExecute();
    void transDateChange() { updateProfitLost(); }
    void NoActionExecute() { setModalResult(mrCancel); }

    // The closing service, reachable for its failure seam in tests.
    yearend::ClosingService& service() { return service_; }
    // Opens the history report (shown modally, freed afterwards); the program's default shows
    // TYearEndReportForm when it is registered. Called only when a closing exists.
    std::function<void(QWidget* owner)> openHistory;
    // Opens a document through the shell; help uses it.
    std::function<void(const QString& path)> openDocument;

    DatePicker* transDate;
    QLineEdit* profitLost;
    QComboBox* stock;

  private:
    yearend::ClosingService service_;
};
