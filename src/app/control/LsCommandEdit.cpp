// The commands that change something: pairs, devices, the open question,
// "Start at login" and the update offer. Each checks its value first and
// says in one line what is wrong with it.

#include "app/control/LsCommandInternal.h"
#include "app/control/LsController.h"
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

// A device folder as the device names it: a phone's relative path (empty
// for its own folder), a computer's absolute one.
bool DeviceFolderValid(const TPhone& device, const std::string& path) {
    if (path.find('\0') != std::string::npos) return false;
    if (!device.isComputer) return path.empty() || IsSafeRelativePath(path);
    const bool drive = path.size() >= 2 && path[1] == ':';
    return (path.starts_with("/") || drive) && path.find("/../") == std::string::npos &&
           !path.ends_with("/..");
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
    const std::string& remote = parts[1];
    if (!DeviceFolderValid(device, remote)) {
        return Fail(call,
                    "Malformed device folder \"" + remote + "\": " +
                        (device.isComputer ? "a full path on that computer, as /folders shows it."
                                           : "a path inside the iPhone's Larkspan folder, as "
                                             "/folders shows it."),
                    request.Json);
    }
    const std::string local = FromCwd(request.Cwd, parts[2]);
    TNewPair pair;
    pair.DeviceId = device.id;
    pair.PhonePath = remote;
    pair.Local = local;
    if (!FController.AddPair(pair, error)) return Fail(call, error, request.Json);
    TPair added;
    for (const TPair& p : FController.Store().Pairs()) {
        if (p.phone == device.id && p.phonePath == remote && p.local == CleanLocalFolder(local)) {
            added = p;
        }
    }
    if (OnChanged) OnChanged();
    Done(call,
         "Added the pair " + ShortPairId(added.id) + ": " + PhoneFolderTitle(added) + " on " +
             PhoneTitle(device) + " with " + added.local + ". Syncing now.",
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
    if (request.Op == "removepair") {
        if (!FController.RemovePair(pair.id)) {
            return Fail(call, "The pair could not be removed: " + FController.LastError() + ".",
                        request.Json);
        }
        if (OnChanged) OnChanged();
        return Done(call, "Stopped syncing " + pair.local + ". Files stay on both sides.",
                    request.Json, id);
    }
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
    if (request.Op == "unlink") {
        if (!FController.Unlink(device.id)) {
            return Fail(call, "The device could not be unlinked: " + FController.LastError() + ".",
                        request.Json);
        }
        if (OnChanged) OnChanged();
        return Done(call,
                    "Unlinked " + PhoneTitle(device) +
                        ". Its folder pairs stopped syncing. Files stay on both.",
                    request.Json, id);
    }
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
    const std::string value = LowerCase(request.Value);
    if (value != "yes" && value != "no") {
        return Fail(call, "Malformed value: /answer=yes or /answer=no.", request.Json);
    }
    const bool yes = value == "yes";
    bool answered = false;
    if (FComputerLinker && FComputerLinker->PeerAccepted()) {
        if (yes) {
            answered = FComputerLinker->Confirm();
        } else {
            FComputerLinker->Cancel();
            answered = true;
            if (FComputerCall) Fail(FComputerCall, "Cancelled.", FComputerCall->Json);
            std::lock_guard grave(FGraveLock);
            FDeadComputer.push_back(std::move(FComputerLinker));
            FComputerCall.reset();
        }
    }
    if (!answered && OnAnswer) answered = OnAnswer(yes);
    if (!answered) answered = FController.Prompts().AnswerOpen(yes);
    if (!answered) return Fail(call, "No question is waiting for an answer.", request.Json);
    Done(call, yes ? "Answered yes." : "Answered no.", request.Json, {});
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
        FController.CheckUpdate();
        return Done(call, "Checking for an update; /status shows it when one is found.",
                    request.Json, {});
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
