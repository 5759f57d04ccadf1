#pragma once
// TSyncThread: the one background thread that keeps every folder pair in
// sync. Each cycle it goes through the linked devices in store order, syncs
// iPhones every time and computers when they are due, finds and connects each
// device (ConnectPhone), runs the device's pairs over that one connection and
// tells the device which of its folders are paired. It owns the watchers of
// the pairs' local folders, the local listings kept between runs and the
// memory of warnings already shown.
//
// Locks: the sync lock (timed) covers one whole conversation with a device;
// others who talk to a device (renaming on the phone, the add-pair flow) take
// it first. The state lock guards the dirty, remote-change and last-sync
// records, the forgotten list and the watchers; it is never held across I/O.
// The link lock guards the pointer to the link in use, so that Stop and a
// pause can abort it, and which device and pair it serves. Callbacks run on the sync thread; receivers move the data to
// their own thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/LsStore.h"
#include "discovery/LsDiscovery.h"
#include "files/LsLocalFs.h"
#include "link/LsLink.h"
#include "sync/LsRecords.h"
#include "sync/LsSyncRules.h"
#include "sync/LsSyncTypes.h"
#include "sync/LsThreadConst.h"

namespace Ls {

class TFolderWatch;

// Finds a device and connects to it as a known device (mode 2): its stored
// address and port, the same host on the default port, then discovery by the
// "id" of its advertisement. Each address is tried once per call; a device
// found at a new address has that address stored. stop may be null; timing
// gives the default port and the waits of each step.
[[nodiscard]] TLinkStatus ConnectPhone(TLink& link, TStore& store, const TX25519& key,
                                       const TPhone& device, TPhoneHello& hello, TStopEvent* stop,
                                       const TSyncTiming& timing);

class TSyncThread {
public:
    std::function<void(const TEvent&)> OnEvent;
    std::function<void(const std::string& deviceId, const std::string& text)> OnPhoneState;
    std::function<void(const std::string& pairId, const TPairState&)> OnPairState;
    std::function<void(const TPairProgress&)> OnProgress;
    // Asks the user to confirm a passcode reset; must give up (false) soon
    // after stop is set.
    std::function<bool(const TPhone&, const std::string& code, bool folder, TStopEvent& stop)>
        OnRecover;

    // Creates the thread's state; the thread itself starts with Start, after
    // the callbacks are set. timing and fs (what every pair run works on)
    // hold for the thread's life.
    explicit TSyncThread(TStore& store, const TSyncTiming& timing = {}, TLocalFs& fs = SystemFs());
    // Stops and joins the thread when it still runs.
    ~TSyncThread();
    TSyncThread(const TSyncThread&) = delete;
    TSyncThread& operator=(const TSyncThread&) = delete;

    void Start();
    // Asks the thread to end and aborts the link in use; returns at once.
    void Stop();
    // Waits up to ms for the thread to end; true when it ended (or never ran).
    [[nodiscard]] bool WaitFor(std::int64_t ms);
    [[nodiscard]] bool Terminated() const { return FTerminated.load(); }

    // Every linked computer is synced in the next cycle, which starts now.
    void SyncNow();
    // A linked computer reported a change; callable from any thread.
    void RemoteChanged(const std::string& deviceId);
    // An unlinked computer is told once, in the next cycle, that it has no pairs.
    void Forget(const TPhone& device);
    // The store's pauses changed (TStore::SetPauses came first): a paused
    // device is not contacted and a paused pair not run from now on, and a
    // conversation with what is paused now ends at once. Its link is
    // aborted, which keeps a download's partial file for the resume. Any
    // thread.
    void PauseChanged();

    // The lock that covers one conversation with a device.
    std::timed_mutex& SyncLock() { return FSyncLock; }
    TStore& Store() { return FStore; }
    // Also the timing of those who talk to a device beside the thread.
    [[nodiscard]] const TSyncTiming& Timing() const { return FTiming; }

