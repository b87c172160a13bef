// The main window: its layout, its commands and its close sequence.
#include "TMainForm.h"

#include "command_password.h"
#include "dialogs.h"
#include "form_factory.h"
#include "TLoginForm.h"
#include "main_database.h"
#include "mapped_pages.h"
#include "password_hash.h"
#include "records.h"
#include "settings_file.h"
#include "shell_open.h"
#include "startup_trace.h"
#include "voucher_numbers.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

#include <cstdio>

using namespace orvex;

namespace {

constexpr int kTitleBarHeight = 26;
constexpr int kMenuHeight = 26;
constexpr int kTop = kTitleBarHeight + kMenuHeight;  // the client area starts below the bars
constexpr QRgb kDarkGreen = 0x005700;                // 22272 as a colour value
// The steps that read the voucher numbers ahead between two givings back of the pages they read: a step of
// 15 ms reads some 15 MB of a million vouchers' books on a quiet machine, which two steps hold at most.
constexpr int stepsPerRelease = 2;

const char* const kVersion = "1.0";

QFont chineseFont(int pixels, bool bold) {
    QFont font;
    font.setFamilies({QStringLiteral("細明體")});  // the program's font: its Latin family, then the CJK font
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

struct CommandDef {
    const char* name;
    const char* caption;
    QKeySequence shortcut;
    void (TMainForm::*handler)();
    const char* formClass;  // the form it needs; null when it needs none
};

const CommandDef kCommands[] = {
    {"helpAction", "說明 F1", Qt::Key_F1, &TMainForm::helpActionExecute, nullptr},
    {"accCatAction", "科目表設定 F2", Qt::Key_F2, &TMainForm::accCatActionExecute, "TAccCatForm"},
    {"addGLAction", "建立傳票 F3", Qt::Key_F3, &TMainForm::addGLActionExecute, "TGeneralLedgerForm"},
    {"glAction", "傳票列表 F4", Qt::Key_F4, &TMainForm::glActionExecute, "TGeneralLedgerListForm"},
    {"trialBalanceAction", "試算表 F5", Qt::Key_F5, &TMainForm::trialBalanceActionExecute, "TTrialBalanceForm"},
    {"bsAction", "資產負債表 F6", Qt::Key_F6, &TMainForm::bsActionExecute, "TBalanceSheetForm"},
    {"plAction", "損益表 F7", Qt::Key_F7, &TMainForm::plActionExecute, "TProfitLostForm"},
    {"yearEndAction", "結帳 F8", Qt::Key_F8, &TMainForm::yearEndActionExecute, "TYearEndForm"},
    {"analyseAction", "圖表分析 F9", Qt::Key_F9, &TMainForm::analyseActionExecute, "TAnalyseForm"},
    {"backupAction", "資料庫維護 F10", Qt::Key_F10, &TMainForm::backupActionExecute, "TBackupForm"},
    {"quickAction", "快速加入 F11", Qt::Key_F11, &TMainForm::quickActionExecute, "TQuickForm"},
    {"exitAction", "離開 F12", Qt::Key_F12, &TMainForm::exitActionExecute, nullptr},
    {"sampleAction", "建入示範", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S), &TMainForm::sampleActionExecute,
     "TSampleForm"},
    {"resetAction", "resetAction", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_R), &TMainForm::resetActionExecute,
     nullptr},
    {"balanceAction", "balanceAction", QKeySequence(), &TMainForm::balanceActionExecute, "TBalanceSheetForm"},
};

// The twelve buttons, row by row.
const char* const kButtonActions[12] = {"accCatAction",  "addGLAction",   "glAction",     "trialBalanceAction",
                                        "bsAction",      "plAction",      "yearEndAction", "analyseAction",
                                        "backupAction",  "helpAction",    "quickAction",  "exitAction"};
const char* const kButtonNames[12] = {"accCatButton",  "addGLButton",   "glButton",      "trialBalanceButton",
                                      "bsButton",      "plButton",      "yearEndButton", "analyseButton",
                                      "backupButton",  "helpButton",    "quickButton",   "exitButton"};

struct MenuItemDef {
    const char* name;
    const char* caption;
    const char* action;           // the command it runs, or null
    void (TMainForm::*handler)();  // else its own handler
    const char* formClass;        // the form its own handler needs
};

struct MenuDef {
    const char* name;
    const char* caption;
    std::vector<MenuItemDef> items;
};

