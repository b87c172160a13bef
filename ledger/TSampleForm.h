// "建立示範資料庫": fills the books with demonstration vouchers between random leaves on random days of a
// range. The run itself is samplegen::generate (sample_generator.h); this form proposes the range, reads the
// count and shows the progress and the outcome. One run is one transaction. GUI thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "records.h"
#include "TSForm.h"

class QDateEdit;
class QLineEdit;
class QProgressBar;
class ShellOpener;

class TSampleForm : public TSForm {
    Q_OBJECT
  public:
    TSampleForm(QWidget* owner, orvex::dbDatabase& db, ShellOpener* shell = nullptr);

    void YesActionExecute();
    void NoActionExecute() { setModalResult(mrCancel); }
    void helpActionExecute();

    // The seed of a run; the clock's seconds unless a test replaces it.
    std::function<uint32_t()> seed;

    QLineEdit* currentAmount;
    QLineEdit* amount;
    QDateEdit* fromDate;
    QDateEdit* toDate;
    QProgressBar* ProgressBar1;

  private:
    orvex::dbDatabase& db_;
    ShellOpener* shell_;
};
