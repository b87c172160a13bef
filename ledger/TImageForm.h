// "咭片圖案": the picture dialog of a voucher. The voucher form hands it its picture, shows it modally and,
// whatever the result, takes the picture back. It scans (through the Scanner handed in), opens a .jpg or
// .bmp file, saves a copy, deletes and prints the picture (through the printers handed in). The rules live in
// picture_commands.h. GUI thread only.
#pragma once

#include <QImage>

#include "records.h"
#include "TSForm.h"

class QLabel;
class Scanner;
namespace report {
class ReportPrinters;
}

class TImageForm : public TSForm {
    Q_OBJECT
  public:
    TImageForm(QWidget* owner, orvex::dbDatabase& db, Scanner& scanner, report::ReportPrinters& printers);

    const QImage& picture() const { return picture_; }
    void setPicture(const QImage& picture);

    void scanButtonClick();
    void imageButtonClick();
    void deleteImageButtonClick();
    void saveButtonClick();
    void selectScanerButtonClick();
    void cPrintClick();
    void Action1Execute();

    QLabel* Image;
    Button* scanButton;
    Button* imageButton;
    Button* deleteImageButton;
    Button* saveButton;
    Button* selectScanerButton;
    Button* cPrint;
    Button* cCancel;

  protected:
    void formShow() override;

  private:
    orvex::dbDatabase& db_;
    Scanner& scanner_;
    report::ReportPrinters& printers_;
    QImage picture_;
};