const std::vector<MenuDef>& menus() {
    static const std::vector<MenuDef> defs = {
        {"systemMenu",
         "系統 (&S)",
         {{"backupMenuItem", "資料庫備份 (&B)", "backupAction", nullptr, nullptr},
          {"passwordMenuItem", "登入密碼設定 (&P)", nullptr, &TMainForm::passwordMenuItemClick, nullptr},
          {"exitMenuItem", "離開 (&X)", "exitAction", nullptr, nullptr}}},
        {"ledgerMenu",
         "總帳 (&L)",
         {{"accCatMenuItem", "科目表設定 (&S)", "accCatAction", nullptr, nullptr},
          {"addGLMenuItem", "建立傳票 (&B)", "addGLAction", nullptr, nullptr},
          {"glMenuItem", "傳票列表 (&Q)", "glAction", nullptr, nullptr},
          {"detailReport", "帳戶交易查詢 (&T)", nullptr, &TMainForm::detailReportClick, "TCheckLedgerForm"},
          {"generalLedgerReport", "總帳列表 (&G)", nullptr, &TMainForm::generalLedgerReportClick,
           "TLedgerReporttForm"},
          {"yearEndMenuItem", "結算 (&Y)", "yearEndAction", nullptr, nullptr}}},
        {"reportMenu",
         "報表 (&V)",
         {{"trialBalanceMenuItem", "試算表 (&T)", "trialBalanceAction", nullptr, nullptr},
          {"bsMenuItem", "資產負債表 (&B)", "bsAction", nullptr, nullptr},
          {"plMenuItem", "損益表 (&P)", "plAction", nullptr, nullptr},
          {"analyseMenuItem", "圖表分析 (&A)", "analyseAction", nullptr, nullptr}}},
        {"helpMenu",
         "說明 (&H)",
         {{"helpMenuItem", "說明 (&H)", "helpAction", nullptr, nullptr},
          {"N2", "遙控支援", nullptr, &TMainForm::N2Click, "TTeamviewerForm"},
          {"about", "關於 (&A)", nullptr, &TMainForm::aboutClick, nullptr}}},
    };
    return defs;
}

// The message keys, in key order, with their default texts; the hidden memo `lang` holds the texts.
const std::pair<const char*, const char*> kMessages[] = {
    {"0", "會計系統 (總帳版)"}, {"1", "資料庫開啟錯誤."}, {"2", "資料庫不能同時開啟."},
    {"3", "密碼錯誤"},          {"4", "TEST"},            {"5", "關閉系統?"},
    {"7", "登入密碼已成功更改."}, {"8", "刪除所有傳票?"},  {"9", "請輸入指令密碼:"},
    {"10", "指令密碼錯誤."},    {"11", "未設定指令密碼."},
};

QString messageDefaults() {
    QStringList lines;
    for (const auto& [key, text] : kMessages) lines << QString::fromUtf8(text);
    return lines.join('\n');
}

QString missingTip(const char* formClass) {
    return QStringLiteral("此功能未安裝 (%1)").arg(QString::fromLatin1(formClass));
}

// The about box: the title (the main window's caption), the program, its version and the books' file.
class TAboutBox : public TSForm {
public:
    TAboutBox(QWidget* owner, const QString& title, const QString& file)
        : TSForm(owner, "TAboutBox", "AboutBox", [](TSForm& f) {
              f.setCaption("關於");
              f.setFixedSize(520, 260);
              f.setFont(chineseFont(16, false));
              auto* t = makeComponent<QLabel>(f, &f, "title", "TsLabel");
              t->setAlignment(Qt::AlignCenter);
              setLabelAutoSize(t, false);
              t->setFont(chineseFont(24, true));
              t->setGeometry(10, 20, 500, 40);
              auto* program = makeComponent<QLabel>(f, &f, "programName", "TsLabel");
              program->setAlignment(Qt::AlignCenter);
              setLabelAutoSize(program, false);
              program->setGeometry(10, 76, 500, 26);
              auto* version = makeComponent<QLabel>(f, &f, "version", "TsLabel");
              version->setAlignment(Qt::AlignCenter);
              setLabelAutoSize(version, false);
              version->setGeometry(10, 106, 500, 26);
              auto* file = makeComponent<QLabel>(f, &f, "fileName", "TsLabel");
              file->setAlignment(Qt::AlignCenter);
              setLabelAutoSize(file, false);
              file->setWordWrap(true);
              file->setGeometry(10, 136, 500, 52);
              QAction* ok = f.addCommand("okAction", "確定 Esc", Qt::Key_Escape, [&f] { f.setModalResult(mrOk); });
              auto* button = makeComponent<Button>(f, &f, "okButton", "TsBitBtn");
              button->setGeometry(190, 200, 140, 40);
              button->setAction(ok);
          }) {
        control<QLabel>("title")->setText(title);
        control<QLabel>("programName")->setText(QStringLiteral("Vorlix"));
        control<QLabel>("version")->setText(QStringLiteral("版本 %1").arg(QString::fromLatin1(kVersion)));
        control<QLabel>("fileName")->setText(QDir::toNativeSeparators(file));
    }
};

}  // namespace

