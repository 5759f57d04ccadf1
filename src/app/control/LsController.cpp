// The controller's life: construction on the persisted state, the sync
// thread and the server wired to the view through the queue seam, the end of
// the run, and the commands that change devices and pairs.

#include "app/control/LsController.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "app/control/LsAutostart.h"
#include "app/control/LsCommands.h"
#include "core/LsCoreConstants.h"
#include "core/LsText.h"
#include "crypto/LsCodec.h"

namespace Ls {

namespace {

bool SettingsExist(const std::string& dataDir) {
    std::error_code error;
    // The error_code form does not throw; a folder that cannot be read counts as having no
    // settings.
    return std::filesystem::exists(dataDir + "/" + std::string(SettingsFileName), error);
}

} // namespace

TAppController::TAppController(TControlOptions options, TQueueWork queue, TControlSeams seams)
    : FOptions(std::move(options)), FQueue(std::move(queue)), FSeams(std::move(seams)),
      FStore(FOptions.DataDir), FActivity(FOptions.DataDir) {
    FFirstRun = !SettingsExist(FStore.DataDir);
    FStore.Load();
    FModel.Events = FActivity.Load();
    FModel.Paused = FStore.Pauses();
    // The first run is over once it started: without this, a user who turns
    // "Start at login" off before linking anything would find it on again
    // at the next start, as nothing else writes the settings file.
    if (FFirstRun) (void)FStore.Save();
    // A run with its own data folder is never registered to start at login
    // on its own.
    std::string ignored;
    if (FFirstRun && FOptions.FirstRunAutostart && !FOptions.DataSwitch) {
        (void)SetAutostart(true, ignored);
    }
    AddTestPair();
    FPrompts = TPromptBroker::Create(FQueue);
    FServer = std::make_unique<TSyncServer>(FStore);
    FServer->Timing = FOptions.ServerTiming;
    // The sync thread's links speak for this program's server: their hello
    // says where it listens, and none of them takes it for a device.
    FOptions.SyncTiming.Link.OwnPort = FServer->OwnPort();
}

TLinkJobTiming TAppController::LinkJobTiming() const {
    TLinkJobTiming timing;
    timing.Link.OwnPort = FServer->OwnPort();
    return timing;
}

// Ends the run itself if the view did not call Finish. Then the alive flag is cleared, so work
// still waiting in the queue is dropped, and the remaining jobs are joined while the members they
// may use still exist.
TAppController::~TAppController() {
    if (!FFinished) {
        StopSync();
        Finish();
    }
    *FAlive = false;
    DropUpdateJob();
    FJobs.JoinAll();
}

// The flag is shared, so it outlives the controller, and it is read when the work runs, not when
// it is queued. That makes it harmless for the queue to hold work longer than the controller
// lives. Without a queue the work runs at once on the calling thread.
void TAppController::Post(const TQueueWork& queue, const std::shared_ptr<std::atomic<bool>>& alive,
                          std::function<void()> work) {
    auto guarded = [alive, work = std::move(work)] {
        if (*alive) work();
    };
    if (queue) {
        queue(std::move(guarded));
    } else {
        guarded();
    }
}

void TAppController::ReportEvent(const TEvent& event) {
    AddEvent(FModel.Events, event);
    FActivity.Add(event);
    if (OnEvent) OnEvent(event);
}

// The order matters: the hooks are set before each thread starts, so none is changed while in use,
// and WireServer comes after FSync is made because it keeps a weak pointer to it. A second call
// while the sync thread exists does nothing.
void TAppController::Start() {
    if (FSync) return;
    FSync = std::make_shared<TSyncThread>(FStore, FOptions.SyncTiming);
    WireSync();
    FSync->Start();
    WireServer();
    FServer->Start();
}

void TAppController::WireSync() {
    TSyncThread& sync = *FSync;
    sync.OnEvent = [this](const TEvent& event) { Queue([this, event] { ReportEvent(event); }); };
    sync.OnPhoneState = [this](const std::string& id, const std::string& text) {
        Queue([this, id, text] {
            FModel.PhoneStates[id] = text;
            if (OnDeviceState) OnDeviceState(id, text);
        });
    };
    sync.OnPairState = [this](const std::string& id, const TPairState& state) {
        Queue([this, id, state] {
            // A run that a pause cut short reports a lost connection; the
            // paused pair keeps the state of its last whole run.
            const std::vector<TPair> pairs = FStore.Pairs();
            const auto pair = std::find_if(pairs.begin(), pairs.end(),
                                           [&](const TPair& p) { return p.id == id; });
            if (pair != pairs.end() && FModel.Paused.PairPaused(*pair)) return;
            FModel.PairStates[id] = state;
            if (OnPairState) OnPairState(id, state);
        });
    };
    sync.OnProgress = [this](const TPairProgress& progress) {
        Queue([this, progress] {
            ApplyProgress(FModel, progress);
            if (OnProgress) OnProgress(progress);
        });
    };
    sync.OnRecover = [this](const TPhone& device, const std::string& code, bool folder,
                            TStopEvent& stop) {
        return FPrompts->Ask({PhoneTitle(device), code, true, folder}, stop,
                             FOptions.Timing.PromptWaitMs);
    };
}

void TAppController::WireServer() {
    TSyncServer& server = *FServer;
    // Blocks the server's calling thread in the same way. The two false flags set this question
    // apart from the recovery question, which passes true and the folder flag.
    server.OnLinkRequest = [this](const TLinkRequest& request, TStopEvent& cancel) {
        return FPrompts->Ask({request.Name, request.Code, false, false}, cancel,
                             FOptions.Timing.PromptWaitMs);
    };
    server.OnEvent = [this](const TEvent& event) { Queue([this, event] { ReportEvent(event); }); };
    // Not queued: the sync thread takes it from any thread, as long as it
    // exists (a connection thread may outlive the server's stop).
    const std::weak_ptr<TSyncThread> sync = FSync;
    server.OnRemoteChanged = [sync](const std::string& id) {
        // The locked pointer keeps the thread object alive for the length of the call, even if
        // FSync is reset meanwhile; once it is gone the notice is dropped.
        if (const auto thread = sync.lock()) thread->RemoteChanged(id);
    };
    server.OnChanged = [this] {
        Queue([this] {
            if (OnDevicesChanged) OnDevicesChanged();
        });
    };
    server.OnStatus = [this](const std::string& id, const std::string& text) {
        Queue([this, id, text] {
            // For a device with pairs the sync thread's status stands.
            if (!ServerStatusCounts(FStore.Pairs(), id)) return;
            FModel.PhoneStates[id] = text;
            if (OnDeviceState) OnDeviceState(id, text);
        });
    };
    TStore& store = FStore;
    // The timing is copied and the store taken by reference, so the callback does not go through
    // the controller.
    server.Connect = [&store, timing = FOptions.SyncTiming](
                         TLink& link, const TX25519& key, const TPhone& device, TPhoneHello& hello,
                         TStopEvent* cancel) {
        return ConnectPhone(link, store, key, device, hello, cancel, timing);
    };
}

// The deadline is kept to the clock's own resolution: whole milliseconds,
// each rounded down, could end the wait up to a millisecond early.
bool TAppController::WaitForSync(std::int64_t ms) {
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + milliseconds(ms);
    for (;;) {
        const std::int64_t left = ceil<milliseconds>(deadline - steady_clock::now()).count();
        // Waits in short steps so that the queue is served between them: 250 ms left with steps of
        // 100 gives waits of 100, 100 and 50. The lower bound of 0 turns a passed deadline into a
        // last look without waiting.
        if (FSync->WaitFor(std::clamp<std::int64_t>(left, 0, FOptions.Timing.StopStepMs))) return true;
        // Reports the thread queued before it ends are delivered meanwhile,
        // so a view that waits for them cannot hold up the end.
        if (FSeams.Pump) FSeams.Pump();
        // Tested after the wait, so even a limit of 0 checks the thread once.
        if (steady_clock::now() >= deadline) return false;
    }
}

// The first, patient part of the end: the update job and the server are stopped before the sync
// thread. FSync is reset only if the thread ended in time; a pointer that is still set tells
// Finish that there is work left.
void TAppController::StopSync() {
    DropUpdateJob();
    FServer->Stop();
    if (!FSync) return;
    FSync->Stop();
    if (WaitForSync(FOptions.Timing.StopSyncWaitMs)) FSync.reset();
    // Otherwise it is left for Finish.
}

void TAppController::Finish() {
    FFinished = true;
    FActivity.Flush();
    FServer->Stop();
    if (!FSync) return;
    FSync->Stop();
    if (!FSync->WaitFor(FOptions.Timing.DestroySyncWaitMs)) {
        // A sync that does not end in time is left behind with the process.
        if (FSeams.HardExit) {
            FSeams.HardExit();
            return;
        }
        std::fflush(stdout);
        std::_Exit(0);
    }
    if (FSeams.Pump) FSeams.Pump();
    FSync.reset();
}

TDeviceState TAppController::DeviceStateOf(const std::string& deviceId) const {
    return DeviceState(FModel, FStore.Pairs(), deviceId);
}

void TAppController::SyncNow() {
    // Before Start, and after the thread has ended, there is nothing to wake and the call does
    // nothing.
    if (FSync) FSync->SyncNow();
}

bool TAppController::AllowDeletes(const std::string& pairId) {
    const auto state = FModel.PairStates.find(pairId);
    if (state == FModel.PairStates.end() || state->second.pendingDeletes <= 0) return false;
    // The permission is for the number pending now, not for deletes in general: with 12 waiting,
    // 12 is stored. False means that nothing was waiting.
    FStore.SetAllowDeletes(pairId, state->second.pendingDeletes);
    SyncNow();
    return true;
}

bool TAppController::RemovePair(const std::string& pairId) {
    const std::vector<TPair> pairs = FStore.Pairs();
    if (std::none_of(pairs.begin(), pairs.end(), [&](const TPair& p) { return p.id == pairId; })) {
        return false;
    }
    const bool saved = FStore.RemovePair(pairId);
    FModel.PairStates.erase(pairId);
    FModel.Progress.erase(pairId);
    FModel.Paused = FStore.Pauses(); // its pause went with it
    SyncNow();
    return saved;
}

bool TAppController::Unlink(const std::string& deviceId) {
    TPhone device;
    if (!FStore.FindPhone(deviceId, device)) return false;
    if (FSync && device.isComputer) FSync->Forget(device);
    for (const TPair& pair : FStore.Pairs()) {
        if (pair.phone == deviceId) {
            FModel.PairStates.erase(pair.id);
            FModel.Progress.erase(pair.id);
        }
    }
    FModel.PhoneStates.erase(deviceId);
    const bool saved = FStore.RemovePhone(deviceId);
    FModel.Paused = FStore.Pauses(); // its pause and its pairs' went with it
    return saved;
}

// The typed name goes through CustomNameFor together with the device's record, and its result is
// what the store keeps.
bool TAppController::RenameDevice(const std::string& deviceId, const std::string& name) {
    TPhone device;
    if (!FStore.FindPhone(deviceId, device)) return false;
    return FStore.SetPhoneCustom(deviceId, CustomNameFor(device, name));
}

// Checks first and stores last, so a refused pair leaves no trace. The error is empty after
// success, and each false comes with a text for the user.
bool TAppController::AddPair(const TNewPair& pair, std::string& error) {
    TPhone device;
    if (!FStore.FindPhone(pair.DeviceId, device)) {
        error = "Add an iPhone first.";
        return false;
    }
    const std::string local = CleanLocalFolder(pair.Local);
    std::error_code code;
    // An empty path is not looked up, and a failing lookup counts as no folder; NewPairProblem
    // gets the answer and finds the words.
    const bool folder = !local.empty() && std::filesystem::is_directory(local, code);
    error = NewPairProblem(FStore.Pairs(), device, local, pair.PhonePath, folder);
    if (!error.empty()) return false;
    TPair record;
    record.id = NewPairId();
    record.phone = device.id;
    record.phonePath = pair.PhonePath;
    record.phoneTitle = pair.PhoneTitle;
    record.phoneFolder = pair.PhoneFolder;
    // The cleaned path is stored, the same one that was checked, not the text as typed.
    record.local = local;
    if (!FStore.PutPair(record)) {
        error = "The pair could not be saved: " + FStore.LastError() + ".";
        return false;
    }
    SyncNow();
    return true;
}

namespace {

// Sets target's pause in pauses; the other levels stay as they are.
void WithPause(TPauses& pauses, const TPauseTarget& target, bool paused) {
    if (target.Kind == TPauseTarget::TKind::All) {
        pauses.all = paused;
        return;
    }
    std::vector<std::string>& ids =
        target.Kind == TPauseTarget::TKind::Device ? pauses.devices : pauses.pairs;
    std::erase(ids, target.Id);
    if (paused) ids.push_back(target.Id);
}

} // namespace

bool TAppController::SetPaused(const TPauseTarget& target, bool paused, std::string& error) {
    const std::vector<TPair> pairs = FStore.Pairs();
    TPhone device;
    const bool known =
        target.Kind == TPauseTarget::TKind::All ||
        (target.Kind == TPauseTarget::TKind::Device && FStore.FindPhone(target.Id, device)) ||
        (target.Kind == TPauseTarget::TKind::Pair &&
         std::any_of(pairs.begin(), pairs.end(), [&](const TPair& p) { return p.id == target.Id; }));
    if (!known) {
        error = target.Kind == TPauseTarget::TKind::Device ? "No such device." : "No such pair.";
        return false;
    }
    TPauses pauses = FStore.Pauses();
    WithPause(pauses, target, paused);
    const bool saved = FStore.SetPauses(pauses);
    FModel.Paused = FStore.Pauses();
    if (FSync && paused) {
        // The store holds the pause before the sync thread looks for what it stops.
        FSync->PauseChanged();
    } else if (FSync) {
        FSync->SyncNow();
    }
    if (!saved) {
        error = "It holds until Larkspan ends, but could not be saved: " + FStore.LastError() + ".";
    }
    return saved;
}

// True means that the renaming was started, not that it worked: the outcome arrives later as
// events through report. It needs the sync thread and at least one bad name noted for the pair.
bool TAppController::RenameOnDevice(const std::string& pairId) {
    const auto state = FModel.PairStates.find(pairId);
    if (!FSync || state == FModel.PairStates.end() || state->second.badNames.empty()) return false;
    TPair pair;
    bool found = false;
    for (const TPair& p : FStore.Pairs()) {
        if (p.id == pairId) {
            pair = p;
            found = true;
        }
    }
    TPhone device;
    if (!found || !FStore.FindPhone(pair.phone, device)) return false;
    // The ids are captured by value because the report can come after this call has returned.
    const auto report = [this, deviceId = device.id, pairId](const std::string& text) {
        TEvent event;
        event.time = LocalNow();
        event.phoneId = deviceId;
        event.pairId = pairId;
        event.text = text;
        ReportEvent(event);
    };
    // The queue and the flag are copied into the callback, so it can be called without the
    // controller; Post then drops the work, and with it any use of report, once the controller is
    // gone.
    RenameOnPhone(FStore, *FSync, device, state->second.badNames, report,
                  [queue = FQueue, alive = FAlive](std::function<void()> work) {
                      Post(queue, alive, std::move(work));
                  });
    return true;
}

void TAppController::AddTestPair() {
    const std::string& value = FOptions.TestPair;
    const std::size_t bar = value.find('|');
    const std::vector<TPhone> devices = FStore.Phones();
    // Without a bar in the option, or with no linked device, there is nothing to add.
    if (bar == std::string::npos || devices.empty()) return;
    // Split at the first bar: "Album|/tmp/album" gives the remote path "Album" and the local
    // folder "/tmp/album". Further bars stay in the local part.
    const std::string remote = value.substr(0, bar);
    const std::string local = value.substr(bar + 1);
    std::error_code error;
    std::filesystem::create_directories(local, error);
    const std::vector<TPair> pairs = FStore.Pairs();
    for (const TPhone& device : devices) {
        // Keeps a repeated start from adding the pair again. Only device and local folder count,
        // so the same folder with another remote path adds nothing.
        const bool exists = std::any_of(pairs.begin(), pairs.end(), [&](const TPair& pair) {
            return pair.phone == device.id && LowerCase(pair.local) == LowerCase(local);
        });
        if (exists) continue;
        TPair pair;
        pair.id = NewPairId();
        pair.phone = device.id;
        pair.phonePath = remote;
        pair.local = local;
        (void)FStore.PutPair(pair);
    }
}

TEvent TAppController::Linked(const std::string& deviceId, const std::string& title, bool syncNow) {
    TEvent event;
    event.time = LocalNow();
    event.phoneId = deviceId;
    event.text = "Linked with " + title + ". Now add a folder pair.";
    AddEvent(FModel.Events, event);
    FActivity.Add(event);
    if (syncNow) SyncNow();
    return event;
}

bool TAppController::Autostart() const { return AutostartOn(FOptions.AutostartFile); }

bool TAppController::SetAutostart(bool on, std::string& error) {
    return ApplyAutostart(FOptions.AutostartFile, FOptions.ProgramPath, on, error);
}

TAppController::TService TAppController::Service() const {
    return {ServiceEnabled(FOptions.ServiceFolders), RunsAsService()};
}

bool TAppController::RenameComputer(const std::string& name, std::string& error) {
    error = ComputerNameProblem(name);
    if (!error.empty()) return false;
    if (!FStore.SetComputerName(name)) {
        error = "The name could not be saved: " + FStore.LastError() + ".";
        return false;
    }
    // Found under the new name from now on; linked devices hear it in the
    // next handshake.
    FServer->Readvertise();
    return true;
}

} // namespace Ls
