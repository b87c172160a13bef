// Our own scanner choice dialog: the scanner library has none. Lists the devices as "vendor model (name)";
// Enter, a double click or 確定 takes the selected one, Esc or 取消 takes none. GUI thread only.
#pragma once

#include "scanner.h"
#include "VclForm.h"

class QListWidget;

class ScannerChoiceForm : public VclForm {
    Q_OBJECT
public:
    ScannerChoiceForm(QWidget* owner, const std::vector<ScannerDevice>& devices);

    // The index of the chosen device after the form closed with mrOk, else -1.
    int chosen() const;
    QListWidget* deviceList() const { return deviceList_; }

private:
    QListWidget* deviceList_;
};