    // Used by the thread itself; public so tests can drive one step.
    void UpdateWatches(const std::vector<TPair>& pairs);
    void SyncPhone(const TX25519& key, const TPhone& device, const std::vector<TPair>& pairs);
    [[nodiscard]] bool AnnounceNoPairs(const TX25519& key, const TPhone& device);
    void Recover(TLink& link, const TPhone& device, const TPhoneHello& hello);
    void Execute();

private:
    struct TWatchRecord;

    [[nodiscard]] std::int64_t Now() const;
    void Wake();
    void WaitForWake(std::int64_t ms);
    void Cycle(const TX25519& key);
    void SyncDevice(const TX25519& key, const TPhone& device, const std::vector<TPair>& pairs,
                    std::vector<TPhone>& pairless);
    void AttentionBrowse(const TX25519& key, const std::vector<TPhone>& pairless);
    void TellForgotten(const TX25519& key);
    void QuietPeriod();
    void SetLinkInUse(TLink* link);
    // The device and the pair being synced, for PauseChanged. Each begins
    // only when it is not paused (false: pass it over); the device's end
    // clears both.
    [[nodiscard]] bool BeginDevice(const std::string& deviceId);
    [[nodiscard]] bool BeginPair(const TPair& pair);
    void EndDevice();
    // SyncPhone unless the device or all its pairs are paused.
    void SyncUnlessPaused(const TX25519& key, const TPhone& device,
                          const std::vector<TPair>& pairs);
    [[nodiscard]] bool AnnouncePairs(TLink& link, const TPhone& device);
    // false: the link failed and the device's remaining pairs wait.
    [[nodiscard]] bool RunPair(TLink& link, const TPhone& device, const TPair& pair);
    [[nodiscard]] bool Rescan(const TPair& pair);
    void PhoneState(const std::string& deviceId, const std::string& text);
    void EventOut(const TEvent& event);
    // A pair's folder cannot be watched for the system's limit: said once a
    // run, with the fix; the pair is then rescanned on each run instead.
    void WatchLimitReached(const TPair& pair);
    // Whether the watcher of pair should stay as it is (running, or failed on
    // the limit not long ago).
    [[nodiscard]] bool KeepWatcher(const TPair& pair);

    TStore& FStore;
    const TSyncTiming FTiming;
    TLocalFs& FFs;
    std::thread FThread;
    std::atomic<bool> FStarted{false};
    std::atomic<bool> FTerminated{false};
    TStopEvent FStop;

    std::timed_mutex FSyncLock;

    std::mutex FWakeLock; // with FWakeChanged: the auto-reset wake event
    std::condition_variable FWakeChanged;
    bool FWakeSignal = false;

    std::mutex FDoneLock; // with FDoneChanged: the thread ended
    std::condition_variable FDoneChanged;
    bool FDone = false;

    // Guarded by FStateLock.
    std::mutex FStateLock;
    std::set<std::string> FDirty;                  // pair ids
    std::set<std::string> FRemoteChanged;          // device ids
    std::map<std::string, std::int64_t> FLastSync; // computer id -> tick
    std::vector<TPhone> FForgotten;
    std::map<std::string, std::unique_ptr<TFolderWatch>> FWatches; // pair id -> watcher

    // The sync thread's own.
    std::map<std::string, TListing> FCache;        // pair id -> local listing
    std::map<std::string, std::int64_t> FLastScan; // pair id -> tick
    std::map<std::string, TWarningMemory> FShown;  // pair id -> warnings shown
    std::set<std::string> FAnnounce;               // computers to tell they have no pairs
    std::map<std::string, std::int64_t> FWatchLimitAt; // pair id -> tick its watcher met the limit
    bool FWatchLimitSaid = false;

    // Tick of the last local change; far in the past until a watcher reports.
    std::atomic<std::int64_t> FLastLocalChange{INT64_MIN / 2};

    std::mutex FLinkLock;
    TLink* FLinkInUse = nullptr;
    std::string FDeviceInUse; // under FLinkLock, as the two below
    std::string FPairInUse;
    bool FPauseAbort = false; // a pause came before the link was in use
};

} // namespace Ls
