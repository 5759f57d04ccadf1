#pragma once
// The application controller: what the main window does apart from showing
// it, and what the headless program does apart from printing it. It owns the
// store, the sync thread and the peer server, starts and stops them in the
// designed order, keeps the model that views show (TAppModel) and carries
// out the commands of the window's menus and buttons.
//
// Threads: every member is used on one thread, the view's. The sync thread's
// and the server's reports reach it only through the queue seam given at
// construction (TQueueWork): the window passes a queued call to its event
// loop, the terminal a direct call under its own lock. The On... members
// are the view's: the controller calls them on the view's thread after it
// updated its model. Commands report through their results; the On...
// callbacks tell what happened in the background.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/control/LsActivityLog.h"
#include "app/control/LsAppModel.h"
#include "app/control/LsControlConst.h"
#include "app/control/LsPromptBroker.h"
#include "core/LsJobThreads.h"
#include "core/LsStore.h"
#include "server/LsServer.h"
#include "sync/LsSyncThread.h"
#include "sync/LsTools.h"
#include "update/LsUpdate.h"

namespace Ls {

// The update check, the download and the installer start (test seam; the
// defaults are the real ones of update/).
struct TUpdateService {
    std::function<bool(TRelease&, std::string& error)> Check;
    std::function<std::string(const TRelease&, const TDownloadProgress&,
                              const std::atomic<bool>& cancel, std::string& error)>
        Download;
    std::function<bool(const std::string& path, std::string& error)> Install;
};

// What the controller is built with: the values of the command line, where
// "Start at login" lives, and its timings.
struct TControlOptions {
    std::string DataDir;     // the data folder, resolved
    bool DataSwitch = false; // it came from /data= (no first-run autostart then)
    std::string InstanceName;
    std::string FeedSwitch; // /updatefeed=, empty for the update server's feed
    std::string TestPair;   // /testpair=<device folder>|<local folder>
    std::string AutostartFile;
    // The folders of systemd user units where an enabled larkspan.service
    // has its link (ServiceFolders()).
    std::vector<std::string> ServiceFolders;
    std::string ProgramPath; // what the autostart entry starts
    // The window turns "Start at login" on at the first run without /data=;
    // the headless program does not.
    bool FirstRunAutostart = false;
    TControlTiming Timing;
    TServerTiming ServerTiming;
    // The sync thread's, and that of the jobs that talk to a device beside
    // it (the server's messages to a computer, renaming on the phone).
    TSyncTiming SyncTiming;
};

// The seams of the controller besides the queue.
struct TControlSeams {
    // Runs the view's queued work while the end of the run waits for the
    // sync thread (the window: its event loop once). May be empty.
    std::function<void()> Pump;
    // Ends the process at once with exit code 0 when the sync thread does
    // not end in time. Empty: flush standard output, then _Exit(0).
    std::function<void()> HardExit;
    TUpdateService Update; // empty members: the real ones
};

// A new pair as the add-pair dialog or a terminal command gives it.
struct TNewPair {
    std::string DeviceId;
    std::string PhonePath;  // the device folder
    std::string PhoneTitle; // its title as the dialog built it (may be empty)
    std::int64_t PhoneFolder = 0;
    std::string Local; // the folder on this computer, as typed
};

// What a pause or a resume names: everything, a device or a pair.
struct TPauseTarget {
    enum class TKind {
        All,
        Device,
        Pair
    };
    TKind Kind = TKind::All;
    std::string Id; // the device's or the pair's
};

class TAppController {
public:
    // View notifications, on the view's thread.
    std::function<void(const TEvent&)> OnEvent; // a new Activity event (in Model().Events)
    std::function<void(const std::string& deviceId, const std::string& text)> OnDeviceState;
    std::function<void(const std::string& pairId, const TPairState&)> OnPairState;
    std::function<void(const TPairProgress&)> OnProgress;
    std::function<void()> OnDevicesChanged; // the server linked a computer or changed a shared list
    std::function<void()> OnUpdateChanged;  // Model().Update changed
    std::function<void()> OnEnding;         // the program is to end (an installer started)

    // Creates and loads the store; on a first run, turns "Start at login"
    // on when the options ask for it; adds the test pair. Nothing runs yet.
    TAppController(TControlOptions options, TQueueWork queue, TControlSeams seams = {});
    // The end of the run if Finish did not come yet.
    ~TAppController();
    TAppController(const TAppController&) = delete;
    TAppController& operator=(const TAppController&) = delete;

    // Starts the sync thread and then the peer server, their reports wired.
    void Start();
    // The end of the run, first part: the server stops, the sync thread is
    // asked to stop and gets StopSyncWaitMs (queued view work runs meanwhile).
    void StopSync();
    // The end of the run, second part: the server stops (again), a sync
    // thread still running gets DestroySyncWaitMs more, then the process
    // ends at once (HardExit).
    void Finish();
    [[nodiscard]] bool Finished() const { return FFinished; }

