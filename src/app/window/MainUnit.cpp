// The main window's life: construction over the controller, the controls
// and menus, the tray icon, the reports of the background wired in, the
// prompts, theme changes from the desktop, and the end of the run (close to
// the tray, Exit, the end of the session).

#include "app/window/MainUnit.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QKeyEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

#include "app/window/Dialogs.h"
#include "app/window/LsAppIcon.h"
#include "app/window/LsDesktop.h"
#include "app/window/LsNotify.h"
#include "app/window/LsUiQueue.h"
#include "app/window/MainConst.h"
#include "core/LsApp.h"
#include "ui/LsTheme.h"

namespace Ls {

using namespace Ls::Ui;

namespace {

// Ctrl+Q in any other window of the program (a dialog, a box, the link
// prompt, an open menu): the window's own shortcut does not reach there, as
// a shortcut counts only in the window that has it, and a modal dialog
// blocks the main window's. What is open closes, as Cancel would close it,
// and then the run ends.
class TQuitKeys : public QObject {
public:
    TQuitKeys(QWidget* main, std::function<void()> quit)
        : QObject(main), FMain(main), FQuit(std::move(quit)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        auto* widget = qobject_cast<QWidget*>(watched);
        if (key->key() != Qt::Key_Q || key->modifiers() != Qt::ControlModifier || !widget ||
            widget->window() == FMain || key->isAutoRepeat()) {
            return false;
        }
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
        // Closing one may free it (the link prompt) or another.
        std::vector<QPointer<QDialog>> open;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QDialog*>(top); dialog && dialog->isVisible()) {
                open.emplace_back(dialog);
            }
        }
        for (const QPointer<QDialog>& dialog : open) {
            if (dialog) dialog->reject();
        }
        // After the dialogs' own loops have returned.
        QTimer::singleShot(0, FMain, FQuit);
        return true;
    }

private:
    QWidget* FMain;
    std::function<void()> FQuit;
};

} // namespace

TMainForm::TMainForm(TWindowOptions options, QWidget* parent)
    : QWidget(parent), FOptions(std::move(options)) {
    Init(FOptions.ThemeSwitch);
    setWindowTitle(QStringLiteral("Larkspan"));
    setWindowIcon(AppIcon());
    // The margins around the right-hand card show the window colour.
    setAutoFillBackground(true);
    FReceiver = new QObject(this);
    FQueue = std::make_shared<TUiQueue>(FReceiver);

    TControlSeams seams = FOptions.ControlSeams;
    if (!seams.Pump) seams.Pump = [queue = FQueue] { queue->Pump(); };
    if (!seams.HardExit) {
        seams.HardExit = [this] {
            // No dead icon may stay in the tray when the process is cut short.
            if (TrayIcon) TrayIcon->hide();
            std::fflush(stdout);
            std::_Exit(0);
        };
    }
    FController = std::make_unique<TAppController>(FOptions.Control, FQueue->Work(), seams);

    BuildUi();
    BuildMenus();
    BuildTray();
    AutostartToggle->SetChecked(FController->Autostart());
    TestUpdate();
    FRateTimer = new QTimer(this);
    connect(FRateTimer, &QTimer::timeout, this, [this] {
        RefreshPhones();
        RefreshPairs();
    });
    UpdateTimer = new QTimer(this);
    UpdateTimer->setSingleShot(false);
    connect(UpdateTimer, &QTimer::timeout, this, [this] { UpdateTimerTick(); });
    UpdateTimer->setInterval(int(FController->UpdateTimerTick()));
    if (!FOptions.TestUpdate) UpdateTimer->start();

    FThemeWatch = new TThemeWatch(FOptions.ThemeSwitch, QDBusConnection::sessionBus(), this);
    Notifier = new TNotifier(FOptions.NotifyBus.empty()
                                 ? QDBusConnection::sessionBus()
                                 : QDBusConnection::connectToBus(Text(FOptions.NotifyBus),
                                                                 QStringLiteral("larkspanNotify ") +
                                                                     Text(FOptions.NotifyBus)),
                             this);
    FThemeWatch->OnChange = [this] { ApplyTheme(); };
    Wire();
    WirePrompts();
    WireCommands();

    const QSize client(WindowWidth, WindowHeight);
    setMinimumSize(MinWidth, MinHeight);
    QSize size = client;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect room = screen->availableGeometry();
        size = size.boundedTo(room.size()).expandedTo(QSize(MinWidth, MinHeight));
        move(room.center() - QPoint(size.width() / 2, size.height() / 2));
    }
    resize(size);
    FBuilt = true;
    ApplyTheme();
    RefreshPhones();
    RefreshPairs();
    RefreshActivity();
    RefreshTray();
}

