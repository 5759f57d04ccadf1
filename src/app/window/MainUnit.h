#pragma once
// The main window: a view over the application controller. It shows the
// linked devices, the selected device's folder pairs and its activity, the
// update offer and the tray icon, and turns the user's clicks into the
// controller's commands. Everything it does runs on the UI thread; the sync
// thread's and the server's reports arrive through the controller, queued
// onto this thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "app/control/LsCommands.h"
#include "app/control/LsController.h"
#include "app/control/LsTransferRate.h"
#include "app/window/MainConst.h"
#include "core/LsJobThreads.h"
#include "ui/LsCards.h"
#include "ui/LsLists.h"
#include "ui/LsWidgets.h"

class QAction;
class QMenu;
class QSystemTrayIcon;
class QTimer;

namespace Ls::Ui {
class TThemeWatch;
}

namespace Ls {

class TInstanceLock;
class TUiQueue;

// What the window asks of the desktop. Each empty member means the real one;
// tests give their own.
struct TWindowSeams {
    // Whether the desktop shows tray icons.
    std::function<bool()> TrayAvailable;
    // A Yes/No question; true for Yes.
    std::function<bool(const QString& title, const QString& text)> Confirm;
    // A one-line input box starting with value; true for OK.
    std::function<bool(const QString& title, const QString& prompt, QString& value)> Input;
    // Opens a folder in the desktop's file manager, a page in its browser.
    std::function<void(const QString& path)> OpenFolder;
    std::function<void(const QString& address)> OpenUrl;
    // Milliseconds of a steady clock (the speed and stall of copies).
    std::function<std::int64_t()> Clock;
};

// The window's own timings (tests shorten them).
struct TWindowTiming {
    int TrayCheckMs = Ls::TrayCheckMs;
    // While copies run, their speed and stall are shown anew this often.
    int RateRefreshMs = Ls::RateRefreshMs;
    int MapCheckMs = Ls::MapCheckMs;
};

// What the tray icon and its tooltip say about the whole program.
struct TTrayState {
    bool Syncing = false;
    int Percent = -1; // of the bytes being copied; -1 unknown
    bool Attention = false;
    bool Offline = false; // every linked device out of the network
    bool Paused = false;  // syncing is paused for every device
};
[[nodiscard]] QString TrayToolTip(const TTrayState& tray);
// A device state text that says the device cannot be reached now.
[[nodiscard]] bool IsOfflineText(const std::string& text);

class TNotifier;

struct TWindowOptions {
    TControlOptions Control;
    TControlSeams ControlSeams; // Pump and HardExit: the window's own when empty
    std::string ThemeSwitch;    // /theme=
    std::string TestLink;       // /testlink=, for the add-phone window
    bool TestUpdate = false;    // /testupdate
    TWindowSeams Seams;
    TWindowTiming Timing;
    // The bus address desktop notifications go to; empty: the session bus.
    std::string NotifyBus;
    // Where the commands of other starts arrive (larkspan /status ...);
    // null: none arrive (a test drives Commands() itself).
    TInstanceLock* Instance = nullptr;
};

class TMainForm : public QWidget {
public:
    explicit TMainForm(TWindowOptions options, QWidget* parent = nullptr);
    ~TMainForm() override;
    TMainForm(const TMainForm&) = delete;
    TMainForm& operator=(const TMainForm&) = delete;

    // Starts the sync thread and the peer server.
    void Start();

    // --- Lifecycle ---
    // Shown, restored when minimised, raised and activated: the tray's
    // "Open Larkspan", a click on the tray icon, a second start.
    void ShowWindow();
    // The tray's "Exit": the program ends.
    void ExitItemClick();
    // The desktop session ends or SIGTERM came: the program ends without asking.
    void EndSession();
    [[nodiscard]] bool Ending() const { return FEnding; }
    // The end of the run came (the background parts were told to stop).
    [[nodiscard]] bool Ended() const { return FEnded; }
    // Called once the run ended (the process entry quits its event loop).
    std::function<void()> OnEnded;

