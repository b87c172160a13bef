// "範本": the list of voucher templates. The voucher form shows it modally with F6 and, after mrOk, reads
// column 0 (the template's object id) of the grid's selected row. The list shows the first template
// selected; Enter in it chooses the selected one. The rules live in VoucherTemplates; this
// form asks the questions, keeps the selection and the column widths (grid 6). GUI thread only.
#pragma once

#include "stringgrid.h"
#include "TSForm.h"
#include "voucher_templates.h"

class QLineEdit;

class TGLSampleListForm : public TSForm {
    Q_OBJECT
  public:
    TGLSampleListForm(QWidget* owner, orvex::dbDatabase& db);

    // Refills the grid from the books (and commits).
    void loadTemplates();

    void YesButtonClick();
    void closeActionExecute();
    void deleteCustomerClick();
    void updateButtonClick();
    // Enter in the search edit: selects the first row whose name holds the search text.
    void searchKeyKeyPress(int& key);

    // The object id in column 0 of a row; 0 when the row holds none.
    orvex::oid_t rowId(int row) const;

    StringGrid* grid;
    Button* YesButton;
    Button* NoButton;
    Button* deleteCustomer;
    Button* updateButton;
    QLineEdit* searchKey;

  protected:
    void formClose() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    int selectedRow() const;
    orvex::dbDatabase& db_;
    VoucherTemplates templates_;
};