TMainForm::~TMainForm() {
    if (TrayIcon) TrayIcon->hide();
    if (LinkPrompt) delete LinkPrompt.data();
    if (!FEnded) StopCommands();
    // The run ends here if Exit did not end it, while the controller can
    // still be reached: what its threads queued meanwhile is delivered, and
    // that work refreshes this window through the controller. Then nothing
    // more reaches this window.
    if (!FController->Finished()) {
        FController->StopSync();
        FController->Finish();
    }
    FCommands.reset();
    FController.reset();
    FQueue->Close();
    FTestUpdateCancel = true;
    FJobs.JoinAll();
}

int TMainForm::S(double x) const { return Ui::S(Ppi(this), x); }

void TMainForm::Start() {
    FController->Start();
    ServeCommands();
}

bool TMainForm::TrayShown() const { return TrayIcon && TrayIcon->isVisible(); }

void TMainForm::BuildUi() {
    // The section titles of both columns.
    const TTextStyle heading{14, Strong, true, false, true, FormatLine};
    Side = new TUiPanel(this);
    Side->Surface = BackWindow;
    PhonesTitle = new TUiText(Side, QStringLiteral("iPhones"), heading);
    DeviceList = new TUiDeviceList(Side);
    DeviceList->SetBack(BackWindow);
    DeviceList->Empty = QStringLiteral("No iPhones yet");
    AddPhoneButton = new TUiButton(Side, QStringLiteral("Add iPhone"), {KindSecondary, IconPlus});
    AddComputerButton =
        new TUiButton(Side, QStringLiteral("Add computer"), {KindSecondary, IconPlus});
    AutostartText = new TUiText(Side, QStringLiteral("Start at login"));
    AutostartToggle = new TUiToggle(Side);
    AutostartToggle->SetBack(BackWindow);
    VersionText = new TUiText(
        Side, QStringLiteral("Larkspan ") + Text(AppVersion()) + QStringLiteral(" Beta"),
        {12, Regular, true});
    UpdateCard = new TUiUpdateCard(Side);
    UpdateCard->hide();

    Main = new TUiPanel(this);
    Main->Card = true;
    Main->SetBack(BackWindow);
    Main->Surface = BackCard;
    DeviceTitle = new TUiText(Main, QString(), {22, Strong});
    DeviceInfo = new TUiText(Main, QString(), {14, Regular, true});
    MoreButton = new TUiButton(Main, QString(), {KindCircle, IconMore, BackCard});
    SyncNowButton =
        new TUiButton(Main, QStringLiteral("Sync now"), {KindSecondary, IconRefresh, BackCard});
    PairsTitle = new TUiText(Main, QStringLiteral("Folder pairs"), heading);
    AddPairButton =
        new TUiButton(Main, QStringLiteral("Add folder pair"), {KindPrimary, IconPlus, BackCard});
    PairList = new TUiPairList(Main);
    PairList->SetBack(BackCard);
    PairList->Empty = QStringLiteral(
        "No folder pairs yet. Add a folder on the iPhone and a folder on this computer.");
    ActivityTitle = new TUiText(Main, QStringLiteral("Activity"), heading);
    ActivityList = new TUiActivityList(Main);
    ActivityList->SetBack(BackCard);
    ActivityList->Empty = QStringLiteral("Nothing copied yet.");
    Welcome = new TUiWelcome(Main);
    Welcome->hide();
}

