// "結帳報表": the five latest closings side by side, one row per leaf account, printed through the print
// dialog. The cells come from yearend::historyCells (year_end.h). GUI thread only.
#pragma once

#include "TSForm.h"

class StringGrid;

namespace report {
class ReportPrinters;
}

class TYearEndReportForm : public TSForm {
    Q_OBJECT
  public:
    explicit TYearEndReportForm(QWidget* owner, report::ReportPrinters* printers = nullptr);

    void printButtonClick();
    void BitBtn1Click() { setModalResult(mrCancel); }

    StringGrid* grid;

  private:
    report::ReportPrinters* printers_;
};