    [[nodiscard]] TStore& Store() { return FStore; }
    // The timing of the linking jobs that views start: their links speak for
    // this program's server (the port in their hello).
    [[nodiscard]] TLinkJobTiming LinkJobTiming() const;
    [[nodiscard]] TSyncThread* Sync() { return FSync.get(); }
    [[nodiscard]] TSyncServer& Server() { return *FServer; }
    [[nodiscard]] TPromptBroker& Prompts() { return *FPrompts; }
    [[nodiscard]] const TAppModel& Model() const { return FModel; }
    [[nodiscard]] const TControlOptions& Options() const { return FOptions; }
    // No "settings.json" existed when the store was loaded.
    [[nodiscard]] bool FirstRun() const { return FFirstRun; }
    // The state of one device and one pair as the views show them.
    [[nodiscard]] TDeviceState DeviceStateOf(const std::string& deviceId) const;

    // --- Commands ---
    void SyncNow();
    // Lets the next run carry over the pair's held deletions.
    bool AllowDeletes(const std::string& pairId);
    bool RemovePair(const std::string& pairId);
    // Forgets a device and its pairs; a computer is told once that it has none.
    bool Unlink(const std::string& deviceId);
    // A name equal to the device's own title removes the custom name.
    bool RenameDevice(const std::string& deviceId, const std::string& name);
    // Checks the new pair against the stored ones (empty error: added, and
    // synced at once); otherwise the error says why not.
    [[nodiscard]] bool AddPair(const TNewPair& pair, std::string& error);
    // Pauses or resumes what target names, kept across restarts. A pause
    // ends a conversation with what it names at once (a download cut so
    // resumes where it stopped); a resume syncs at once. False when the
    // device or pair is not there (nothing changed), or when the change
    // could not be saved (it holds until the end of the run; error says so).
    bool SetPaused(const TPauseTarget& target, bool paused, std::string& error);
    // Renames the pair's unusable names on its device, in the background;
    // each report becomes an Activity event.
    bool RenameOnDevice(const std::string& pairId);
    // /testpair=: a pair for every linked device that has none with that
    // local folder yet.
    void AddTestPair();
    // A device linked by a dialog or the terminal: the Activity event
    // "Linked with <title>. Now add a folder pair." is recorded (not
    // reported through OnEvent: the caller shows it), a sync starts when
    // syncNow.
    TEvent Linked(const std::string& deviceId, const std::string& title, bool syncNow);
    // Store errors of the last failed command.
    [[nodiscard]] std::string LastError() const { return FStore.LastError(); }

    // "Start at login".
    [[nodiscard]] bool Autostart() const;
    bool SetAutostart(bool on, std::string& error);
    // The systemd user service that runs the program headless: whether it
    // is enabled (it starts at login), and whether it runs this process.
    struct TService {
        bool Enabled = false;
        bool RunsThis = false;
    };
    [[nodiscard]] TService Service() const;

    // This computer's name as others see it: kept in the settings, sent in
    // the next handshakes and advertised at once. False (error says why)
    // for a name that cannot be one, or when it could not be saved.
    bool RenameComputer(const std::string& name, std::string& error);

    // The update offer (Model().Update).
    // The outcome of a check, for a command that waits for it.
    struct TUpdateCheck {
        bool Ok = false;
        std::string Error; // why the check failed
        TRelease Release;  // what the feed offers (any version)
    };
    // In the background; a failure is silent unless done (view thread)
    // is given, which hears the outcome.
    void CheckUpdate(std::function<void(const TUpdateCheck&)> done = {});
    void SnoozeUpdate();  // "Later": hidden for a day
    void StartUpdate();   // download, verify, start the installer
    void CancelUpdate();  // stops a download in course
    void UpdatePressed(); // the card's main button: cancel while downloading, else start
    // The update timer: the first tick after UpdateFirstMs, then every
    // UpdateEveryMs; returns the interval until the next tick.
    std::int64_t UpdateTimerTick();

private:
    struct TUpdateJob {
        std::atomic<bool> Live{true};
        std::atomic<bool> Cancel{false};
    };

    void WireSync();
    void WireServer();
    // Runs work on the view's thread while the controller lives. Background
    // jobs that may outlive the controller post through copies of the seam.
    static void Post(const TQueueWork& queue, const std::shared_ptr<std::atomic<bool>>& alive,
                     std::function<void()> work);
    void Queue(std::function<void()> work) { Post(FQueue, FAlive, std::move(work)); }
    void ReportEvent(const TEvent& event);
    void FoundUpdate(const TRelease& release);
    void Downloaded(const std::string& path, const std::string& error, bool cancelled);
    void UpdateChanged();
    [[nodiscard]] bool CurrentJob(const std::shared_ptr<TUpdateJob>& job) const;
    // The current update job is dropped: nothing it reports is applied, and
    // it is asked to stop.
    void DropUpdateJob();
    [[nodiscard]] bool WaitForSync(std::int64_t ms);

    TControlOptions FOptions;
    TQueueWork FQueue;
    TControlSeams FSeams;
    // Set false when the controller goes; queued work looks at it first.
    std::shared_ptr<std::atomic<bool>> FAlive = std::make_shared<std::atomic<bool>>(true);
    TStore FStore;
    TActivityLog FActivity;
    bool FFirstRun = false;
    TAppModel FModel;
    std::shared_ptr<TPromptBroker> FPrompts;
    std::shared_ptr<TSyncThread> FSync;
    std::unique_ptr<TSyncServer> FServer;
    std::shared_ptr<TUpdateJob> FUpdateJob;
    bool FUpdateTicked = false;
    bool FFinished = false;
    // The update jobs' threads, joined when the controller goes.
    TJobThreads FJobs;
};

} // namespace Ls
