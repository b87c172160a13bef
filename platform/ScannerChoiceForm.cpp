// The scanner choice dialog.
#include "ScannerChoiceForm.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QVBoxLayout>

// Shows the devices in a modal list and turns the closing result into an index. The buttons, their
// keys and a double click all end in setModalResult, which closes the form; the caller then reads
// the selected row.
ScannerChoiceForm::ScannerChoiceForm(QWidget* owner, const std::vector<ScannerDevice>& devices)
    : VclForm(owner, QStringLiteral("ScannerChoiceForm"), QStringLiteral("ScannerChoiceForm")) {
    setCaption(QStringLiteral("選擇掃瞄機"));
    auto* root = new QVBoxLayout(this);
    deviceList_ = makeComponent<QListWidget>(*this, this, "deviceList", "TListBox");
    // Rows keep the order of devices, because the row number is returned as the device index.
    for (const ScannerDevice& d : devices)
        deviceList_->addItem(d.label());
    // Preselected so that Enter works at once. With no devices the current row stays -1 and OK
    // does nothing.
    if (!devices.empty())
        deviceList_->setCurrentRow(0);
    deviceList_->setMinimumSize(420, 160);
    root->addWidget(deviceList_, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* okButton = makeComponent<Button>(*this, this, "okButton", "TButton");
    auto* cancelButton = makeComponent<Button>(*this, this, "cancelButton", "TButton");
    buttons->addWidget(okButton);
    buttons->addWidget(cancelButton);
    root->addLayout(buttons);

    // The form ignores Return and Escape as plain keys, so these shortcuts are what makes them
    // work.
    QAction* ok = addCommand(QStringLiteral("okAction"), QStringLiteral("確定"), QKeySequence(Qt::Key_Return), [this] {
        if (deviceList_->currentRow() >= 0)
            setModalResult(mrOk);
    });
    QAction* cancel = addCommand(QStringLiteral("cancelAction"), QStringLiteral("取消"),
                                 QKeySequence(Qt::Key_Escape), [this] { setModalResult(mrCancel); });
    okButton->setAction(ok);
    cancelButton->setAction(cancel);
    connect(deviceList_, &QListWidget::itemDoubleClicked, this, guarded([this](QListWidgetItem*) {
                if (deviceList_->currentRow() >= 0)
                    setModalResult(mrOk);
            }));
    setActiveControl(deviceList_);
}

// The row stays selected after a cancel, so the modal result decides.
int ScannerChoiceForm::chosen() const { return modalResult() == mrOk ? deviceList_->currentRow() : -1; }

int chooseScannerDeviceDialog(QWidget* owner, const std::vector<ScannerDevice>& devices) {
    ScannerChoiceForm form(owner, devices);
    form.showModal();
    return form.chosen();
}