void TMainForm::BuildMenus() {
    PhoneMenu = new QMenu(this);
    RenamePhoneItem = PhoneMenu->addAction(QStringLiteral("Rename..."));
    PauseDeviceItem = PhoneMenu->addAction(QStringLiteral("Pause syncing with this device"));
    UnlinkPhoneItem = PhoneMenu->addAction(QStringLiteral("Unlink iPhone..."));
    connect(RenamePhoneItem, &QAction::triggered, this, [this] { RenamePhoneItemClick(); });
    connect(PauseDeviceItem, &QAction::triggered, this, [this] { PauseDeviceItemClick(); });
    connect(UnlinkPhoneItem, &QAction::triggered, this, [this] { UnlinkPhoneItemClick(); });
    PauseAllItem = new QAction(QStringLiteral("Pause syncing"), this);
    connect(PauseAllItem, &QAction::triggered, this, [this] { PauseAllItemClick(); });

    MoreMenu = new QMenu(this);
    MoreMenu->addAction(RenamePhoneItem);
    MoreMenu->addAction(PauseDeviceItem);
    MoreMenu->addAction(UnlinkPhoneItem);
    MoreMenu->addSeparator();
    MoreMenu->addAction(PauseAllItem);
    QuitItem = MoreMenu->addAction(QStringLiteral("Quit Larkspan"));
    QuitItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    QuitItem->setShortcutContext(Qt::WindowShortcut);
    // Ctrl+Q works wherever the focus is in the window, the menu closed,
    // and in the program's other windows too.
    addAction(QuitItem);
    connect(QuitItem, &QAction::triggered, this, [this] { ExitItemClick(); });
    qApp->installEventFilter(new TQuitKeys(this, [this] { ExitItemClick(); }));

    PairMenu = new QMenu(this);
    DetailsItem = PairMenu->addAction(QStringLiteral("Show Details..."));
    OpenFolderItem = PairMenu->addAction(QStringLiteral("Open Folder"));
    AllowDeletesItem = PairMenu->addAction(QStringLiteral("Allow Deletions"));
    RenameItem = PairMenu->addAction(QStringLiteral("Rename on iPhone..."));
    PausePairItem = PairMenu->addAction(QStringLiteral("Pause syncing this pair"));
    RemovePairItem = PairMenu->addAction(QStringLiteral("Remove Pair..."));
    connect(PairMenu, &QMenu::aboutToShow, this, [this] { PairMenuPopup(); });
    connect(DetailsItem, &QAction::triggered, this, [this] { ShowPairDetails(SelectedIndex); });
    connect(OpenFolderItem, &QAction::triggered, this, [this] { OpenFolderItemClick(); });
    connect(AllowDeletesItem, &QAction::triggered, this, [this] { AllowDeletesItemClick(); });
    connect(RenameItem, &QAction::triggered, this, [this] { RenameItemClick(); });
    connect(RemovePairItem, &QAction::triggered, this, [this] { RemovePairItemClick(); });
    connect(PausePairItem, &QAction::triggered, this, [this] { PausePairItemClick(); });
    for (QMenu* menu : {PhoneMenu, MoreMenu, PairMenu}) {
        connect(menu, &QMenu::aboutToHide, this, [this] { RecheckHovers(); });
    }
}

void TMainForm::RecheckHovers() {
    // NOTE: the toolkit's controls have no meta-object of their own, so
    // findChildren<TUiControl*> would hand out every widget: cast each.
    for (QWidget* child : findChildren<QWidget*>()) {
        if (auto* control = dynamic_cast<TUiControl*>(child)) control->RecheckHover();
    }
}

void TMainForm::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A dialog or menu that closed took the pointer's leave with it.
    if (event->type() == QEvent::ActivationChange) RecheckHovers();
}

