#pragma once
// The two ways of linking a new device, as background jobs that report their
// steps as records: the add-phone window and the terminal draw the same
// records, and so do the add-computer window and the terminal.
//
// A job runs on a thread of its own and reaches its view only through the
// queue seam (TQueueWork); each queued step runs only while the job is
// live. Destroying a job cancels it, aborts its connection and waits for its
// threads, so nothing it queued later touches a view that is gone. Start,
// Link, Confirm and Cancel are called on the view's thread.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/control/LsControlConst.h"
#include "core/LsQr.h"
#include "core/LsStopEvent.h"
#include "core/LsStore.h"
#include "discovery/LsDiscovery.h"
#include "link/LsLink.h"
#include "sync/LsTools.h"

namespace Ls {

// The flags a dialog shares with the jobs it starts: Cancel ends them, and
// work they queue to the view runs only while Live.
struct TDialogWork {
    std::atomic<bool> Cancel{false};
    std::atomic<bool> Live{true};
};

// What both linking jobs share: the store, the queue to the view, the flags
// and the connection that Cancel aborts.
class TLinkJob {
public:
    TLinkJob(const TLinkJob&) = delete;
    TLinkJob& operator=(const TLinkJob&) = delete;

    // Stops the job at once; nothing more is reported.
    void Cancel();

protected:
    TLinkJob(TStore& store, TQueueWork queue, TLinkJobTiming timing);
    ~TLinkJob() = default;
    // Runs deliver on the view's thread while work is live.
    void Post(const std::shared_ptr<TDialogWork>& work, std::function<void()> deliver);
    // The connection Cancel aborts; null when none is open.
    void UseLink(TLink* link);

    TStore& FStore;
    TQueueWork FQueue;
    TLinkJobTiming FTiming;
    std::shared_ptr<TDialogWork> FWork = std::make_shared<TDialogWork>();
    TStopEvent FStop;

private:
    std::mutex FLinkLock; // guards FLink
    TLink* FLink = nullptr;
};

// One step of linking a phone.
struct TPhoneLinkStep {
    enum class TKind {
        Address, // the pairing address to show as a QR code (Address, Qr)
        Status,  // a line for the status (Text, Warn)
        Linked,  // the phone is linked and stored (Id, Title); the job ended
    };
    TKind Kind = TKind::Status;
    std::string Address;
    TQrModules Qr; // count 0 when the address does not fit a QR symbol
    std::string Text;
    bool Warn = false;
    std::string Id;
    std::string Title;
    bool Final = false; // a Status after which the job ended without a link
};

class TPhoneLinker : public TLinkJob {
public:
    using TOnStep = std::function<void(const TPhoneLinkStep&)>;

    TPhoneLinker(TStore& store, TQueueWork queue, TOnStep onStep, TLinkJobTiming timing = {});
    ~TPhoneLinker();
    TPhoneLinker(const TPhoneLinker&) = delete;
    TPhoneLinker& operator=(const TPhoneLinker&) = delete;

    // Draws a new secret, reports the Address step and the waiting status at
    // once (on this thread), writes the address to testLinkFile (mode 0600)
    // when that is not empty, and starts looking for the phone that scans
    // it. False when no address could be made (a status says why).
    bool Start(const std::string& testLinkFile);

private:
    void Run(std::shared_ptr<TDialogWork> work, TBytes key, std::string name, TBytes secret,
             std::string token);
    [[nodiscard]] TLinkStatus TryPhone(const TX25519& key, const std::string& name,
                                       const TBytes& secret, const TService& service,
                                       TPhoneLinkStep& linked);
    void Report(const std::shared_ptr<TDialogWork>& work, TPhoneLinkStep step);

    TOnStep FOnStep;
    std::thread FThread;
};

// A computer that advertises itself on the network.
struct TFoundComputer {
    std::string Id;   // the first 16 hex digits of its key hash
    std::string Name; // its name, else its host name
    std::string Host; // its address, else its host name
    int Port = 0;
};

// One step of linking a computer.
struct TComputerLinkStep {
    enum class TKind {
        Found,      // the computers found by the latest browse (Computers)
        Connecting, // a link attempt with Target started
        Code,       // the code both screens show (Code); the other user must press Link
        Accepted,   // the other user pressed Link: Confirm may follow
        Failed,     // the attempt failed (Error: the word after "did not link: ", or BusyWord)
        Linked,     // confirmed and stored (Id, Title)
    };
    TKind Kind = TKind::Found;
    std::vector<TFoundComputer> Computers;
    TFoundComputer Target;
    std::string Code;
    std::string Error;
    std::string Id;
    std::string Title;
};

// "<name> did not link: <error>."; for BusyWord, that the other computer is
// busy with another link request.
[[nodiscard]] std::string DidNotLinkText(const std::string& name, const std::string& error);
// The terminal's line beside the code: where the other computer shows it
// (its window, or its terminal when it runs headless) and how it is
// accepted there.
[[nodiscard]] std::string OtherSideCodeText(const std::string& name, const std::string& code);

class TComputerLinker : public TLinkJob {
public:
    using TOnStep = std::function<void(const TComputerLinkStep&)>;

    TComputerLinker(TStore& store, TQueueWork queue, TOnStep onStep, TLinkJobTiming timing = {});
    ~TComputerLinker();
    TComputerLinker(const TComputerLinker&) = delete;
    TComputerLinker& operator=(const TComputerLinker&) = delete;

    // Browses until cancelled, reporting each result as a Found step; this
    // computer's own advertisement is left out. Nothing while Linking.
    void StartBrowsing();
    // Connects to target and runs the pairing handshake: Connecting, Code,
    // then Accepted or Failed. Ignored while a link attempt runs.
    void Link(const TFoundComputer& target);
    // After Accepted: stores the other computer and reports Linked (at
    // once, on this thread). False before Accepted, or when the store could
    // not save it (a Failed step says why).
    bool Confirm();

    [[nodiscard]] bool Linking() const { return FLinking; }
    [[nodiscard]] bool PeerAccepted() const { return FAccepted; }

private:
    void Browse(std::shared_ptr<TDialogWork> work, std::string ownId);
    void RunLink(std::shared_ptr<TDialogWork> work, TFoundComputer target);
    void Report(const std::shared_ptr<TDialogWork>& work, TComputerLinkStep step);
    void Step(const TComputerLinkStep& step); // view thread

    TOnStep FOnStep;
    std::thread FBrowseThread;
    std::thread FLinkThread;
    // View thread only.
    bool FLinking = false;
    bool FAccepted = false;
    TFoundComputer FTarget;
    TPhoneHello FHello;
};

} // namespace Ls
