// Linking a computer by code: the computers that advertise themselves, the
// pairing handshake with the chosen one, the code both users compare, and
// the other computer stored once both agreed.

#include <utility>

#include "app/control/LsLinkJobs.h"
#include "core/LsText.h"
#include "crypto/LsCrypto.h"
#include "discovery/LsDiscovery.h"
#include "discovery/LsDiscoveryConst.h"
#include "files/LsPaths.h"

namespace Ls {

namespace {

// The computers advertised on the network, this one left out.
std::vector<TFoundComputer> Computers(const std::vector<TService>& services,
                                      const std::string& ownId) {
    std::vector<TFoundComputer> list;
    for (const TService& service : services) {
        const auto kind = service.txt.find(DiscoveryConst::TxtKind);
        const auto id = service.txt.find(DiscoveryConst::TxtId);
        // The iterators are compared with end() before they are read, so the order of these tests
        // matters. A service without an id is skipped, as it could not be told from this computer.
        if (kind == service.txt.end() || kind->second != "pc" || id == service.txt.end() ||
            id->second == ownId) {
            continue;
        }
        const auto name = service.txt.find(DiscoveryConst::TxtName);
        TFoundComputer found;
        found.Id = id->second;
        found.Name =
            name != service.txt.end() && !name->second.empty() ? name->second : service.host;
        // The host name stands in only when the service came without an address.
        found.Host = service.address.empty() ? service.host : service.address;
        found.Port = service.port;
        list.push_back(found);
    }
    return list;
}

} // namespace

// BusyWord is a marker that RunLink sets, compared whole. Other errors land inside the sentence,
// so they must come without a full stop.
std::string DidNotLinkText(const std::string& name, const std::string& error) {
    if (error == BusyWord) {
        return name + " is busy with another link request. Try again in a minute.";
    }
    return name + " did not link: " + error + ".";
}

std::string OtherSideCodeText(const std::string& name, const std::string& code) {
    return name + " shows this code too: in its window, or, where it runs without one, on its "
                  "terminal and in larkspan /status. If it is the same, link there (press Link, "
                  "or larkspan /answer=yes:" +
           code + " there), then confirm here.";
}

// The browse and link threads hand their results over through Post. FLinking, FAccepted, FTarget
// and FHello are touched only on the view thread, which is why they need no lock.
TComputerLinker::TComputerLinker(TStore& store, TQueueWork queue, TOnStep onStep,
                                 TLinkJobTiming timing)
    : TLinkJob(store, std::move(queue), timing), FOnStep(std::move(onStep)) {}

// Cancel must come before the joins, as Browse loops until it is cancelled. Both threads use this
// object and have to end before its members go.
TComputerLinker::~TComputerLinker() {
    Cancel();
    if (FBrowseThread.joinable()) FBrowseThread.join();
    if (FLinkThread.joinable()) FLinkThread.join();
}

void TComputerLinker::StartBrowsing() {
    if (FBrowseThread.joinable() || FWork->Cancel) return;
    // Only the first 16 hex digits are kept, and Computers compares them with the advertised id as
    // a whole. Confirm stores another computer under all 64 digits.
    const std::string ownId = Hex(Sha256(TX25519(FStore.ComputerKey()).Public())).substr(0, 16);
    FBrowseThread = std::thread(&TComputerLinker::Browse, this, FWork, ownId);
}

// FLinking stays set until a Failed step or Confirm, so a computer that was accepted but not yet
// confirmed also blocks a new attempt.
void TComputerLinker::Link(const TFoundComputer& target) {
    if (FLinking || FWork->Cancel) return;
    // Assigning to a std::thread that is still joinable would end the program, even when its work
    // is over.
    if (FLinkThread.joinable()) FLinkThread.join(); // an earlier attempt, already over
    FLinking = true;
    FAccepted = false;
    FTarget = target;
    FOnStep({TComputerLinkStep::TKind::Connecting, {}, target});
    FLinkThread = std::thread(&TComputerLinker::RunLink, this, FWork, target);
}

// An acceptance can be used once: both flags drop before the save, so after a failed save a new
// Link is needed. Only that failure reports a step; without an acceptance the call just returns
// false.
bool TComputerLinker::Confirm() {
    if (!FAccepted) return false;
    TPhone device;
    // The id comes from the key alone, so it stays the same when the computer changes its name or
    // address.
    device.id = Hex(Sha256(FHello.key));
    device.name = FHello.name;
    device.model = FHello.model;
    device.key = FHello.key;
    device.host = FTarget.Host;
    // The port named in the hello wins over the one connected to, unless it is below 1.
    device.port = FHello.port >= 1 ? FHello.port : FTarget.Port;
    device.isComputer = true;
    FLinking = false;
    FAccepted = false;
    if (!FStore.PutLinkedPhone(device)) {
        TComputerLinkStep failed{TComputerLinkStep::TKind::Failed, {}, FTarget};
        failed.Error = "it could not be saved here (" + FStore.LastError() + ")";
        FOnStep(failed);
        return false;
    }
    TComputerLinkStep linked{TComputerLinkStep::TKind::Linked, {}, FTarget};
    linked.Id = device.id;
    TPhone stored;
    linked.Title = PhoneTitle(FStore.FindPhone(device.id, stored) ? stored : device);
    // From here on Link and StartBrowsing return at once, so this object links one computer at
    // most.
    Cancel(); // the browse ends; nothing more to report
    FOnStep(linked);
    return true;
}

// The posted work owns the step, so the worker may go on or end before the view thread runs it.
void TComputerLinker::Report(const std::shared_ptr<TDialogWork>& work, TComputerLinkStep step) {
    Post(work, [this, step = std::move(step)] { Step(step); });
}

// The flags change before FOnStep is called, so a Confirm from inside the callback already finds
// the acceptance.
void TComputerLinker::Step(const TComputerLinkStep& step) {
    switch (step.Kind) {
    case TComputerLinkStep::TKind::Found:
        if (FLinking) return; // the list holds still while a link attempt runs
        break;
    case TComputerLinkStep::TKind::Accepted: FAccepted = true; break;
    case TComputerLinkStep::TKind::Failed:
        FLinking = false;
        FAccepted = false;
        break;
    default: break;
    }
    FOnStep(step);
}

// Each round reports the whole list, even an empty one, so that computers which went away
// disappear from the view.
void TComputerLinker::Browse(std::shared_ptr<TDialogWork> work, std::string ownId) {
    while (!work->Cancel) {
        std::vector<TFoundComputer> list = Computers(
            Ls::Browse(DiscoveryConst::ServiceType, FTiming.ComputerBrowseMs, &FStop), ownId);
        if (work->Cancel) return;
        Report(work, {TComputerLinkStep::TKind::Found, std::move(list)});
        FStop.Wait(FTiming.ComputerPauseMs);
    }
}

// step begins as Failed and the failing branches only add the error, so one report at the end
// serves them all. Success returns earlier.
void TComputerLinker::RunLink(std::shared_ptr<TDialogWork> work, TFoundComputer target) {
    TComputerLinkStep step{TComputerLinkStep::TKind::Failed, {}, target};
    TLink link(FTiming.Link);
    // This hands out a pointer to a local object, so both ways out call UseLink(nullptr) before
    // link is destroyed.
    UseLink(&link);
    const TX25519 key(FStore.ComputerKey());
    std::string code;
    if (work->Cancel || !link.Connect(target.Host, target.Port, FTiming.ConnectMs)) {
        step.Error = std::string(NotReachableWord);
    } else if (const TLinkStatus status = link.PairStart(key, code); status == LinkBusy) {
        // Not "Busy, will try again": these views never try again on their own.
        step.Error = std::string(BusyWord);
    } else if (status != LinkOk) {
        step.Error = DeviceStateText(status, true);
    } else {
        TComputerLinkStep shown{TComputerLinkStep::TKind::Code, {}, target};
        shown.Code = code;
        // The code is reported before PairFinish, so that the users can compare it while the
        // handshake is still open.
        Report(work, std::move(shown));
        TPhoneHello hello;
        if (link.PairFinish(key, FStore.ComputerName(), hello) != LinkOk) {
            step.Error = std::string(NoAnswerWord);
        } else {
            link.Bye();
            step.Kind = TComputerLinkStep::TKind::Accepted;
            step.Code = code;
            UseLink(nullptr);
            // The welcome travels to the view thread, which alone reads FHello.
            Post(work, [this, hello, step] {
                // FHello must be set before Step raises FAccepted, because Confirm reads it as
                // soon as that flag is set.
                FHello = hello;
                Step(step);
            });
            return;
        }
    }
    UseLink(nullptr);
    Report(work, std::move(step));
}

} // namespace Ls
