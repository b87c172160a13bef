// Dialogs that are no forms (file dialogs, message boxes) shown modally as the forms are.
// GUI thread only.
#pragma once

class QDialog;

// Runs `dialog` modally, as QDialog::exec does, and returns its result; then gives the activation back to
// the window that was active before it, as VclForm::showModal does when a form closes. Without a window
// manager nothing else would, and the keyboard would reach no window until one is clicked.
int execModal(QDialog& dialog);