void TMainForm::BuildTray() {
    TrayMenu = new QMenu(this);
    OpenItem = TrayMenu->addAction(QStringLiteral("Open Larkspan"));
    TraySyncItem = TrayMenu->addAction(QStringLiteral("Sync Now"));
    TrayMenu->addAction(PauseAllItem);
    ExitItem = TrayMenu->addAction(QStringLiteral("Exit"));
    // Hidden until an update is offered, directly before "Exit".
    TrayUpdateItem = new QAction(TrayMenu);
    TrayUpdateItem->setVisible(false);
    TraySeparator = new QAction(TrayMenu);
    TraySeparator->setSeparator(true);
    TraySeparator->setVisible(false);
    TrayMenu->insertAction(ExitItem, TrayUpdateItem);
    TrayMenu->insertAction(ExitItem, TraySeparator);
    connect(OpenItem, &QAction::triggered, this, [this] { ShowWindow(); });
    connect(TraySyncItem, &QAction::triggered, this, [this] { SyncNowButtonClick(); });
    connect(ExitItem, &QAction::triggered, this, [this] { ExitItemClick(); });
    connect(TrayUpdateItem, &QAction::triggered, this, [this] {
        ShowWindow();
        FController->StartUpdate();
    });

    TrayIcon = new QSystemTrayIcon(AppIcon(), this);
    TrayIcon->setToolTip(QStringLiteral("Larkspan"));
    TrayIcon->setContextMenu(TrayMenu);
    connect(TrayIcon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
                    ShowWindow();
                }
            });
    CheckTray();
    // Started at login, the panel that holds the tray may come up after us,
    // and a panel may go while we run: the icon follows it for the whole run.
    auto* watch = new QTimer(this);
    connect(watch, &QTimer::timeout, this, [this] { CheckTray(); });
    watch->start(FOptions.Timing.TrayCheckMs);
}

void TMainForm::CheckTray() {
    if (FEnded) return;
    const bool available = FOptions.Seams.TrayAvailable ? FOptions.Seams.TrayAvailable()
                                                        : QSystemTrayIcon::isSystemTrayAvailable();
    if (available == TrayIcon->isVisible()) return;
    TrayIcon->setVisible(available);
    // A window hidden in a tray that went away could not be reached again.
    if (!available && FBuilt && isHidden()) showMinimized();
}

void TMainForm::Wire() {
    DeviceList->OnSelect = [this](int index) {
        const std::vector<TPhone> devices = FController->Store().Phones();
        if (index < 0 || index >= int(devices.size()) || devices[index].id == SelectedPhone) return;
        SelectedPhone = devices[index].id;
        RefreshPhones();
        RefreshPairs();
        RefreshActivity();
    };
    DeviceList->OnMenu = [this](int, QPoint screen) { PopupPhoneMenu(screen); };
    MoreButton->OnClick = [this] {
        PreparePhoneMenu();
        MoreMenu->popup(MoreButton->mapToGlobal(QPoint(0, MoreButton->height())));
    };
    PairList->OnMenu = [this](int index, QPoint screen) { PopupPairMenu(index, screen); };
    PairList->OnAction = [this](int index) { PairAction(index); };
    PairList->OnDetails = [this](int index) { ShowPairDetails(index); };
    PairList->OnOpen = [this](int index) {
        SelectedIndex = index;
        OpenFolderItemClick();
    };
    UpdateCard->MainButton->OnClick = [this] { FController->UpdatePressed(); };
    UpdateCard->SecondButton->OnClick = [this] { FController->SnoozeUpdate(); };
    UpdateCard->OnLink = [this] {
        const QString page = Text(DownloadPageAddress());
        if (FOptions.Seams.OpenUrl) {
            FOptions.Seams.OpenUrl(page);
        } else {
            OpenUrlDefault(page);
        }
    };
    Welcome->PhoneButton->OnClick = [this] { AddPhone(); };
    Welcome->ComputerButton->OnClick = [this] { AddComputer(); };
    AddPhoneButton->OnClick = [this] { AddPhone(); };
    AddComputerButton->OnClick = [this] { AddComputer(); };
    AddPairButton->OnClick = [this] { AddPair(); };
    SyncNowButton->OnClick = [this] { SyncNowButtonClick(); };
    AutostartToggle->OnChange = [this] { ApplyAutostart(AutostartToggle->Checked); };
    WireController();
}

