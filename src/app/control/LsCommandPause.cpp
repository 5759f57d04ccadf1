// /pause= and /resume=: everything ("all"), a device or a pair, named as the
// other commands name them. The levels are independent: resuming everything
// leaves a pair or a device paused on its own, and the answer says which.

#include "app/control/LsCommandInternal.h"
#include "app/control/LsController.h"
#include "crypto/LsJson.h"

namespace Ls {

using namespace CommandText;

namespace {

// Gives each level as it is kept, not what results from them together: a pair held back only by
// its device shows up under "devices", not under "pairs".
TJson PausesDoc(const TPauses& pauses) {
    return {{"all", pauses.all}, {"devices", pauses.devices}, {"pairs", pauses.pairs}};
}

std::string PairName(const TPair& pair) {
    return "the pair " + ShortPairId(pair.id) + " (" + pair.local + ")";
}

} // namespace

// Names the devices and pairs that are paused on their own, devices first, joined with commas, as
// in "Tablet, the pair 3f2a (/srv/docs)". It walks the given devices and pairs rather than the
// pauses, so a paused id that belongs to none of them is not named. Empty when nothing is paused
// on its own; Pause and AddHeader leave their line out then.
std::string PausedListText(const TPauses& pauses, const std::vector<TPhone>& devices,
                           const std::vector<TPair>& pairs) {
    std::string list;
    const auto add = [&](const std::string& item) { list += (list.empty() ? "" : ", ") + item; };
    for (const TPhone& device : devices) {
        if (pauses.DevicePausedItself(device.id)) add(PhoneTitle(device));
    }
    for (const TPair& pair : pairs) {
        if (pauses.PairPausedItself(pair.id)) add(PairName(pair));
    }
    return list;
}

// What the value names; false with error when it names nothing, or both a
// pair and a device.
bool TCommandServer::PauseTargetOf(const TCommandRequest& request, TPauseTarget& target,
                                   std::string& error) {
    // Checked before any lookup, in any letter case, so "ALL" works too, and a device or pair
    // called "all" has to be named another way.
    if (LowerCase(request.Value) == "all") {
        target = {TPauseTarget::TKind::All, {}};
        return true;
    }
    TStore& store = FController.Store();
    TPair pair;
    TPhone device;
    // The lookups' own messages are dropped: one kind not matching is normal here, and the error
    // below speaks for both kinds.
    std::string ignored;
    // A local folder may be given relative to the asking terminal.
    const bool isPair = FindPair(store.Pairs(), request.Value, pair, ignored) ||
                        FindPair(store.Pairs(), FromCwd(request.Cwd, request.Value), pair, ignored);
    const bool isDevice = FindDevice(store.Phones(), request.Value, device, ignored);
    if (isPair && isDevice) {
        error = "\"" + request.Value + "\" names both " + PairName(pair) + " and " +
                PhoneTitle(device) + ": give more of the id, or the pair's local folder.";
        return false;
    }
    // The ambiguous case has returned already, so at most one of these two lines applies; with
    // neither, target is left as it came.
    if (isPair) target = {TPauseTarget::TKind::Pair, pair.id};
    if (isDevice) target = {TPauseTarget::TKind::Device, device.id};
    if (!isPair && !isDevice) {
        error = "No folder pair or device is called \"" + request.Value +
                "\" (larkspan /pairs and /devices list them; all names everything).";
    }
    return isPair || isDevice;
}

// Handles both commands. The answer is worded from the pauses as they were before the change,
// because only they can tell "paused" from "was paused already". Repeating a pause is no error,
// but a resume that cannot take effect is refused before anything is stored.
void TCommandServer::Pause(const TCommandRequest& request, const TCallPtr& call) {
    TPauseTarget target;
    std::string error;
    if (!PauseTargetOf(request, target, error)) return Fail(call, error, request.Json);
    const bool pause = request.Op == "pause";
    TStore& store = FController.Store();
    const TPauses before = store.Pauses();
    std::string text = pause ? PauseText(target, before) : ResumeText(target, before, error);
    // Only ResumeText sets error at this point: PauseTargetOf writes to it only when it returns
    // false, and PauseText never gets it. Returning here keeps SetPaused from running.
    if (!error.empty()) return Fail(call, error, request.Json);
    if (!FController.SetPaused(target, pause, error)) return Fail(call, error, request.Json);
    if (!pause && target.Kind == TPauseTarget::TKind::All) {
        // Resuming everything leaves what is paused on its own.
        const std::string still = PausedListText(store.Pauses(), store.Phones(), store.Pairs());
        if (!still.empty()) text += " Still paused on their own: " + still + ".";
    }
    if (OnChanged) OnChanged();
    // Read again from the store, so the document shows the pauses after the change while the
    // message was worded from those before it.
    TJson extra{{"paused", PausesDoc(store.Pauses())}};
    if (target.Kind == TPauseTarget::TKind::Pair) extra["pair"] = target.Id;
    if (target.Kind == TPauseTarget::TKind::Device) extra["device"] = target.Id;
    Done(call, text, request.Json, JsonText(extra));
}

// The title of the device or the name of the pair; empty when the id is no longer in the store.
// PauseText and ResumeText deal with "all" before they call this, as it has no name here.
std::string TCommandServer::TargetName(const TPauseTarget& target) {
    TPhone device;
    if (target.Kind == TPauseTarget::TKind::Device &&
        FController.Store().FindPhone(target.Id, device)) {
        return PhoneTitle(device);
    }
    for (const TPair& pair : FController.Store().Pairs()) {
        if (pair.id == target.Id) return PairName(pair);
    }
    return {};
}

std::string TCommandServer::PauseText(const TPauseTarget& target, const TPauses& before) {
    const std::string hint = DataHint();
    switch (target.Kind) {
    case TPauseTarget::TKind::All:
        return std::string(before.all ? "Syncing was paused already" : "Syncing is paused") +
               " for every device; linked computers can still reach this one. Resume with: "
               "larkspan /resume=all" +
               hint;
    case TPauseTarget::TKind::Device: {
        const std::string name = TargetName(target);
        // The hint carries the first 16 characters of the id, the same part that AddDevices prints
        // in its ID column.
        return (before.DevicePausedItself(target.Id) ? "Syncing with " + name +
                                                           " was paused already."
                                                     : "Paused syncing with " + name + ".") +
               " Resume with: larkspan /resume=" + target.Id.substr(0, 16) + hint;
    }
    case TPauseTarget::TKind::Pair: break;
    }
    const std::string name = TargetName(target);
    return (before.PairPausedItself(target.Id) ? "Syncing " + name + " was paused already."
                                               : "Paused syncing " + name + ".") +
           " Resume with: larkspan /resume=" + ShortPairId(target.Id) + hint;
}

// The answer of a resume; error set when the thing named is paused through
// a level above it, which this resume cannot lift.
std::string TCommandServer::ResumeText(const TPauseTarget& target, const TPauses& before,
                                       std::string& error) {
    const std::string all = "Syncing is paused for every device (larkspan /resume=all" +
                            DataHint() + ").";
    if (target.Kind == TPauseTarget::TKind::All) {
        return before.all ? "Syncing resumed." : "Syncing was not paused for every device.";
    }
    const std::string name = TargetName(target);
    if (target.Kind == TPauseTarget::TKind::Device) {
        const bool itself = before.DevicePausedItself(target.Id);
        // With everything paused and this device not paused on its own, there is nothing at its
        // level to lift. Pause then answers with error and ignores the text returned below.
        if (before.all && !itself) error = all;
        return itself ? "Resumed syncing with " + name + "." : "Syncing with " + name +
                                                                   " was not paused.";
    }
    TPair pair;
    for (const TPair& p : FController.Store().Pairs()) {
        if (p.id == target.Id) pair = p;
    }
    const bool itself = before.PairPausedItself(target.Id);
    if (!itself && before.all) error = all;
    // Reached with "all" ruled out, so the device is what holds the pair back. Example: device D
    // is paused and its pair P is not; resuming P fails and names the command that resumes D. If D
    // is not paused either, the resume succeeds with "was not paused".
    if (!itself && !before.all && before.DevicePaused(pair.phone)) {
        TPhone device;
        (void)FController.Store().FindPhone(pair.phone, device);
        error = "Syncing with " + PhoneTitle(device) + " is paused (larkspan /resume=" +
                device.id.substr(0, 16) + DataHint() + ").";
    }
    return itself ? "Resumed syncing " + name + "." : "Syncing " + name + " was not paused.";
}

} // namespace Ls
