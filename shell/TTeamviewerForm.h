// TTeamviewerForm: the remote-support download window, and the menu item that starts the tool or opens it.
//
// A plain VclForm (no language workbook; its texts are fixed) over RemoteSupportService, which holds every
// rule: the form shows the instructions, starts the download on "下載", follows its progress on the panel, and
// shows the outcome. The transfer runs on the service's worker, so the window answers events throughout; the
// panel's " 取消" asks the transfer to end, and closing the window (either button or the close box) ends it and
// waits for the worker before the form goes. GUI thread only.
#pragma once

#include <memory>

#include "remote_support.h"
#include "VclForm.h"

#include <QLabel>

class QPlainTextEdit;
class QProgressBar;

// A label that acts as a link: pointing-hand cursor, and clicked() on a left click.
class LinkLabel : public QLabel {
    Q_OBJECT
public:
    explicit LinkLabel(QWidget* parent = nullptr);
signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

class TTeamviewerForm : public VclForm {
    Q_OBJECT
public:
    TTeamviewerForm(QWidget* owner, const RemoteSupportEnvironment& environment);
    ~TTeamviewerForm() override;

    QPlainTextEdit* saleNote;
    QLabel* Image1;
    LinkLabel* Label2;
    Button* orvexButton;
    Button* uCancel;
    Panel* connectPanel;
    QLabel* Label1;
    QProgressBar* ProgressBar1;
    Button* cancelButton;

    bool downloading = false;
    bool cancelled = false;

    RemoteSupportService& service() { return *service_; }

    void orvexButtonClick();
    void cancelButtonClick();
    void uCancelClick();
    void Label2Click();

    // The closing instruction that replaces the memo's text once the tool runs.
    static QString finishedText();

protected:
    void formClose() override;

private:
    void IdFTP1Work(qint64 received, qint64 total);
    void downloadFinished(RemoteSupportService::Outcome outcome, const QString& message);

    RemoteSupportService* service_;
};

// A picture of the window the tool shows once started, with its "Your ID" and "Password" fields.
QPixmap remoteSupportToolPicture();

// The menu item "遙控支援": starts the tool when it is in place and passes the check and returns no form;
// otherwise returns TTeamviewerForm, owned by `owner`, for the caller to show.
std::unique_ptr<VclForm> remoteSupportMenuForm(QWidget* owner, const RemoteSupportEnvironment& environment);

// remoteSupportMenuForm, with the form (if any) shown modally and freed.
void remoteSupportMenuClick(QWidget* owner, const RemoteSupportEnvironment& environment);