void TMainForm::WireController() {
    TAppController& c = *FController;
    c.OnEvent = [this](const TEvent& event) {
        AddActivity(event);
        NotifyEvent(event);
        RefreshTray();
    };
    c.OnDeviceState = [this](const std::string&, const std::string&) {
        RefreshPhones();
        RefreshTray();
    };
    c.OnPairState = [this](const std::string& pairId, const TPairState& state) {
        RefreshPairs();
        NotifyPairState(pairId, state);
        RefreshTray();
    };
    c.OnProgress = [this](const TPairProgress& progress) {
        TrackRate(progress);
        RefreshPhones();
        RefreshPairs();
        RefreshTray();
    };
    c.OnDevicesChanged = [this] {
        RefreshPhones();
        RefreshPairs();
        RefreshTray();
    };
    c.OnUpdateChanged = [this] {
        ShowUpdate();
        NotifyUpdate();
    };
    c.OnEnding = [this] {
        FEnding = true;
        EndRun();
    };
}

void TMainForm::WirePrompts() {
    TPromptBroker& prompts = FController->Prompts();
    prompts.OnShow = [this](const TPrompt& prompt, TPromptBroker::TAnswer answer) {
        // The broker refuses a second question itself; one box at a time.
        LinkPrompt = OpenLinkPrompt(this, prompt, [this, answer](bool yes) {
            LinkPrompt = nullptr;
            answer(yes);
        });
        if (LinkPrompt) QApplication::alert(LinkPrompt);
        NotifyPrompt(prompt);
    };
    prompts.OnClosed = [this](const TPrompt&) {
        if (LinkPrompt) LinkPrompt->close();
    };
}

void TMainForm::ShowWindow() {
    if (FEnded) return;
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
    WatchMapped(MapRetries);
}

void TMainForm::WatchMapped(int tries) {
    QTimer::singleShot(FOptions.Timing.MapCheckMs, this, [this, tries] {
        if (FEnded || !isVisible() || isMinimized()) return;
        const QWindow* native = windowHandle();
        if (!native || native->isExposed()) return;
        // NOTE: a window manager that starts while the window is first shown
        // has already redirected our map request to itself and may drop it
        // while it sets up (openbox did, in a few of a hundred starts that
        // came 0 to 0.06 s after it): the window stays unmapped and nothing
        // tells Qt.
        // A second request reaches the running window manager.
        hide();
        show();
        raise();
        activateWindow();
        if (tries > 1) WatchMapped(tries - 1);
    });
}

void TMainForm::ExitItemClick() {
    FEnding = true;
    if (isVisible()) {
        close();
    } else {
        EndRun();
    }
}

void TMainForm::EndSession() {
    // Never asks: whatever is open, the run ends.
    FEnding = true;
    EndRun();
}

void TMainForm::closeEvent(QCloseEvent* event) {
    if (!FEnding) {
        event->ignore();
        // Without a tray icon a hidden window could not be reached again.
        if (TrayShown()) {
            hide();
        } else {
            showMinimized();
        }
        return;
    }
    event->accept();
    EndRun();
}

void TMainForm::EndRun() {
    if (FEnded) return;
    FEnded = true;
    UpdateTimer->stop();
    FRateTimer->stop();
    if (LinkPrompt) LinkPrompt->close();
    hide();
    StopCommands();
    FController->StopSync();
    if (TrayIcon) TrayIcon->hide();
    if (OnEnded) OnEnded();
}

void TMainForm::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    LayoutUi();
}

void TMainForm::ApplyTheme() {
    ApplyAppTheme();
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Rgb(Pal().Window));
    setPalette(palette);
    Repaint(this);
}

void TMainForm::UpdateTimerTick() { UpdateTimer->setInterval(int(FController->UpdateTimerTick())); }

void TMainForm::ApplyAutostart(bool on) {
    std::string error;
    (void)FController->SetAutostart(on, error);
    // What the toggle shows is what the desktop will do.
    AutostartToggle->SetChecked(FController->Autostart());
}

} // namespace Ls
