// The headless view of the controller. Signals are blocked in every thread
// and read from a signalfd on the main thread, so nothing runs inside a
// signal handler. The controller's reports arrive as direct calls under the
// view lock; commands are given under it too, so the view's state and the
// controller's model are touched by one thread at a time.

#include "app/LsHeadless.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "app/LsControlOptions.h"
#include "app/LsTerminal.h"
#include "app/LsTerminalAsk.h"
#include "app/control/LsAutostart.h"
#include "app/control/LsCommands.h"
#include "app/control/LsControlConst.h"
#include "app/control/LsController.h"
#include "app/control/LsLinkJobs.h"
#include "app/control/LsOwnAddress.h"
#include "core/LsApp.h"
#include "core/LsText.h"
#include "crypto/LsCrypto.h"
#include "discovery/LsDiscovery.h"

namespace Ls {

int BlockStopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Blocked before any thread starts, so every thread inherits the mask and
    // the signals wait for the descriptor.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signalfd(-1, &signals, SFD_CLOEXEC);
}

namespace {

// Waits for SIGINT or SIGTERM, or until done(); tick runs about every
// TickMs meanwhile.
constexpr std::int64_t TickMs = 5000;
void WaitForSignal(int fd, const std::function<void()>& tick, const std::function<bool()>& done) {
    std::int64_t next = MonotonicMs() + TickMs;
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    const timespec step{0, 100000000};
    while (!done()) {
        if (MonotonicMs() >= next) {
            tick();
            next = MonotonicMs() + TickMs;
        }
        if (fd < 0) {
            // No descriptor: take the blocked signal synchronously instead.
            if (sigtimedwait(&signals, nullptr, &step) > 0) return;
        } else {
            pollfd p{fd, POLLIN, 0};
            signalfd_siginfo info{};
            if (poll(&p, 1, 100) == 1 && read(fd, &info, sizeof info) == ssize_t(sizeof info)) {
                return;
            }
        }
    }
}

TControlOptions ControlOptions(const TAppOptions& app) { return ControlOptionsFor(app, false); }

// "host[:port]": a computer to link directly, without looking for it.
bool ParseDirect(const std::string& target, TFoundComputer& found) {
    if (target.empty() || IsIdPrefixLike(target)) return false;
    if (!ParseHostPort(target, found.Host, found.Port)) return false;
    found.Name = target;
    return true;
}

// The computer to link: the one whose "id" begins with target, or, when
// target is empty, the only one found.
bool Choose(const std::vector<TFoundComputer>& list, const std::string& target,
            TFoundComputer& chosen) {
    if (target.empty()) {
        if (list.size() != 1) return false;
        chosen = list.front();
        return true;
    }
    for (const TFoundComputer& found : list) {
        if (found.Id.starts_with(LowerCase(target))) {
            chosen = found;
            return true;
        }
    }
    return false;
}

class THeadless {
public:
    THeadless(const TAppOptions& options)
        : FOptions(options), FController(ControlOptions(options),
                                         [this](std::function<void()> work) {
                                             std::lock_guard view(FView);
                                             work();
                                         }),
          FCommands(FController,
                    [this](std::function<void()> work) {
                        std::lock_guard view(FView);
                        work();
                    }),
          FTerminal(FController.Store()), FAsk(FTerminal, FView) {}

    int Run(int signals, TInstanceLock& instance);

private:
    void Wire();
    void ShowPrompt(const TPrompt& prompt, TPromptBroker::TAnswer answer);
    void LinkFlow();
    void PhoneStep(const TPhoneLinkStep& step);
    void ComputerStep(const TComputerLinkStep& step);
    void ComputersFound(const std::vector<TFoundComputer>& computers);
    void DeviceLinked(const std::string& id, const std::string& title);
    void CheckDiscovery();
    [[nodiscard]] std::string StartLine();

    // The terminal's linking flow could not link: the run ends with exit
    // code 1, unless /headless asked it to run on.
    void LinkFailed();

