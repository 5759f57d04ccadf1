// The sync thread's life and its cycle: which device is due, the attention
// browse for pairless iPhones, forgotten computers, the wait and the quiet
// period, and the folder watchers of the pairs.

#include "sync/LsSyncThread.h"

#include "core/LsText.h"

#include <chrono>

#include "discovery/LsDiscoveryConst.h"
#include "files/LsWatch.h"

namespace Ls {

TSyncThread::TSyncThread(TStore& store, const TSyncTiming& timing, TLocalFs& fs)
    : FStore(store), FTiming(timing), FFs(fs) {}

TSyncThread::~TSyncThread() {
    Stop();
    if (FThread.joinable()) FThread.join();
    std::map<std::string, std::unique_ptr<TFolderWatch>> watches;
    {
        std::lock_guard lock(FStateLock);
        watches.swap(FWatches);
    }
}

void TSyncThread::Start() {
    if (FStarted.exchange(true)) return;
    FThread = std::thread([this] {
        Execute();
        std::lock_guard lock(FDoneLock);
        FDone = true;
        FDoneChanged.notify_all();
    });
}

void TSyncThread::Stop() {
    FTerminated = true;
    FStop.Set();
    Wake();
    std::lock_guard lock(FLinkLock);
    if (FLinkInUse != nullptr) FLinkInUse->Abort();
}

bool TSyncThread::WaitFor(std::int64_t ms) {
    if (!FStarted) return true;
    std::unique_lock lock(FDoneLock);
    return FDoneChanged.wait_for(lock, std::chrono::milliseconds(ms), [this] { return FDone; });
}

void TSyncThread::SyncNow() {
    const std::vector<TPhone> devices = FStore.Phones();
    {
        std::lock_guard lock(FStateLock);
        for (const TPhone& device : devices) {
            if (device.isComputer) FRemoteChanged.insert(device.id);
        }
    }
    Wake();
}

void TSyncThread::RemoteChanged(const std::string& deviceId) {
    {
        std::lock_guard lock(FStateLock);
        FRemoteChanged.insert(deviceId);
    }
    Wake();
}

void TSyncThread::Forget(const TPhone& device) {
    if (!device.isComputer) return;
    {
        std::lock_guard lock(FStateLock);
        FForgotten.push_back(device);
    }
    Wake();
}

std::int64_t TSyncThread::Now() const { return MonotonicMs(); }

void TSyncThread::Wake() {
    std::lock_guard lock(FWakeLock);
    FWakeSignal = true;
    FWakeChanged.notify_all();
}

void TSyncThread::WaitForWake(std::int64_t ms) {
    std::unique_lock lock(FWakeLock);
    FWakeChanged.wait_for(lock, std::chrono::milliseconds(ms), [this] { return FWakeSignal; });
    FWakeSignal = false; // auto-reset
}

void TSyncThread::Execute() {
    const TX25519 key(FStore.ComputerKey());
    for (const TPhone& device : FStore.Phones()) {
        if (device.isComputer) FAnnounce.insert(device.id);
    }
    while (!FTerminated) {
        Cycle(key);
        if (FTerminated) break;
        WaitForWake(FTiming.CycleWaitMs);
        QuietPeriod();
    }
    std::map<std::string, std::unique_ptr<TFolderWatch>> watches;
    {
        std::lock_guard lock(FStateLock);
        watches.swap(FWatches);
    }
}

void TSyncThread::Cycle(const TX25519& key) {
    const std::vector<TPair> pairs = FStore.Pairs();
    // Paused pairs keep their watchers: what changes meanwhile is synced on
    // the resume.
    UpdateWatches(pairs);
    const TPauses paused = FStore.Pauses();
    std::vector<TPhone> pairless;
    for (const TPhone& device : FStore.Phones()) {
        if (FTerminated) return;
        if (paused.DevicePaused(device.id)) continue; // not contacted at all
        std::vector<TPair> own;
        bool any = false;
        for (const TPair& pair : pairs) {
            if (pair.phone != device.id) continue;
            any = true;
            if (!paused.PairPausedItself(pair.id)) own.push_back(pair);
        }
        // Every pair paused: the device is left alone. It is not pairless,
        // which would tell a computer that it shares nothing any more.
        if (any && own.empty()) continue;
        SyncDevice(key, device, own, pairless);
    }
    if (!pairless.empty() && !FTerminated) AttentionBrowse(key, pairless);
    // Unlinked computers are told so once nothing is paused as a whole.
    if (!paused.all) TellForgotten(key);
}

void TSyncThread::SyncDevice(const TX25519& key, const TPhone& device,
                             const std::vector<TPair>& pairs, std::vector<TPhone>& pairless) {
    if (!pairs.empty() && !device.isComputer) {
        SyncUnlessPaused(key, device, pairs);
        return;
    }
    if (pairs.empty()) {
        if (!device.isComputer) {
            pairless.push_back(device);
        } else if (FAnnounce.count(device.id) != 0 && AnnounceNoPairs(key, device)) {
            FAnnounce.erase(device.id);
        }
        return;
    }
    bool due = false;
    {
        std::lock_guard lock(FStateLock);
        bool dirty = false;
        for (const TPair& pair : pairs) dirty = dirty || FDirty.count(pair.id) != 0;
        const auto last = FLastSync.find(device.id);
        const std::int64_t now = Now();
        due = ComputerDue(FRemoteChanged.count(device.id) != 0,
                          last == FLastSync.end() ? std::nullopt
                                                  : std::optional<std::int64_t>(last->second),
                          now, dirty, FTiming.ComputerIntervalMs);
        if (due) {
            FRemoteChanged.erase(device.id);
            FLastSync[device.id] = now;
        }
    }
    if (due) SyncUnlessPaused(key, device, pairs);
}

void TSyncThread::SyncUnlessPaused(const TX25519& key, const TPhone& device,
                                   const std::vector<TPair>& pairs) {
    if (BeginDevice(device.id)) SyncPhone(key, device, pairs);
    EndDevice();
}

// Each check reads the store's pauses after the record is in place, and a
// pause is in the store before PauseChanged looks at the record: a pause
// either stops the device or pair here, or finds it there.
bool TSyncThread::BeginDevice(const std::string& deviceId) {
    std::lock_guard lock(FLinkLock);
    FDeviceInUse = deviceId;
    FPairInUse.clear();
    FPauseAbort = false;
    return !FStore.Pauses().DevicePaused(deviceId);
}

bool TSyncThread::BeginPair(const TPair& pair) {
    std::lock_guard lock(FLinkLock);
    FPairInUse = pair.id;
    return !FStore.Pauses().PairPaused(pair);
}

void TSyncThread::EndDevice() {
    std::lock_guard lock(FLinkLock);
    FDeviceInUse.clear();
    FPairInUse.clear();
    FPauseAbort = false;
}

void TSyncThread::PauseChanged() {
    const TPauses paused = FStore.Pauses();
    std::string device;
    {
        std::lock_guard lock(FLinkLock);
        if (FDeviceInUse.empty()) return;
        const bool hit = paused.DevicePaused(FDeviceInUse) ||
                         (!FPairInUse.empty() && paused.PairPausedItself(FPairInUse));
        if (!hit) return;
        if (FLinkInUse != nullptr) {
            FLinkInUse->Abort();
        } else {
            FPauseAbort = true; // the link about to be used is aborted as it comes
        }
        device = FDeviceInUse;
    }
    // A device with other pairs that still sync gets its turn again at
    // once, not at its next due time.
    if (!paused.DevicePaused(device)) RemoteChanged(device);
}

void TSyncThread::AttentionBrowse(const TX25519& key, const std::vector<TPhone>& pairless) {
    const auto services = Browse(DiscoveryConst::ServiceType, FTiming.AttentionBrowseMs, &FStop);
    for (const TService& service : services) {
        const auto attention = service.txt.find(DiscoveryConst::TxtAttention);
        const auto id = service.txt.find(DiscoveryConst::TxtId);
        if (attention == service.txt.end() || attention->second != "1" || id == service.txt.end() ||
            id->second.empty()) {
            continue;
        }
        for (const TPhone& device : pairless) {
            if (FTerminated) return;
            if (device.id.compare(0, 16, id->second) == 0 && id->second.size() == 16) {
                SyncUnlessPaused(key, device, {});
            }
        }
    }
}

void TSyncThread::TellForgotten(const TX25519& key) {
    std::vector<TPhone> forgotten;
    {
        std::lock_guard lock(FStateLock);
        forgotten.swap(FForgotten);
    }
    for (const TPhone& device : forgotten) {
        (void)AnnounceNoPairs(key, device);
        FAnnounce.erase(device.id);
    }
}

void TSyncThread::QuietPeriod() {
    while (!FTerminated && Now() - FLastLocalChange.load() < FTiming.QuietMs) {
        FStop.Wait(FTiming.QuietStepMs);
    }
}

namespace {

std::string WatchLimitText(const std::string& local) {
    return "Changes in " + local +
           " cannot be watched: the system's limit of folder watches is reached. Larkspan looks "
           "for changes by listing the folder on each sync instead. To raise the limit: sudo "
           "sysctl fs.inotify.max_user_watches=524288 (and that line, without \"sudo sysctl\", "
           "in a file in /etc/sysctl.d/ to keep it).";
}

} // namespace

void TSyncThread::WatchLimitReached(const TPair& pair) {
    FWatchLimitAt[pair.id] = Now();
    if (FWatchLimitSaid) return;
    FWatchLimitSaid = true;
    TEvent event;
    event.time = LocalNow();
    event.pairId = pair.id;
    event.kind = EventWarning;
    event.icon = IconWarning;
    event.text = WatchLimitText(pair.local);
    EventOut(event);
}

bool TSyncThread::KeepWatcher(const TPair& pair) {
    {
        std::lock_guard lock(FStateLock);
        const auto found = FWatches.find(pair.id);
        // Folders are compared exactly: on this platform two names that
        // differ in letter case are two folders.
        if (found == FWatches.end() || !found->second || found->second->path != pair.local) {
            return false;
        }
        if (found->second->running) return true;
    }
    const auto limited = FWatchLimitAt.find(pair.id);
    return limited != FWatchLimitAt.end() && Now() - limited->second < FTiming.WatchRetryMs;
}

void TSyncThread::UpdateWatches(const std::vector<TPair>& pairs) {
    std::vector<std::unique_ptr<TFolderWatch>> old;
    for (const TPair& pair : pairs) {
        if (KeepWatcher(pair)) continue;
        const std::string id = pair.id;
        auto watch = std::make_unique<TFolderWatch>(
            pair.local,
            [this, id] {
                {
                    std::lock_guard lock(FStateLock);
                    FDirty.insert(id);
                    FLastLocalChange = Now();
                }
                Wake();
            },
            FTiming.WatchLimit);
        if (!watch->running && watch->Error() == WatchLimitError) {
            WatchLimitReached(pair);
        } else {
            FWatchLimitAt.erase(pair.id);
        }
        std::lock_guard lock(FStateLock);
        std::unique_ptr<TFolderWatch>& slot = FWatches[pair.id];
        old.push_back(std::move(slot));
        slot = std::move(watch);
        FDirty.insert(pair.id);
    }
    {
        std::lock_guard lock(FStateLock);
        for (auto it = FWatches.begin(); it != FWatches.end();) {
            bool exists = false;
            for (const TPair& pair : pairs) exists = exists || pair.id == it->first;
            if (exists) {
                ++it;
                continue;
            }
            old.push_back(std::move(it->second));
            FCache.erase(it->first);
            FWatchLimitAt.erase(it->first);
            it = FWatches.erase(it);
        }
    }
    old.clear(); // watchers end outside the state lock: their callbacks take it
}

} // namespace Ls
