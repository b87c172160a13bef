// TOnlineImportForm: the dialog "線上匯入設定" that the sales import shows first, thin over
// OnlineImportSettings. It stores the settings at every close (F4 starts the import, Esc does not); a port
// outside 1..65535 keeps it open with a message and the focus on the port. GUI thread only.
#pragma once

#include <functional>
#include <memory>

#include "online_import_settings.h"
#include "sales_import.h"
#include "secret_store.h"
#include "TSForm.h"

class QComboBox;
class QLabel;
class QLineEdit;

class TOnlineImportForm : public TSForm {
    Q_OBJECT
  public:
    struct Seams {
        OnlineImportSettings::Resolver resolve = resolveIPv4;
        QString keyPath = SecretStore::defaultKeyPath();
        // In place of the desktop's opener of help pages.
        std::function<void(const QString& path)> openPage;
    };

    TOnlineImportForm(QWidget* owner, orvex::dbDatabase& db, Seams seams);
    TOnlineImportForm(QWidget* owner, orvex::dbDatabase& db) : TOnlineImportForm(owner, db, Seams()) {}
    ~TOnlineImportForm() override;

    OnlineImportValues values() const;
    // The texts the import reads after the dialog closed.
    sales::ImportSettings importSettings() const;

    void domainKeyPress();
    void YesActionExecute();
    void NoActionExecute();
    void helpActionExecute();

    QLineEdit* domain;
    QLineEdit* ip;
    QLineEdit* port;
    QLineEdit* id;
    QLineEdit* password;
    QComboBox* asset;
    QComboBox* income;
    QLabel* Label8;

  protected:
    void done(int result) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    Seams seams_;
    SecretStore secrets_;
    OnlineImportSettings settings_;
};
