// "傳票常用摘要": the dialog of the common line descriptions. The voucher form shows it modally with F2 and,
// after mrOk, reads column 1 of the grid's selected row. The rules of the list live in GLDescriptionList;
// this form asks the questions and keeps the selection. GUI thread only.
#pragma once

#include "gl_descriptions.h"
#include "stringgrid.h"
#include "TSForm.h"

class QLabel;

class TGLDescriptionForm : public TSForm {
    Q_OBJECT
  public:
    TGLDescriptionForm(QWidget* owner, orvex::dbDatabase& db);

    // Refills the grid from the books (and commits).
    void loadDescriptions();

    void insertDescriptionClick();
    void updateDescriptionClick();
    void deleteDescriptionClick();
    void moveUpClick();
    void moveDownClick();
    void YesButtonClick();
    void allActionExecute();
    void closeActionExecute();

    StringGrid* grid;
    Button* insertDescription;
    Button* updateDescription;
    Button* deleteDescription;
    Button* moveUp;
    Button* moveDown;
    Button* YesButton;
    Button* NoButton;

    GLDescriptionList& list() { return list_; }

  private:
    void selectRow(int row);
    GLDescriptionList list_;
};