TMainForm::TMainForm(QWidget* owner, Seams seams)
    : TSForm(owner, "TMainForm", "MainForm", [](TSForm& f) {
          f.setCaption("會計系統 (總帳版)");
          f.setFixedSize(900, 640);
          f.setFont(chineseFont(16, false));

          auto* title = makeComponent<TitleBar>(f, &f, "sTitleBar1", "TsTitleBar");
          title->setGeometry(0, 0, 900, kTitleBarHeight);
          title->setItems({QStringLiteral("會計系統 (總帳版)")});

          for (const CommandDef& c : kCommands) {
              auto handler = c.handler;
              f.addCommand(c.name, c.caption, c.shortcut, onForm(f, handler));
          }

          auto* bar = new QMenuBar(&f);
          bar->setObjectName("MainMenu1");
          bar->setNativeMenuBar(false);
          bar->setGeometry(0, kTitleBarHeight, 900, kMenuHeight);
          for (const MenuDef& m : menus()) {
              QMenu* menu = bar->addMenu(QString::fromUtf8(m.caption));
              menu->setObjectName(QString::fromLatin1(m.name));
              menu->menuAction()->setObjectName(QString::fromLatin1(m.name));  // one workbook row per menu, apart from its items
              f.registerComponent(menu->menuAction(), "TTntMenuItem");
              for (const MenuItemDef& item : m.items) {
                  QAction* a = menu->addAction(QString::fromUtf8(item.caption));
                  a->setObjectName(QString::fromLatin1(item.name));
                  f.registerComponent(a, "TTntMenuItem");
                  if (item.action != nullptr) {
                      QAction* command = f.command(item.action);
                      QObject::connect(a, &QAction::triggered, command, &QAction::trigger);
                      QObject::connect(command, &QAction::changed, a, [a, command] {
                          a->setEnabled(command->isEnabled());
                          a->setToolTip(command->toolTip());
                      });
                  } else {
                      auto handler = item.handler;
                      QObject::connect(a, &QAction::triggered, &f,
                                       f.guarded([h = onForm(f, handler)](auto&&...) { h(); }));
                  }
              }
          }
          // Menus of other editions: present, empty and hidden.
          for (const char* name : {"inventoryMenu", "receiableMenu", "payableMenu"}) {
              QMenu* menu = bar->addMenu(QString::fromLatin1(name));
              menu->setObjectName(QString::fromLatin1(name));
              menu->menuAction()->setObjectName(QString::fromLatin1(name));
              f.registerComponent(menu->menuAction(), "TTntMenuItem");
              menu->menuAction()->setVisible(false);
          }

          auto* client = new QWidget(&f);
          client->setObjectName("clientArea");
          client->setGeometry(0, kTop, 900, 640 - kTop);
          QPalette green = client->palette();
          green.setColor(QPalette::WindowText, QColor(kDarkGreen));
          int y = 0;
          for (auto [name, height] : {std::pair{"topSpacer", 26}, {"companyName", 37}, {"bottomSpacer", 30}}) {
              auto* label = makeComponent<QLabel>(f, client, name, "TsLabel");
              label->setAlignment(Qt::AlignCenter);
              setLabelAutoSize(label, false);
              label->setFont(chineseFont(37, true));
              label->setPalette(green);
              label->setGeometry(0, y, 900, height);
              y += height;
          }
          setCaptionOf(f.findChild<QLabel*>("companyName"), "示範有限公司");

          const int lefts[3] = {102, 342, 582};
          const int tops[4] = {96, 200, 304, 408};
          for (int i = 0; i < 12; ++i) {
              auto* button = makeComponent<Button>(f, client, kButtonNames[i], "TsSpeedButton");
              button->setFont(chineseFont(19, true));
              button->setGeometry(lefts[i % 3], tops[i / 3], 200, 80);
              button->setFocusPolicy(Qt::NoFocus);
              button->setAction(f.command(kButtonActions[i]));
          }

          auto* hotkeys = makeComponent<Panel>(f, client, "hotkeyPanel", "TsPanel");
          hotkeys->setGeometry(0, 640 - kTop - 70, 900, 70);
          auto* center = makeComponent<Panel>(f, hotkeys, "hotkeyCenterPanel", "TsPanel");
          center->setGeometry(0, 0, 600, 70);
          hotkeys->hide();

          auto* memo = makeComponent<LazyMemo>(f, &f, "lang", "TMemo");
          memo->setPlainText(messageDefaults());
          memo->hide();
      }),
      seams_(std::move(seams)) {
    db_ = seams_.db != nullptr ? seams_.db : &mainDatabase();
    factory_ = seams_.factory != nullptr ? seams_.factory : &FormFactory::program();
    shell_ = seams_.shell != nullptr ? seams_.shell : &desktopShellOpener();
    if (seams_.settingsPath.isEmpty()) seams_.settingsPath = SettingsFile::defaultPath();

    companyName = control<QLabel>("companyName");
    sTitleBar1 = control<TitleBar>("sTitleBar1");
    hotkeyPanel = control<Panel>("hotkeyPanel");
    hotkeyCenterPanel = control<Panel>("hotkeyCenterPanel");
    MainMenu1 = control<QMenuBar>("MainMenu1");
    inventoryMenu = control<QMenu>("inventoryMenu");
    receiableMenu = control<QMenu>("receiableMenu");
    payableMenu = control<QMenu>("payableMenu");
    lang = control<LazyMemo>("lang");

    exitTimer = new QTimer(this);
    exitTimer->setObjectName("exitTimer");
    exitTimer->setInterval(1);
    exitTimer->setSingleShot(true);
    connect(exitTimer, &QTimer::timeout, this, guarded([this](auto&&...) { exitTimerTimer(); }));

    // The message keys, in key order.
    for (const auto& [key, text] : kMessages) translateText(QString::fromLatin1(key), QString::fromUtf8(text));
    disableMissingCommands();
}