    [[nodiscard]] TAppController& Controller() { return *FController; }
    // The terminal's commands, served by this window as by a headless run.
    [[nodiscard]] TCommandServer& Commands() { return *FCommands; }
    [[nodiscard]] bool TrayShown() const;

    // --- Presentation ---
    void RefreshPhones();
    void RefreshPairs();
    void RefreshActivity();
    void LayoutUi();
    void ApplyTheme();
    void ShowUpdate();
    [[nodiscard]] static Ui::TUiActivityList::TRow ActivityRow(const TEvent& event,
                                                               const std::string& pairTitle);
    [[nodiscard]] std::string PairTitle(const std::string& pairId) const;
    [[nodiscard]] bool ShownEvent(const TEvent& event) const;
    // The pair of the card at SelectedIndex; false for none or a shared folder.
    [[nodiscard]] bool SelectedPair(TPair& pair) const;

    // --- Commands ---
    void AddPhone();
    void AddComputer();
    void AddPair();
    void SyncNowButtonClick();
    void PreparePhoneMenu();
    void UnlinkPhoneItemClick();
    void RenamePhoneItemClick();
    void PairMenuPopup();
    void OpenFolderItemClick();
    void AllowDeletesItemClick();
    void RenameItemClick();
    void RemovePairItemClick();
    // Everything that needs the user in the pair of the card at index: a
    // click on the card, Enter on it, or "Show Details..." in its menu.
    void ShowPairDetails(int index);
    void ApplyAutostart(bool on);
    // Pause or resume: everything ("Pause syncing" in the tray and the More
    // menu), the selected device (its menu), the pair of SelectedIndex.
    void PauseAllItemClick();
    void PauseDeviceItemClick();
    void PausePairItemClick();

    // --- State (UI thread) ---
    std::string SelectedPhone;
    std::vector<std::string> PairIds; // card order; "shared:" + path for a shared folder
    int SelectedIndex = -1;

    // --- Controls ---
    Ui::TUiPanel* Side = nullptr;
    Ui::TUiText* PhonesTitle = nullptr;
    Ui::TUiDeviceList* DeviceList = nullptr;
    Ui::TUiButton* AddPhoneButton = nullptr;
    Ui::TUiButton* AddComputerButton = nullptr;
    Ui::TUiText* AutostartText = nullptr;
    Ui::TUiToggle* AutostartToggle = nullptr;
    Ui::TUiText* VersionText = nullptr;
    Ui::TUiUpdateCard* UpdateCard = nullptr;
    Ui::TUiPanel* Main = nullptr;
    Ui::TUiText* DeviceTitle = nullptr;
    Ui::TUiText* DeviceInfo = nullptr;
    Ui::TUiButton* MoreButton = nullptr;
    Ui::TUiButton* SyncNowButton = nullptr;
    Ui::TUiText* PairsTitle = nullptr;
    Ui::TUiButton* AddPairButton = nullptr;
    Ui::TUiPairList* PairList = nullptr;
    Ui::TUiText* ActivityTitle = nullptr;
    Ui::TUiActivityList* ActivityList = nullptr;
    Ui::TUiWelcome* Welcome = nullptr;

    QMenu* PhoneMenu = nullptr;
    QAction* RenamePhoneItem = nullptr;
    QAction* UnlinkPhoneItem = nullptr;
    QAction* PauseDeviceItem = nullptr;
    // The More button's menu: the device's items, then "Quit Larkspan"
    // (Ctrl+Q anywhere in the window), the way out without a tray.
    QMenu* MoreMenu = nullptr;
    QAction* QuitItem = nullptr;
    // "Pause syncing" / "Resume syncing": in the More menu and the tray.
    QAction* PauseAllItem = nullptr;
    QMenu* PairMenu = nullptr;
    QAction* DetailsItem = nullptr;
    QAction* OpenFolderItem = nullptr;
    QAction* AllowDeletesItem = nullptr;
    QAction* RenameItem = nullptr;
    QAction* RemovePairItem = nullptr;
    QAction* PausePairItem = nullptr;
    QMenu* TrayMenu = nullptr;
    QAction* OpenItem = nullptr;
    QAction* TraySyncItem = nullptr;
    QAction* TrayUpdateItem = nullptr;
    QAction* TraySeparator = nullptr;
    QAction* ExitItem = nullptr;
    QSystemTrayIcon* TrayIcon = nullptr;
    QTimer* UpdateTimer = nullptr;
    // The link prompt open now, if any.
    QPointer<QWidget> LinkPrompt;
    TNotifier* Notifier = nullptr;

