// Linking from a second terminal: /addphone shows the QR code there and
// waits for the phone; /addcomputer looks for the other computer, shows the
// code to compare, and takes the confirmation as /answer=yes. One of each
// runs at a time; the asking start going away cancels its job.

#include "app/control/LsCommandInternal.h"
#include "app/control/LsController.h"
#include "app/control/LsLinkJobs.h"
#include "crypto/LsJson.h"

namespace Ls {

using namespace CommandText;

namespace {

// "host[:port]": a computer to link directly, without looking for it.
bool HostPort(const std::string& target, TFoundComputer& found) {
    // A target that looks like the start of an id is not parsed as a host, so it goes to the
    // search instead. So does an empty one.
    if (target.empty() || IsIdPrefixLike(target)) return false;
    if (!ParseHostPort(target, found.Host, found.Port)) return false;
    // No search has supplied a name, so the typed text serves as one.
    found.Name = target;
    return true;
}

// The QR symbol as lines of blocks, two modules a line, light modules drawn.
std::string QrText(const TQrModules& qr) {
    if (qr.count == 0) return {};
    // The range adds one light module around the symbol. A count of 21 gives 23 columns and, at
    // two rows a line, 12 lines. Dark is therefore also asked about coordinates just outside the
    // symbol, at -1 and at count, and has to call them light.
    const int lo = -1, hi = qr.count + 1;
    std::string out;
    for (int y = lo; y < hi; y += 2) {
        for (int x = lo; x < hi; ++x) {
            const bool top = !qr.Dark(x, y);
            // With an odd number of rows the last line has no second row; its lower half stays
            // undrawn.
            const bool bottom = y + 1 < hi && !qr.Dark(x, y + 1);
            out += top && bottom ? "\u2588" : top ? "\u2580" : bottom ? "\u2584" : " ";
        }
        out += '\n';
    }
    out.pop_back();
    return out;
}

} // namespace

// The shared end of both link jobs: the controller records the link, the hooks are told, and the
// event's text becomes the answer. Plain output goes through Safe because the text can carry a
// name chosen by the other device.
void TCommandServer::Linked(const TCallPtr& call, const std::string& id, const std::string& title) {
    const TEvent event = FController.Linked(id, title, true);
    if (OnLinked) OnLinked(event);
    if (OnChanged) OnChanged();
    if (call->Json) {
        Out(call, JsonText(TJson{{"ok", true}, {"message", event.text}, {"device", id}}));
    } else {
        Out(call, Safe(event.text));
    }
    End(call, CommandOk);
}

void TCommandServer::AddPhone(const TCommandRequest& request, const TCallPtr& call) {
    if (FPhoneLinker) {
        return Fail(call, "An iPhone is being linked already (from another terminal).",
                    request.Json);
    }
    // Set before Start, because PhoneStep drops steps whose call is not the current one, and Start
    // can already report some.
    FPhoneCall = call;
    FPhoneLinker = std::make_unique<TPhoneLinker>(
        FController.Store(), [this](std::function<void()> work) { Post(std::move(work)); },
        [this, call](const TPhoneLinkStep& step) { PhoneStep(call, step); },
        FController.LinkJobTiming());
    if (!FPhoneLinker->Start(request.TestLink)) {
        // The failure was reported as a step; nothing runs.
        std::lock_guard grave(FGraveLock);
        FDeadPhone.push_back(std::move(FPhoneLinker));
        FPhoneCall.reset();
        End(call, CommandFailed);
    }
}

// Turns the phone job's steps into output for the waiting terminal. The address and passing status
// lines leave the request open; a final status or a finished link lets go of the job first and
// then answers.
void TCommandServer::PhoneStep(const TCallPtr& call, const TPhoneLinkStep& step) {
    if (FPhoneCall != call) return; // cancelled
    const bool json = call->Json;
    // The linker is moved to FDeadPhone instead of being destroyed, since this code runs in a
    // callback the linker was given. The emptied pointer lets the next /addphone start.
    const auto finish = [&] {
        std::lock_guard grave(FGraveLock);
        if (FPhoneLinker) FDeadPhone.push_back(std::move(FPhoneLinker));
        FPhoneCall.reset();
    };
    switch (step.Kind) {
    case TPhoneLinkStep::TKind::Address:
        if (json) {
            Out(call, JsonText(TJson{{"address", step.Address}}));
            return;
        }
        Out(call,
            "Link your iPhone\n1. Open Larkspan on the iPhone.\n2. Go to Settings \u203A "
            "Computers \u203A Add Computer.\n3. Point the iPhone at this code. The Camera app "
            "works too.");
        // A count of 0 means there is no symbol to draw. A text takes its place, and the address
        // still follows on its own line.
        Out(call, step.Qr.count == 0 ? std::string(PhoneQrTooLongText) : QrText(step.Qr));
        Out(call, step.Address);
        return;
    case TPhoneLinkStep::TKind::Status:
        if (step.Final) {
            finish();
            return Fail(call, step.Text, json);
        }
        if (json) {
            Out(call, JsonText(TJson{{"status", step.Text}, {"warn", step.Warn}}));
        } else {
            Out(call, Safe(step.Text));
        }
        if (step.Text == PhoneNoCodeText) End(call, CommandFailed);
        return;
    case TPhoneLinkStep::TKind::Linked:
        finish();
        Linked(call, step.Id, step.Title);
        return;
    }
}

// Resets what the last job left behind, then takes one of three ways: link straight to a typed
// host, fail at once when nothing can be found, or search and let ComputersFound choose.
void TCommandServer::AddComputer(const TCommandRequest& request, const TCallPtr& call) {
    if (FComputerLinker) {
        return Fail(call, "A computer is being linked already (from another terminal).",
                    request.Json);
    }
    FComputerCall = call;
    FComputerTarget = request.Value;
    FComputerTried = false;
    // Cleared so that AnswerLinker does not match a code from an earlier job.
    FComputerCode.clear();
    FComputerGiveUpAt = MonotonicMs() + TLinkJobTiming{}.ComputerSearchMs;
    FComputerLinker = std::make_unique<TComputerLinker>(
        FController.Store(), [this](std::function<void()> work) { Post(std::move(work)); },
        [this, call](const TComputerLinkStep& step) { ComputerStep(call, step); },
        FController.LinkJobTiming());
    TFoundComputer direct;
    if (HostPort(request.Value, direct)) {
        FComputerTried = true;
        FComputerLinker->Link(direct);
        return;
    }
    if (Discovery == false) {
        // Nothing can be found: said at once rather than after the search.
        FailComputer(call, std::string(NoDnsSdText));
        return;
    }
    Out(call, "Looking for computers with Larkspan...");
    FComputerLinker->StartBrowsing();
}

// Ends the job before it answers. FComputerCall is reset before call is used, so callers must pass
// a handle of their own, not FComputerCall itself.
void TCommandServer::FailComputer(const TCallPtr& call, const std::string& text) {
    if (FComputerLinker) {
        FComputerLinker->Cancel();
        std::lock_guard grave(FGraveLock);
        FDeadComputer.push_back(std::move(FComputerLinker));
    }
    FComputerCall.reset();
    Fail(call, text + "\n" + std::string(HostPortHintText), call->Json);
}

// Steps of a job that was cancelled or replaced while they were on their way are dropped here, so
// the code below can rely on FComputerLinker being set.
void TCommandServer::ComputerStep(const TCallPtr& call, const TComputerLinkStep& step) {
    if (FComputerCall != call || !FComputerLinker) return;
    const std::string them = Safe(step.Target.Name);
    const auto finish = [&] {
        FComputerLinker->Cancel();
        std::lock_guard grave(FGraveLock);
        FDeadComputer.push_back(std::move(FComputerLinker));
        FComputerCall.reset();
    };
    switch (step.Kind) {
    case TComputerLinkStep::TKind::Found: return ComputersFound(call, step.Computers);
    case TComputerLinkStep::TKind::Connecting: Out(call, "Connecting to " + them + "..."); return;
    case TComputerLinkStep::TKind::Code:
        // Kept in the form the Accepted line prints after /answer=yes:, which is what AnswerLinker
        // compares with.
        FComputerCode = CodeDigits(step.Code);
        Out(call, "Code: " + Safe(step.Code));
        Out(call, OtherSideCodeText(them, Safe(step.Code)));
        return;
    case TComputerLinkStep::TKind::Accepted:
        Out(call, them + " accepted. If both show the same code, confirm with: larkspan /answer=yes:" +
                      CodeDigits(step.Code) + DataHint() + " (or /answer=no" + DataHint() + ")");
        return;
    case TComputerLinkStep::TKind::Failed:
        finish();
        return Fail(call, DidNotLinkText(step.Target.Name, step.Error), call->Json);
    case TComputerLinkStep::TKind::Linked:
        finish();
        Linked(call, step.Id, step.Title);
        return;
    }
}

// Runs for each list the search reports. It links to one computer, ends the job, or returns to
// wait for the next list.
void TCommandServer::ComputersFound(const TCallPtr& call,
                                   const std::vector<TFoundComputer>& computers) {
    if (FComputerTried) return;
    const TFoundComputer* chosen = nullptr;
    for (const TFoundComputer& found : computers) {
        // Without a target, a computer is taken only when it is alone. With one, the id must start
        // with it in lower case: "AB12" finds an id that begins with "ab12".
        if (FComputerTarget.empty() ? computers.size() == 1
                                    : found.Id.starts_with(LowerCase(FComputerTarget))) {
            chosen = &found;
        }
    }
    if (chosen) {
        // Set before linking, so that a later list does not start a second attempt.
        FComputerTried = true;
        FComputerLinker->Link(*chosen);
        return;
    }
    if (computers.size() > 1 && FComputerTarget.empty()) {
        std::string list = "Several computers found; give one with /addcomputer=ID:";
        for (const TFoundComputer& found : computers) {
            list += "\n  " + Safe(found.Id) + "  " + Safe(found.Name) + " at " + Safe(found.Host);
        }
        return FailComputer(call, list);
    }
    // The deadline is tested only when a list arrives; until it has passed, a list without a match
    // just keeps the search going.
    if (MonotonicMs() < FComputerGiveUpAt) return;
    FailComputer(call, FComputerTarget.empty()
                           ? std::string(NoComputersText)
                           : "No computer with Larkspan and the id " + Safe(FComputerTarget) +
                                 " found in this network.");
}

} // namespace Ls