TMainForm::TMainForm(QWidget* owner) : TMainForm(owner, Seams{}) {}

TMainForm::~TMainForm() = default;

void TMainForm::disableMissingCommands() {
    for (const CommandDef& c : kCommands) {
        if (c.formClass == nullptr || factory_->has(QString::fromLatin1(c.formClass))) continue;
        QAction* a = command(c.name);
        a->setEnabled(false);
        a->setToolTip(missingTip(c.formClass));
    }
    for (const MenuDef& m : menus())
        for (const MenuItemDef& item : m.items) {
            QAction* a = control<QAction>(item.name);
            if (item.action != nullptr) {
                QAction* command = this->command(item.action);
                a->setEnabled(command->isEnabled());
                a->setToolTip(command->toolTip());
            } else if (item.formClass != nullptr && !factory_->has(QString::fromLatin1(item.formClass))) {
                a->setEnabled(false);
                a->setToolTip(missingTip(item.formClass));
            }
        }
    // Buttons show their command's tooltip.
    for (int i = 0; i < 12; ++i) control<Button>(kButtonNames[i])->setToolTip(command(kButtonActions[i])->toolTip());
}

// ---- start-up ----

void TMainForm::formShow() {
    if (started_) return;
    started_ = true;
    // Start once the window is on the screen, so that the login prompt and messages stand above it.
    QTimer::singleShot(0, this, guarded([this](auto&&...) { FormShow(); }));
}

std::optional<QString> TMainForm::showLoginForm() {
    if (!loginForm_) loginForm_ = std::make_unique<TLoginForm>(this);
    if (loginForm_->showModal() != mrOk) return std::nullopt;
    return loginForm_->password->text();
}

