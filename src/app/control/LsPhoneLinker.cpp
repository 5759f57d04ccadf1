// Linking a phone: the pairing address as a QR code, the phone that scanned
// it found by the token it advertises, the QR handshake, the phone stored.

#include <utility>

#include "app/control/LsLinkJobs.h"
#include "core/LsText.h"
#include "crypto/LsCrypto.h"
#include "discovery/LsDiscovery.h"
#include "discovery/LsDiscoveryConst.h"
#include "files/LsPaths.h"

namespace Ls {

namespace {

std::string SaveFailedText(const std::string& error) {
    return "The new device could not be saved: " + error + ".";
}

} // namespace

TPhoneLinker::TPhoneLinker(TStore& store, TQueueWork queue, TOnStep onStep, TLinkJobTiming timing)
    : TLinkJob(store, std::move(queue), timing), FOnStep(std::move(onStep)) {}

TPhoneLinker::~TPhoneLinker() {
    // Run works on this object's members, so its thread has to end before they are destroyed.
    // Destroying a std::thread that is still joinable would also terminate the program.
    Cancel();
    if (FThread.joinable()) FThread.join();
}

bool TPhoneLinker::Start(const std::string& testLinkFile) {
    Cancel();
    if (FThread.joinable()) FThread.join();
    // The reset has to follow the join: done earlier, it could hide the stop from a run that is
    // still going. The new run then gets its own work object, not the one the old run holds.
    FStop.Reset();
    FWork = std::make_shared<TDialogWork>();
    TBytes key = FStore.ComputerKey();
    const std::string name = FStore.ComputerName();
    TPairingAddress pairing = MakePairingAddress(TX25519(key).Public(), name);
    const auto wipe = WipeOnExit(key, pairing.secret); // the thread has its own copies
    TPhoneLinkStep step;
    // Without an address there is nothing to scan: the caller gets one warning and false, and no
    // thread is started.
    if (pairing.address.empty()) {
        step.Text = std::string(PhoneNoCodeText);
        step.Warn = true;
        FOnStep(step);
        return false;
    }
    step.Kind = TPhoneLinkStep::TKind::Address;
    step.Address = pairing.address;
    step.Qr = QrModules(pairing.address);
    // Steps sent from Start call FOnStep directly, before Start returns; those from Run go through
    // Report.
    FOnStep(step);
    if (!testLinkFile.empty()) {
        // The address holds the pairing secret: readable by this user only,
        // and never seen half-written by the reader that waits for it.
        std::string error;
        // A failed write is reported but does not end the linking, since the code on the screen
        // can still be scanned.
        if (!AtomicWrite(testLinkFile, pairing.address, 0600, error)) {
            FOnStep({TPhoneLinkStep::TKind::Status,
                     {},
                     {},
                     "The pairing address could not be written to " + testLinkFile + ": " + error,
                     true});
        }
    }
    FOnStep({TPhoneLinkStep::TKind::Status, {}, {}, std::string(PhoneWaitingText), false});
    FThread =
        std::thread(&TPhoneLinker::Run, this, FWork, key, name, pairing.secret, pairing.token);
    return true;
}

void TPhoneLinker::Report(const std::shared_ptr<TDialogWork>& work, TPhoneLinkStep step) {
    Post(work, [this, step = std::move(step)] { FOnStep(step); });
}

// LinkNotFound means that no connection was made, and Run stays silent about it. Other failures
// are the handshake's own status, with linked left untouched. If the phone linked but could not be
// stored, linked carries a final text, and that text is how Run tells this case from one worth
// another try.
TLinkStatus TPhoneLinker::TryPhone(const TX25519& key, const std::string& name,
                                   const TBytes& secret, const TService& service,
                                   TPhoneLinkStep& linked) {
    const std::string host = service.address.empty() ? service.host : service.address;
    TLink link(FTiming.Link);
    // The link is a local, so each way out of this function has to withdraw it with nullptr first.
    // It is registered before FStop is tested, so a stop that was set earlier is still noticed
    // here.
    UseLink(&link);
    if (FStop.IsSet() || !link.Connect(host, service.port, FTiming.ConnectMs)) {
        UseLink(nullptr);
        return LinkNotFound;
    }
    TPhoneHello hello;
    const TLinkStatus status = link.Handshake(key, name, TLinkMode::QrLink, secret, {}, hello);
    if (status == LinkOk) link.Bye();
    UseLink(nullptr);
    if (status != LinkOk) return status;
    TPhone phone;
    // The id depends on the key alone: SHA-256 gives 32 bytes, hence 64 hex digits. A phone that
    // links again with the same key gets the same id, even under a new name or address.
    phone.id = Hex(Sha256(hello.key));
    phone.name = hello.name;
    phone.model = hello.model;
    phone.key = hello.key;
    phone.host = host;
    phone.port = service.port;
    if (!FStore.PutLinkedPhone(phone)) {
        linked.Kind = TPhoneLinkStep::TKind::Status;
        linked.Text = SaveFailedText(FStore.LastError());
        linked.Warn = true;
        linked.Final = true;
        return LinkFailed;
    }
    // A phone linked before under the same key keeps the name the user gave it.
    TPhone stored;
    linked.Kind = TPhoneLinkStep::TKind::Linked;
    linked.Id = phone.id;
    linked.Title = PhoneTitle(FStore.FindPhone(phone.id, stored) ? stored : phone);
    return LinkOk;
}

void TPhoneLinker::Run(std::shared_ptr<TDialogWork> work, TBytes keyBytes, std::string name,
                       TBytes secret, std::string token) {
    const auto wipe = WipeOnExit(secret);
    const TX25519 key(std::move(keyBytes));
    // The limit is tested between rounds, so a browse or handshake already under way may end
    // somewhat after it.
    const std::int64_t deadline = MonotonicMs() + FTiming.PhoneLimitMs;
    while (!work->Cancel && MonotonicMs() < deadline) {
        for (const TService& service :
             Ls::Browse(DiscoveryConst::ServiceType, FTiming.PhoneBrowseMs, &FStop)) {
            if (work->Cancel) break;
            const auto advertised = service.txt.find(DiscoveryConst::TxtPairingToken);
            if (advertised == service.txt.end() || advertised->second != token) continue;
            TPhoneLinkStep step;
            const TLinkStatus status = TryPhone(key, name, secret, service, step);
            if (status == LinkOk) {
                Report(work, std::move(step));
                return;
            }
            if (!step.Text.empty()) {
                Report(work, std::move(step)); // linked, but not saved: nothing to retry
                return;
            }
            // The user sees why the handshake failed, but the loop goes on: the same phone can be
            // tried again in a later round until the deadline.
            if (status != LinkNotFound) {
                Report(work, {TPhoneLinkStep::TKind::Status, {}, {}, PhoneStateText(status), true});
            }
        }
        // Without discovery a browse returns at once; do not spin.
        FStop.Wait(FTiming.PauseStepMs);
    }
    // A cancelled run ends without a word; running out of time sends a final warning.
    if (!work->Cancel) {
        TPhoneLinkStep timedOut{
            TPhoneLinkStep::TKind::Status, {}, {}, std::string(PhoneTimedOutText), true};
        timedOut.Final = true;
        Report(work, std::move(timedOut));
    }
}

} // namespace Ls
