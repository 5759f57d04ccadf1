// The commands that change something: pairs, devices, the open question,
// "Start at login" and the update offer. Each checks its value first and
// says in one line what is wrong with it.

#include "app/control/LsCommandInternal.h"
#include "app/control/LsController.h"
#include "core/LsApp.h"
#include "crypto/LsJson.h"
#include "files/LsPaths.h"

namespace Ls {

using namespace CommandText;

namespace {

std::vector<std::string> SplitBars(const std::string& value) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (;;) {
        const std::size_t bar = value.find('|', from);
        parts.push_back(value.substr(from, bar == std::string::npos ? bar : bar - from));
        if (bar == std::string::npos) return parts;
        from = bar + 1;
    }
}

// A longer device folder is no path of any device.
constexpr std::size_t MaxDeviceFolder = 4096;

// A device folder as typed: without a trailing "/" (a root keeps its own).
std::string TypedFolder(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string PairList(const std::vector<TPair>& pairs) {
    std::string list;
    for (const TPair& pair : pairs) {
        list += (list.empty() ? "" : ", ") + ShortPairId(pair.id) + " (" + pair.local + ")";
    }
    return list;
}

} // namespace

void TCommandServer::AddPair(const TCommandRequest& request, const TCallPtr& call) {
    const std::vector<std::string> parts = SplitBars(request.Value);
    if (parts.size() != 3) {
        return Fail(call,
                    "Malformed value: /addpair=\"DEVICE|DEVICE FOLDER|LOCAL FOLDER\" needs three "
                    "parts between two \"|\".",
                    request.Json);
    }
    TPhone device;
    std::string error;
    if (!FindDevice(FController.Store().Phones(), parts[0], device, error)) {
        return Fail(call, error, request.Json);
    }
    const std::string remote = TypedFolder(parts[1]);
    if (remote.find('\0') != std::string::npos || remote.size() > MaxDeviceFolder) {
        return Fail(call, "Malformed device folder: one path, as /folders shows it.", request.Json);
    }
    const std::string local = FromCwd(request.Cwd, parts[2]);
    // The phone's own folder is always there; any other is taken only as
    // the device lists it, in the device's own path form.
    if (!device.isComputer && remote.empty()) {
        TFolderFind own;
        own.Found = true;
        own.Title = PhoneFolderTitle(TPair{}, false);
        return AddFoundPair(request, call, device, local, own);
    }
    TStore& store = FController.Store();
    TSyncThread* sync = FController.Sync();
    const std::int64_t lockWait = FolderLockWaitMs;
    StartJob([this, &store, sync, device, remote, local, call, request, lockWait] {
        const TFolderFind find = FindDeviceFolder(store, sync, device, remote, call->Cancel, lockWait);
        Post([this, call, request, device, local, find] {
            if (!FStopped) AddFoundPair(request, call, device, local, find);
        });
    });
}

void TCommandServer::AddFoundPair(const TCommandRequest& request, const TCallPtr& call,
                                  const TPhone& device, const std::string& local,
                                  const TFolderFind& find) {
    if (!find.Found) return Fail(call, find.Error, request.Json);
    TNewPair pair;
    pair.DeviceId = device.id;
    pair.PhonePath = find.Folder.Path;
    pair.PhoneTitle = find.Title;
    pair.PhoneFolder = find.Folder.Id;
    pair.Local = local;
    std::string error;
    if (!FController.AddPair(pair, error)) return Fail(call, error, request.Json);
    TPair added;
    for (const TPair& p : FController.Store().Pairs()) {
        if (p.phone == device.id && p.phonePath == pair.PhonePath &&
            p.local == CleanLocalFolder(local)) {
            added = p;
        }
    }
    if (OnChanged) OnChanged();
    Done(call,
         "Added the pair " + ShortPairId(added.id) + ": " +
             PhoneFolderTitle(added, device.isComputer) + " on " + PhoneTitle(device) + " with " +
             added.local + ". Syncing now.",
         request.Json, JsonText(TJson{{"pair", added.id}}));
}

void TCommandServer::PairCommand(const TCommandRequest& request, const TCallPtr& call) {
    const std::vector<TPair> pairs = FController.Store().Pairs();
    TPair pair;
    std::string error;
    if (!FindPair(pairs, request.Value, pair, error)) {
        // A local folder given relative to the asking terminal.
        std::string ignored;
        if (!FindPair(pairs, FromCwd(request.Cwd, request.Value), pair, ignored)) {
            return Fail(call, error, request.Json);
        }
    }
    TPhone device;
    (void)FController.Store().FindPhone(pair.phone, device);
    const TAppModel& model = FController.Model();
    const auto state = model.PairStates.find(pair.id);
    const std::string id = JsonText(TJson{{"pair", pair.id}});
    if (request.Op == "removepair") return RemovePair(request, call, pair, device);
    if (request.Op == "allowdeletes") {
        const int n = state == model.PairStates.end() ? 0 : state->second.pendingDeletes;
        if (n <= 0 || !FController.AllowDeletes(pair.id)) {
            return Fail(call, "No deletions wait for confirmation in " + pair.local + ".",
                        request.Json);
        }
        if (OnChanged) OnChanged();
        return Done(call,
                    std::to_string(n) +
                        " files and folders were deleted on one side; they are deleted on the "
                        "other side too. They go to the Trash on this computer and to " +
                        DeletePlace(device) + ". Syncing now.",
                    request.Json, id);
    }
    // renameondevice
    if (state == model.PairStates.end() || state->second.badNames.empty()) {
        return Fail(call, "No names in " + pair.local + " need renaming.", request.Json);
    }
    const std::size_t n = state->second.badNames.size();
    if (!FController.RenameOnDevice(pair.id)) {
        return Fail(call, "Renaming could not start: the sync is not running.", request.Json);
    }
    Done(call,
         "Renaming " + std::to_string(n) + (n == 1 ? " name" : " names") + " on " +
             (device.isComputer ? PhoneTitle(device) : std::string("the iPhone")) +
             "; the result appears in the Activity list (/activity).",
         request.Json, id);
}

void TCommandServer::RemovePair(const TCommandRequest& request, const TCallPtr& call,
                                const TPair& pair, const TPhone& device) {
    if (!FController.RemovePair(pair.id)) {
        return Fail(call, "The pair could not be removed: " + FController.LastError() + ".",
                    request.Json);
    }
    if (OnChanged) OnChanged();
    Done(call,
         "Stopped syncing " + pair.local + " with " + PhoneFolderTitle(pair, device.isComputer) +
             " on " + PhoneTitle(device) + " (pair " + ShortPairId(pair.id) +
             "). Files stay on both sides.",
         request.Json, JsonText(TJson{{"pair", pair.id}}));
}

void TCommandServer::Unlink(const TCommandRequest& request, const TCallPtr& call,
                            const TPhone& device) {
    std::vector<TPair> pairs;
    for (const TPair& pair : FController.Store().Pairs()) {
        if (pair.phone == device.id) pairs.push_back(pair);
    }
    const std::string title = PhoneTitle(device);
    // Every pair of the device stops with it: said first, done on /yes.
    if (!pairs.empty() && !request.Yes) {
        return Fail(call,
                    "Unlinking " + title + " stops its folder pairs " + PairList(pairs) +
                        "; files stay on both sides. To unlink it: larkspan /unlink=" +
                        device.id.substr(0, 16) + " /yes" + DataHint(),
                    request.Json);
    }
    if (!FController.Unlink(device.id)) {
        return Fail(call, "The device could not be unlinked: " + FController.LastError() + ".",
                    request.Json);
    }
    if (OnChanged) OnChanged();
    Done(call,
         "Unlinked " + title + "." +
             (pairs.empty() ? std::string()
                            : " Its folder pairs stopped syncing: " + PairList(pairs) +
                                  ". Files stay on both."),
         request.Json, JsonText(TJson{{"device", device.id}}));
}

void TCommandServer::DeviceCommand(const TCommandRequest& request, const TCallPtr& call) {
    std::string target = request.Value;
    std::string name;
    if (request.Op == "rename") {
        const std::size_t bar = request.Value.rfind('|');
        if (bar == std::string::npos) {
            return Fail(call,
                        "Malformed value: /rename=\"DEVICE|NAME\" needs a \"|\" before the name.",
                        request.Json);
        }
        target = request.Value.substr(0, bar);
        name = request.Value.substr(bar + 1);
    }
    TPhone device;
    std::string error;
    if (!FindDevice(FController.Store().Phones(), target, device, error)) {
        return Fail(call, error, request.Json);
    }
    const std::string id = JsonText(TJson{{"device", device.id}});
    if (request.Op == "unlink") return Unlink(request, call, device);
    if (name.find_first_of("\r\n") != std::string::npos || name.size() > 200) {
        return Fail(call, "Malformed name: one line of at most 200 bytes.", request.Json);
    }
    if (!FController.RenameDevice(device.id, name)) {
        return Fail(call, "The device could not be renamed: " + FController.LastError() + ".",
                    request.Json);
    }
    TPhone renamed;
    (void)FController.Store().FindPhone(device.id, renamed);
    if (OnChanged) OnChanged();
    Done(call, "Renamed to " + PhoneTitle(renamed) + ".", request.Json, id);
}

void TCommandServer::Answer(const TCommandRequest& request, const TCallPtr& call) {
    bool yes = false;
    std::string code;
    (void)ParseAnswerValue(request.Value, yes, code); // checked with the value
    // The open questions in turn: a computer linked from another terminal
    // waiting for its confirmation, the view's own, the controller's.
    TAnswered answered = AnswerLinker(yes, code);
    if (answered != TAnswered::Answered && OnAnswer) {
        answered = std::max(answered, OnAnswer(yes, code));
    }
    if (answered != TAnswered::Answered) answered = std::max(answered, AnswerPrompt(yes, code));
    if (answered == TAnswered::OtherQuestion) {
        return Fail(call,
                    "No open question shows the code " + code +
                        ": the one it was meant for was answered or timed out (larkspan "
                        "/status shows the open one).",
                    request.Json);
    }
    if (answered == TAnswered::NoQuestion) {
        return Fail(call, "No question is waiting for an answer.", request.Json);
    }
    Done(call, yes ? "Answered yes." : "Answered no.", request.Json, {});
}

TCommandServer::TAnswered TCommandServer::AnswerLinker(bool yes, const std::string& code) {
    if (!FComputerLinker || !FComputerLinker->PeerAccepted()) return TAnswered::NoQuestion;
    if ((yes || !code.empty()) && code != FComputerCode) return TAnswered::OtherQuestion;
    if (yes) {
        (void)FComputerLinker->Confirm();
        return TAnswered::Answered;
    }
    FComputerLinker->Cancel();
    if (FComputerCall) Fail(FComputerCall, "Cancelled.", FComputerCall->Json);
    std::lock_guard grave(FGraveLock);
    FDeadComputer.push_back(std::move(FComputerLinker));
    FComputerCall.reset();
    return TAnswered::Answered;
}

TCommandServer::TAnswered TCommandServer::AnswerPrompt(bool yes, const std::string& code) {
    const TPrompt* prompt = FController.Prompts().Open();
    if (!prompt) return TAnswered::NoQuestion;
    if ((yes || !code.empty()) && code != CodeDigits(prompt->Code)) {
        return TAnswered::OtherQuestion;
    }
    (void)FController.Prompts().AnswerOpen(yes);
    return TAnswered::Answered;
}

void TCommandServer::Name(const TCommandRequest& request, const TCallPtr& call) {
    TStore& store = FController.Store();
    if (request.Value.empty()) {
        const std::string name = store.ComputerName();
        return Done(call, "This computer is called " + name + ".", request.Json,
                    JsonText(TJson{{"name", name}}));
    }
    std::string error;
    if (!FController.RenameComputer(request.Value, error)) return Fail(call, error, request.Json);
    if (OnChanged) OnChanged();
    Done(call,
         "This computer is now called " + request.Value +
             ". Linked devices see the new name when they next connect.",
         request.Json, JsonText(TJson{{"name", request.Value}}));
}

void TCommandServer::StartAtLogin(const TCommandRequest& request, const TCallPtr& call) {
    const std::string value = LowerCase(request.Value);
    if (value != "on" && value != "off") {
        return Fail(call, "Malformed value: /startatlogin=on or /startatlogin=off.", request.Json);
    }
    std::string error;
    if (!FController.SetAutostart(value == "on", error)) {
        return Fail(call, "Start at login could not be changed: " + error + ".", request.Json);
    }
    if (OnChanged) OnChanged();
    Done(call, "Start at login: " + value + ".", request.Json, {});
}

void TCommandServer::Update(const TCommandRequest& request, const TCallPtr& call) {
    const std::string value = LowerCase(request.Value);
    const TUpdateModel& update = FController.Model().Update;
    if (value.empty()) {
        if (update.Release.version.empty()) {
            return Done(call, "No update is offered.", request.Json, {});
        }
        return Done(call,
                    "Larkspan " + update.Release.version + " is available: " +
                        ReleaseNotesText(update.Release.notes) + " (larkspan /update=install)",
                    request.Json, JsonText(TJson{{"version", update.Release.version}}));
    }
    if (value == "check") {
        // The answer waits for the check: a check that failed says so.
        FController.CheckUpdate([this, call, request](const TAppController::TUpdateCheck& check) {
            if (!check.Ok) {
                return Fail(call, "The update check failed: " + check.Error + ".", request.Json);
            }
            const TUpdateModel& now = FController.Model().Update;
            if (now.Release.version.empty()) {
                return Done(call, "Larkspan " + AppVersion() + " is the newest version.",
                            request.Json, JsonText(TJson{{"version", AppVersion()}}));
            }
            Done(call,
                 "Larkspan " + now.Release.version + " is available: " +
                     ReleaseNotesText(now.Release.notes) + " (larkspan /update=install)",
                 request.Json, JsonText(TJson{{"version", now.Release.version}}));
        });
        return;
    }
    if (value != "install" && value != "later" && value != "cancel") {
        return Fail(call, "Malformed value: /update=check, install, later or cancel.",
                    request.Json);
    }
    if (update.Release.version.empty()) return Fail(call, "No update is offered.", request.Json);
    if (value == "later") {
        FController.SnoozeUpdate();
        return Done(call, "The update waits until tomorrow.", request.Json, {});
    }
    if (value == "cancel") {
        if (update.State != TUpdateState::Downloading) {
            return Fail(call, "No update is being downloaded.", request.Json);
        }
        FController.CancelUpdate();
        return Done(call, "The download is cancelled.", request.Json, {});
    }
    if (update.State != TUpdateState::Offered && update.State != TUpdateState::Failed) {
        return Fail(call, "The update is already being installed.", request.Json);
    }
    FController.StartUpdate();
    Done(call, "Downloading Larkspan " + update.Release.version + "; Larkspan will restart.",
         request.Json, {});
}

} // namespace Ls