void TMainForm::FormShow() {
    closeWithoutAsking = false;
    const QString folder = seams_.workingFolder.isEmpty() ? QDir::currentPath() : seams_.workingFolder;
    paths_ = BooksPaths::forFolder(folder);
    hooks_ = seams_.hooks ? *seams_.hooks : bookHooks();

    StartupService::Seams s;
    s.translate = [this](const QString& key, const QString& text) { return translateText(key, text); };
    s.askLogin = seams_.askLogin ? seams_.askLogin : [this] { return showLoginForm(); };
    s.shell = shell_;
    s.hooks = hooks_;
    s.beforeStep = seams_.beforeStep;
    s.openAhead = seams_.openAhead;
    StartupService service(*db_, s, this);
    outcome_ = service.run(paths_, captionOf(companyName));
    loginForm_.reset();

    if (db_->isOpen()) setCaptionOf(sTitleBar1, translateText("0", "會計系統 (總帳版)"));
    inventoryMenu->menuAction()->setVisible(false);
    receiableMenu->menuAction()->setVisible(false);
    payableMenu->menuAction()->setVisible(false);
    hotkeyPanel->hide();
    if (outcome_ != StartupService::Outcome::Ready) {
        exitTimer->start();
        return;
    }
    setCaptionOf(companyName, service.companyName());
    if (service.companyName().size() > 30) {
        QFont smaller = companyName->font();
        smaller.setPixelSize(20);
        companyName->setFont(smaller);
    }
    std::fprintf(stderr, "vorlix: books open: %s\n", paths_.databaseFile.toUtf8().constData());
    std::fflush(stderr);
    emit booksOpened();
    // The daily backup once the window is ready and painted: a due backup shows its progress above it.
    QTimer::singleShot(0, this, [this] {
        guarded([this](auto&&...) { runDailyBackup(); })();
        emit dailyBackupChecked();
    });
    // The voucher numbers the first save checks, made ahead in short steps while the window waits for the
    // user, from where the start-up's opening thread left them: on large books a reading at the first save
    // would hold that save for a second or more. They start a moment after the window is ready, once its
    // first paint is done.
    numbersTimer_ = new QTimer(this);
    numbersTimer_->setSingleShot(true);
    connect(numbersTimer_, &QTimer::timeout, this, [this] { buildVoucherNumbersStep(); });
    numbersTimer_->start(100);
}

void TMainForm::buildVoucherNumbersStep() {
    if (!db_->isOpen()) return;
    // Under a modal form too (the voucher form is one): a step reads inside the form's transaction and leaves
    // it open, and waits while that transaction has changed something (Busy).
    VoucherNumbers& numbers = VoucherNumbers::of(*db_);
    const int builds = numbers.builds();
    VoucherNumbers::Step step = VoucherNumbers::Step::Done;
    try {
        step = numbers.buildStep(std::chrono::milliseconds(15));
        if (numbers.builds() != builds) startupTrace("main window: voucher numbers read");
    } catch (const std::exception& e) {
        // Nothing is lost: the first save builds the numbers itself and shows a failure then.
        std::fprintf(stderr, "vorlix: voucher numbers not made ahead: %s\n", e.what());
        return;
    }
    if (step == VoucherNumbers::Step::Busy) {
        numbersTimer_->start(200);
        return;
    }
    // The steps go over the headers of the whole file once: the pages they read are given back to the file's
    // page cache every few steps (some tens of megabytes at a million vouchers), so that what the program
    // holds stays what it uses.
    if (step == VoucherNumbers::Step::Done || ++stepsUnreleased_ == stepsPerRelease) {
        releaseSharedMappings(paths_.databaseFile);
        stepsUnreleased_ = 0;
    }
    if (step == VoucherNumbers::Step::More) numbersTimer_->start(0);
}

// ---- commands ----

void TMainForm::runForm(const char* className, int commits, const FormRequest& request) {
    std::unique_ptr<VclForm> form = factory_->create(QString::fromLatin1(className), this, request);
    if (commits & commitBeforeShow) db_->commit();
    if (form) form->showModal();
    if (commits & commitAfterShow) db_->commit();
    // What the form changed may call for the voucher numbers to be read again: ahead of the next save.
    if (numbersTimer_ != nullptr && !numbersTimer_->isActive()) numbersTimer_->start(0);
}

void TMainForm::runDailyBackup() {
    if (hooks_.runDailyBackup) hooks_.runDailyBackup(this);
}

void TMainForm::helpActionExecute() {
    const QString page = paths_.dataFolder + "/help/index.htm";
    if (QFileInfo::exists(page)) shell_->openFile(page);
}

void TMainForm::accCatActionExecute() { runForm("TAccCatForm", commitAfterShow, {}); }

void TMainForm::addGLActionExecute() {
    FormRequest request;
    {
        dbCursor<AccValue> settings;
        if (settings.selectAll() > 0) request.nextVoucherNumber = settings->generalLedger;
    }
    runForm("TGeneralLedgerForm", commitBeforeShow, request);
    runDailyBackup();
}