    const TAppOptions& FOptions;
    std::atomic<int> FExitCode{-1}; // set: the run ends with it
    std::recursive_mutex FView; // the view's "thread": held while view work runs
    TAppController FController;
    TCommandServer FCommands;
    TTerminal FTerminal;
    TTerminalAsk FAsk;
    std::unique_ptr<TPhoneLinker> FPhoneLinker;
    std::unique_ptr<TComputerLinker> FComputerLinker;
    // The add-computer flow on the terminal.
    std::size_t FShown = 0;     // computers listed last time
    bool FTried = false;        // one link attempt per start
    std::int64_t FGiveUpAt = 0; // when looking for computers ends
};

std::string THeadless::StartLine() {
    TStore& store = FController.Store();
    const TX25519 key(store.ComputerKey());
    const std::string id = Hex(Sha256(key.Public())).substr(0, 16);
    return "Larkspan " + AppVersion() + ", computer " + store.ComputerName() + ", id " + id +
           ", data folder " + store.DataDir;
}

void THeadless::Wire() {
    FController.OnEvent = [this](const TEvent& event) { FTerminal.Event(event); };
    FController.OnDeviceState = [this](const std::string& id, const std::string& text) {
        FTerminal.PhoneState(id, text);
    };
    FController.OnPairState = [this](const std::string& id, const TPairState& state) {
        FTerminal.PairState(id, state);
    };
    TPromptBroker& prompts = FController.Prompts();
    prompts.OnShow = [this](const TPrompt& prompt, TPromptBroker::TAnswer answer) {
        ShowPrompt(prompt, std::move(answer));
    };
    const auto question = [](const TPrompt& prompt) {
        return prompt.Reset ? ResetQuestion(prompt.Title, prompt.Folder)
                            : LinkQuestion(prompt.Title);
    };
    prompts.OnRefused = [this, question](const TPrompt& prompt) {
        FTerminal.Line(question(prompt) + " " + prompt.Code +
                       " -- declined: another question is open.");
    };
    prompts.OnClosed = [this](const TPrompt&) { FAsk.Drop(); };
    FCommands.OnAnswer = [this](bool yes, const std::string& code) {
        const TTerminalAsk::TRemoteAnswer answer = FAsk.Answer(yes, code);
        return !answer.Open           ? TCommandServer::TAnswered::NoQuestion
               : answer.CodeMatches ? TCommandServer::TAnswered::Answered
                                    : TCommandServer::TAnswered::OtherQuestion;
    };
    FCommands.OnLinked = [this](const TEvent& linked) {
        FTerminal.Line("Activity: " + linked.text);
        FController.AddTestPair();
    };
}

// Says when DNS-SD stops or starts answering; the first look says only
// when it does not.
void THeadless::CheckDiscovery() {
    const bool answers = DiscoveryDaemonAnswers();
    std::lock_guard view(FView);
    const std::optional<bool> before = FCommands.Discovery;
    FCommands.Discovery = answers;
    if (before == answers || (!before && answers)) return;
    if (answers) {
        FController.Server().AdvertiseIfMissing();
        FTerminal.Line("DNS-SD is available again: this computer can be found and finds the "
                       "devices on the network.");
    } else {
        FTerminal.Line(std::string(NoDnsSdText));
    }
}

void THeadless::LinkFailed() {
    if (FComputerLinker) FComputerLinker->Cancel();
    if (!FOptions.Headless) FExitCode = CommandFailed;
}

void THeadless::ShowPrompt(const TPrompt& prompt, TPromptBroker::TAnswer answer) {
    const std::string question =
        prompt.Reset ? ResetQuestion(prompt.Title, prompt.Folder) : LinkQuestion(prompt.Title);
    FAsk.Ask(question, prompt.Code, prompt.Reset ? "reset" : "link", std::move(answer));
}

void THeadless::DeviceLinked(const std::string& id, const std::string& title) {
    FTerminal.Line("Activity: Linked with " + TerminalText(title) + ". Now add a folder pair.");
    (void)FController.Linked(id, title, false);
    FController.AddTestPair();
    FController.SyncNow();
}

void THeadless::PhoneStep(const TPhoneLinkStep& step) {
    switch (step.Kind) {
    case TPhoneLinkStep::TKind::Address: {
        FTerminal.Line("Link your iPhone");
        FTerminal.Line("1. Open Larkspan on the iPhone.");
        FTerminal.Line("2. Go to Settings \u203A Computers \u203A Add Computer.");
        FTerminal.Line("3. Point the iPhone at this code. The Camera app works too.");
        std::string blocks = QrBlocks(step.Qr);
        if (blocks.empty()) {
            FTerminal.Line(std::string(PhoneQrTooLongText));
        } else {
            blocks.pop_back();
            FTerminal.Block(blocks);
        }
        FTerminal.Line(step.Address);
        break;
    }
    case TPhoneLinkStep::TKind::Status: FTerminal.Line(step.Text); break;
    case TPhoneLinkStep::TKind::Linked: DeviceLinked(step.Id, step.Title); break;
    }
}

void THeadless::ComputerStep(const TComputerLinkStep& step) {
    if (!FComputerLinker) return; // the run is ending
    const std::string them = TerminalText(step.Target.Name);
    switch (step.Kind) {
    case TComputerLinkStep::TKind::Found: return ComputersFound(step.Computers);
    case TComputerLinkStep::TKind::Connecting:
        FTerminal.Line("Connecting to " + them + "...");
        return;
    case TComputerLinkStep::TKind::Code:
        FTerminal.Line("Code: " + step.Code);
        FTerminal.Line(OtherSideCodeText(them, step.Code));
        return;
    case TComputerLinkStep::TKind::Accepted:
        FTerminal.Line(them + " accepted. Confirm here if both show the same code.");
        FAsk.Ask(
            "Confirm linking with " + them + "? Code:", step.Code, "confirm",
            [this](bool yes) {
                if (yes && FComputerLinker) (void)FComputerLinker->Confirm();
            },
            FController.Options().Timing.PromptWaitMs);
        return;
    case TComputerLinkStep::TKind::Failed:
        FTerminal.Line(DidNotLinkText(them, step.Error));
        return LinkFailed();
    case TComputerLinkStep::TKind::Linked: DeviceLinked(step.Id, step.Title); return;
    }
}

// What a browse found: the computer to link, or, once the search is over,
// why none was linked.
void THeadless::ComputersFound(const std::vector<TFoundComputer>& computers) {
    TFoundComputer chosen;
    if (FTried) return;
    if (Choose(computers, FOptions.ComputerTarget, chosen)) {
        FTried = true;
        FComputerLinker->Link(chosen);
        return;
    }
    if (computers.size() != FShown) {
        FShown = computers.size();
        for (const TFoundComputer& found : computers) {
            FTerminal.Line("Found " + TerminalText(found.Name) + " (id " + found.Id + ") at " +
                           found.Host);
        }
    }
    const bool several = FOptions.ComputerTarget.empty() && computers.size() > 1;
    if (!several && MonotonicMs() < FGiveUpAt) return;
    FTried = true;
    if (several) {
        FTerminal.Line("Several computers found: start again with /addcomputer=ID.");
    } else {
        FTerminal.Line(FOptions.ComputerTarget.empty()
                           ? std::string(NoComputersText)
                           : "No computer with Larkspan and the id " + FOptions.ComputerTarget +
                                 " found in this network.");
        FTerminal.Line(std::string(HostPortHintText));
    }
    LinkFailed();
}

// /addphone or /addcomputer[=target]: the linking flow of the add-phone or
// add-computer window; once linked, the test pair and a sync follow.
void THeadless::LinkFlow() {
    const auto queue = [this](std::function<void()> work) {
        std::lock_guard view(FView);
        work();
    };
    TStore& store = FController.Store();
    if (FOptions.AddPhone) {
        FPhoneLinker = std::make_unique<TPhoneLinker>(
            store, queue, [this](const TPhoneLinkStep& step) { PhoneStep(step); },
            FController.LinkJobTiming());
        (void)FPhoneLinker->Start(FOptions.TestLink);
        return;
    }
    if (!FOptions.AddComputer) return;
    FComputerLinker = std::make_unique<TComputerLinker>(
        store, queue, [this](const TComputerLinkStep& step) { ComputerStep(step); },
        FController.LinkJobTiming());
    TFoundComputer direct;
    if (ParseDirect(FOptions.ComputerTarget, direct)) {
        FTried = true;
        FComputerLinker->Link(direct);
        return;
    }
    if (!DiscoveryDaemonAnswers()) {
        // Nothing can be found: say so now rather than after the search
        // (and not again when the first look at DNS-SD comes).
        FCommands.Discovery = false;
        FTerminal.Line(std::string(NoDnsSdText));
        FTerminal.Line(std::string(HostPortHintText));
        return LinkFailed();
    }
    FTerminal.Line("Looking for computers with Larkspan...");
    FGiveUpAt = MonotonicMs() + TLinkJobTiming{}.ComputerSearchMs;
    FComputerLinker->StartBrowsing();
}

int THeadless::Run(int signals, TInstanceLock& instance) {
    {
        std::lock_guard view(FView);
        Wire();
        FTerminal.Line(StartLine());
        FAsk.RemoteAnswers = instance.Listening();
        if (!FOptions.DataSwitch.empty()) {
            FAsk.RemoteSwitches = " \"/data=" + FOptions.DataDir + "\"";
        }
        FAsk.Start();
        FController.Start();
        const int port = FController.Server().ListenPort();
        if (port > 0) {
            // What another computer that cannot find this one links with.
            std::string reach;
            for (const std::string& address : ReachableAddresses(InterfaceAddresses())) {
                reach += (reach.empty() ? "; other computers link with larkspan /addcomputer="
                                        : " or ") +
                         address + ":" + std::to_string(port);
            }
            FTerminal.Line("Peer server on port " + std::to_string(port) + reach);
        } else {
            FTerminal.Line("The peer server could not listen on any port of 52611 to 52630.");
        }
        LinkFlow();
    }
    CheckDiscovery();
    instance.SetCommandHandler(
        [this](const std::string& request, const TInstanceLock::TSendLine& send) {
            FCommands.Serve(request, send);
        });
    WaitForSignal(
        signals, [this] { CheckDiscovery(); }, [this] { return FExitCode >= 0; });
    FTerminal.Line("Stopping.");
    // Commands still running are told the program stops; then no new ones
    // are taken, and the jobs they started end (outside the view lock:
    // they report under it while they end).
    {
        std::lock_guard view(FView);
        FCommands.Stop();
    }
    instance.SetCommandHandler({});
    FCommands.Join();
    // The jobs are taken out under the view lock (an answer typed now finds
    // none) and ended outside it: they deliver their last reports under it
    // while they end.
    std::unique_ptr<TPhoneLinker> phone;
    std::unique_ptr<TComputerLinker> computer;
    {
        std::lock_guard view(FView);
        phone = std::move(FPhoneLinker);
        computer = std::move(FComputerLinker);
    }
    phone.reset();
    computer.reset();
    FController.StopSync();
    FController.Finish();
    return FExitCode >= 0 ? FExitCode.load() : 0;
}

} // namespace

int RunHeadless(const TAppOptions& options, int signals, TInstanceLock& instance) {
    // Output may go to a pipe whose reader is gone; that must not end the sync.
    std::signal(SIGPIPE, SIG_IGN);
    THeadless view(options);
    return view.Run(signals, instance);
}

} // namespace Ls