    [[nodiscard]] TTrayState TrayState() const;
    // The tray icon and tooltip after a change of state, and what the pause
    // items say.
    void RefreshTray();

    // Every control's hover from where the pointer is now (after a menu or
    // a dialog closed).
    void RecheckHovers();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void BuildUi();
    void BuildMenus();
    void BuildTray();
    // Shows the tray icon while the desktop has a tray, hides it while not.
    void CheckTray();
    void Wire();
    // The controller's reports: the views refreshed, notifications raised.
    void WireController();
    void WirePrompts();
    // The terminal's commands (MainServe.cpp): the window's part in them,
    // their arrival from the instance socket, and the end of them.
    void WireCommands();
    void ServeCommands();
    void StopCommands();
    // Whether DNS-SD answers, looked at in the background now and then.
    void CheckDiscovery();
    void EndRun();
    // Shows the window again when the desktop did not map it (tries times).
    void WatchMapped(int tries);
    void UpdateTimerTick();
    void AddActivity(const TEvent& event);
    void PopupPhoneMenu(QPoint screen);
    void PopupPairMenu(int index, QPoint screen);
    void PairAction(int index);
    void TestUpdate();
    void FinishTestUpdate(const std::string& path, const std::string& message);
    [[nodiscard]] bool Confirm(const QString& title, const QString& text);
    [[nodiscard]] bool FindSelectedDevice(TPhone& device) const;
    [[nodiscard]] bool FindPair(const std::string& pairId, TPair& pair) const;
    // Notifications, once per occurrence (MainNotify.cpp).
    void NotifyPairState(const std::string& pairId, const TPairState& state);
    void NotifyEvent(const TEvent& event);
    void NotifyPrompt(const TPrompt& prompt);
    void NotifyUpdate();
    // The window is in front of the user: what needs them shows there, and
    // no notification is raised for it.
    [[nodiscard]] bool InFront() const;
    [[nodiscard]] std::int64_t Now() const;
    // A progress report: the rates of its pair and its device.
    void TrackRate(const TPairProgress& progress);
    // What the rate adds to a pair's or a device's progress line.
    [[nodiscard]] std::string PairRateText(const std::string& pairId,
                                           const std::string& them) const;
    [[nodiscard]] std::string DeviceRateText(const std::string& deviceId,
                                             const std::string& them) const;
    [[nodiscard]] int S(double x) const;

    TWindowOptions FOptions;
    std::shared_ptr<TUiQueue> FQueue;
    QObject* FReceiver = nullptr; // where the queued work of the background is delivered
    std::unique_ptr<TAppController> FController;
    std::unique_ptr<TCommandServer> FCommands;
    bool FServing = false; // FCommands is the instance's command handler
    QTimer* FDiscoveryTimer = nullptr;
    bool FDiscoveryChecking = false;
    Ui::TThemeWatch* FThemeWatch = nullptr;
    bool FEnding = false;
    bool FEnded = false;
    bool FBuilt = false;
    // The held deletions notified per pair, until the pair holds none; the
    // last update version notified.
    std::map<std::string, std::int32_t> FHeldNotified;
    std::string FUpdateNotified;
    int FTrayLook = 0;
    // The speed of each running pair sync and of each device's copies.
    std::map<std::string, TTransferRate> FPairRates;
    std::map<std::string, TTransferRate> FDeviceRates;
    QTimer* FRateTimer = nullptr;
    // The /testupdate job: asked to stop and waited for when the window goes.
    std::atomic<bool> FTestUpdateCancel{false};
    TJobThreads FJobs;
};

} // namespace Ls
