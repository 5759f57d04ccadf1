// One conversation with one device: connect, run its pairs over the one link,
// announce the pairs, and the two short conversations (no pairs, passcode
// reset).

#include <chrono>

#include "crypto/LsJson.h"
#include "files/LsLocalFs.h"
#include "files/LsPaths.h"
#include "files/LsWatch.h"
#include "sync/LsPairSync.h"
#include "sync/LsSyncThread.h"

namespace Ls {

namespace {

std::int64_t WallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TJson PairsAnnouncement(const std::vector<TPair>& pairs, const TPhone& device) {
    TJson folders = TJson::array();
    for (const TPair& pair : pairs) {
        if (pair.phone != device.id) continue;
        TJson folder = {{"path", pair.phonePath}, {"id", pair.phoneFolder}};
        if (device.isComputer) folder["peer"] = pair.local;
        folders.push_back(std::move(folder));
    }
    return TJson{{"op", "pairs"}, {"folders", std::move(folders)}};
}

} // namespace

void TSyncThread::SetLinkInUse(TLink* link) {
    std::lock_guard lock(FLinkLock);
    FLinkInUse = link;
    // A Stop or a pause that came before the link was installed must still reach it.
    if (link != nullptr && (FTerminated || FPauseAbort)) link->Abort();
}

void TSyncThread::PhoneState(const std::string& deviceId, const std::string& text) {
    if (OnPhoneState) OnPhoneState(deviceId, text);
}

void TSyncThread::EventOut(const TEvent& event) {
    if (OnEvent) OnEvent(event);
}

bool TSyncThread::AnnouncePairs(TLink& link, const TPhone& device) {
    return link.Request(PairsAnnouncement(FStore.Pairs(), device)) != nullptr;
}

void TSyncThread::SyncPhone(const TX25519& key, const TPhone& device,
                            const std::vector<TPair>& pairs) {
    std::lock_guard syncLock(FSyncLock);
    TLink link(FTiming.Link);
    SetLinkInUse(&link);
    TPhoneHello hello;
    const int status =
        FTerminated ? LinkFailed : ConnectPhone(link, FStore, key, device, hello, &FStop, FTiming);
    if (FTerminated) {
        // Stopping: nothing more is said to the device.
    } else if (status != LinkOk) {
        PhoneState(device.id, DeviceStateText(status, device.isComputer));
    } else if (hello.recovery) {
        Recover(link, device, hello);
    } else {
        PhoneState(device.id, "Syncing...");
        bool alive = true;
        if (device.isComputer) {
            FAnnounce.insert(device.id);
            alive = AnnouncePairs(link, device);
        }
        for (std::size_t i = 0; alive && i < pairs.size() && !FTerminated; ++i) {
            if (BeginPair(pairs[i])) alive = RunPair(link, device, pairs[i]);
        }
        if (alive && link.IsOpen() && AnnouncePairs(link, device)) {
            link.Bye();
            PhoneState(device.id, SyncedAtText(WallMs()));
        } else {
            PhoneState(device.id, "Connection lost");
        }
    }
    SetLinkInUse(nullptr);
}

bool TSyncThread::Rescan(const TPair& pair) {
    const bool network = FFs.IsNetworkPath(pair.local); // reads the mount table: outside the lock
    std::lock_guard lock(FStateLock);
    TRescanFacts facts;
    facts.dirty = FDirty.count(pair.id) != 0;
    const auto watch = FWatches.find(pair.id);
    facts.watched = watch != FWatches.end() && watch->second != nullptr;
    facts.watcherRunning = facts.watched && watch->second->running;
    if (const auto last = FLastScan.find(pair.id); last != FLastScan.end()) {
        facts.lastScan = last->second;
    }
    facts.network = network;
    const std::int64_t now = Now();
    FDirty.erase(pair.id);
    const bool rescan = NeedsRescan(facts, now, SyncRescanMs, SyncNetworkRescanMs);
    if (rescan) FLastScan[pair.id] = now;
    return rescan;
}

bool TSyncThread::RunPair(TLink& link, const TPhone& device, const TPair& pair) {
    const bool rescan = Rescan(pair);
    std::vector<TEvent> collected;
    TPairSync run(
        link, FStore, device, pair,
        [this, &collected](const TEvent& event) {
            if (event.kind == EventInfo) {
                EventOut(event);
            } else {
                collected.push_back(event);
            }
        },
        [this](const TPairProgress& progress) {
            if (OnProgress) OnProgress(progress);
        },
        TPairSyncOptions{&FFs, {}, {}});
    TPairState state;
    bool changedLocal = false;
    const bool ok = run.Run(state, FCache[pair.id], rescan, changedLocal);
    if (changedLocal) {
        std::lock_guard lock(FStateLock);
        FDirty.insert(pair.id);
    }
    for (const TEvent& event : FShown[pair.id].Pass(collected)) EventOut(event);
    if (OnPairState) OnPairState(pair.id, state);
    return ok;
}

bool TSyncThread::AnnounceNoPairs(const TX25519& key, const TPhone& device) {
    TLink link(FTiming.Link);
    SetLinkInUse(&link);
    bool answered = false;
    TPhoneHello hello;
    if (!FTerminated && ConnectPhone(link, FStore, key, device, hello, &FStop, FTiming) == LinkOk) {
        answered = link.Request(TJson{{"op", "pairs"}, {"folders", TJson::array()}}) != nullptr;
        link.Bye();
    }
    SetLinkInUse(nullptr);
    return answered;
}

void TSyncThread::Recover(TLink& link, const TPhone& device, const TPhoneHello& hello) {
    PhoneState(device.id, "Asks to reset the passcode");
    const bool confirmed =
        OnRecover ? OnRecover(device, hello.recoveryCode, hello.recoveryFolder, FStop) : false;
    if (FTerminated) return;
    const TJsonPtr answer = link.Request(TJson{{"op", "recover"}, {"confirm", confirmed}});
    link.Bye();
    const std::string error = answer ? JsonError(answer.get()) : "connection lost";
    TRecoverOutcome outcome = RecoverOutcome(confirmed, hello.recoveryFolder, PhoneTitle(device),
                                             error, JsonInt(answer.get(), "ready"));
    outcome.event.time = LocalNow();
    outcome.event.phoneId = device.id;
    EventOut(outcome.event);
    PhoneState(device.id, outcome.state);
}

} // namespace Ls