void TMainForm::glActionExecute() { runForm("TGeneralLedgerListForm", noCommit, {}); }
void TMainForm::trialBalanceActionExecute() { runForm("TTrialBalanceForm", commitBeforeShow, {}); }
void TMainForm::bsActionExecute() { runForm("TBalanceSheetForm", noCommit, {}); }
void TMainForm::balanceActionExecute() { bsActionExecute(); }
void TMainForm::plActionExecute() { runForm("TProfitLostForm", noCommit, {}); }
void TMainForm::yearEndActionExecute() { runForm("TYearEndForm", noCommit, {}); }
void TMainForm::analyseActionExecute() { runForm("TAnalyseForm", noCommit, {}); }
void TMainForm::backupActionExecute() { runForm("TBackupForm", noCommit, {}); }
void TMainForm::quickActionExecute() { runForm("TQuickForm", noCommit, {}); }
void TMainForm::sampleActionExecute() { runForm("TSampleForm", noCommit, {}); }
void TMainForm::exitActionExecute() { close(); }

void TMainForm::detailReportClick() {
    FormRequest request;
    request.toDate = todayDate();
    request.toDate.setTime("23:59");
    runForm("TCheckLedgerForm", noCommit, request);
}

void TMainForm::generalLedgerReportClick() { runForm("TLedgerReporttForm", noCommit, {}); }

void TMainForm::N2Click() { runForm("TTeamviewerForm", noCommit, {}); }

void TMainForm::aboutClick() {
    TAboutBox box(this, caption(), paths_.databaseFile);
    box.showModal();
}

void TMainForm::passwordMenuItemClick() {
    dbCursor<Config> config(dbCursorWritable);
    if (config.selectAll() == 0) return;
    TPasswordForm form(this);
    form.currentPassword = config->password != nullptr ? config->password : "";
    if (form.showModal() != mrOk) return;
    // The modal loop may have ended the transaction (a commit elsewhere resets the cursors): find it again.
    if (config.selectAll() == 0) return;
    const std::string stored = protectLoginPassword(QString::fromStdString(form.currentPassword));
    config->password = const_cast<char*>(stored.c_str());
    config.update();
    db_->commit();
    showInfo(translateText("7", "登入密碼已成功更改."), this);
}

void TMainForm::resetActionExecute() {
    QString problem;
    const std::optional<std::string> stored = storedCommandPassword(seams_.settingsPath, &problem);
    if (!stored) {
        // A settings file that is not used sets no password; say which file and why.
        const QString unset = translateText("11", "未設定指令密碼.");
        showInfo(problem.isEmpty() ? unset : unset + u'\n' + problem, this);
        return;
    }
    if (!askYesNo(translateText("8", "刪除所有傳票?"), this, false)) return;
    QString typed = QStringLiteral("Password");
    if (!askInput(translateText("9", "請輸入指令密碼:"), typed, this, false)) return;
    if (!verifyCommandPassword(typed, *stored)) {
        showInfo(translateText("10", "指令密碼錯誤."), this);
        return;
    }
    dbCursor<GeneralLedger> vouchers(dbCursorWritable);
    if (vouchers.selectAll() > 0) vouchers.removeAllSelected();  // each voucher takes its lines with it
    db_->commit();
}

// ---- close ----

bool TMainForm::FormClose() {
    if (!db_->isOpen()) return true;
    if (!closeWithoutAsking) {
        if (!askYesNo(translateText("5", "關閉系統?"), this, false)) return false;
        hide();
        for (QAction* a : findChildren<QAction*>()) a->setShortcut(QKeySequence());
    }
    // Books that never finished starting (a failed start, a cancelled login) get no exit backup.
    if (booksReady() && hooks_.runExitBackup) hooks_.runExitBackup(this);
    return true;
}

void TMainForm::closeEvent(QCloseEvent* event) {
    bool proceed = true;
    handlerGuard([&] { proceed = FormClose(); });
    if (!proceed) {
        event->ignore();
        return;
    }
    TSForm::closeEvent(event);
    event->accept();
    hide();
    emit closed();
}

void TMainForm::exitTimerTimer() {
    exitTimer->stop();
    closeWithoutAsking = true;
    // A modal form still open (an exit asked for from outside) closes first, as its close box would.
    if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr && modal != this) {
        modal->close();
        exitTimer->start();
        return;
    }
    close();
}

void TMainForm::requestExit() {
    if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr && modal != this) modal->close();
    exitTimer->start();
}

void TMainForm::FormResize() {
    hotkeyCenterPanel->move((hotkeyPanel->width() - hotkeyCenterPanel->width()) / 2, hotkeyCenterPanel->y());
}

void TMainForm::resizeEvent(QResizeEvent* event) {
    TSForm::resizeEvent(event);
    FormResize();
}
