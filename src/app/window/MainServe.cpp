// The window as a view of the terminal's commands: a second start in a
// terminal (larkspan /status, /addpair=..., /answer=...) is served by the
// running window as by a headless run, on the same socket. The commands run
// on the UI thread through the window's queue; the window refreshes after
// each one that changed something, and a question it shows in its prompt
// may be answered from the terminal, named by its code.

#include <QTimer>

#include "app/window/Dialogs.h"
#include "app/window/LsUiQueue.h"
#include "app/window/MainUnit.h"
#include "core/LsApp.h"
#include "discovery/LsDiscovery.h"

namespace Ls {

namespace {

// DNS-SD is looked at this often, as a headless run looks at it.
constexpr int DiscoveryCheckMs = 5000;

} // namespace

void TMainForm::WireCommands() {
    FCommands = std::make_unique<TCommandServer>(*FController, FQueue->Work());
    // The prompt open in the window is this view's own question: answered
    // through it, so the box closes as if its button had been pressed.
    FCommands->OnAnswer = [this](bool yes, const std::string& code) {
        const TPrompt* prompt = FController->Prompts().Open();
        if (!prompt || !LinkPrompt) return TCommandServer::TAnswered::NoQuestion;
        if ((yes || !code.empty()) && code != CodeDigits(prompt->Code)) {
            return TCommandServer::TAnswered::OtherQuestion;
        }
        AnswerLinkPrompt(LinkPrompt, yes);
        return TCommandServer::TAnswered::Answered;
    };
    FCommands->OnLinked = [this](const TEvent& linked) {
        FController->AddTestPair();
        RefreshPhones();
        AddActivity(linked);
        RefreshPairs();
        RefreshTray();
    };
    FCommands->OnChanged = [this] {
        AutostartToggle->SetChecked(FController->Autostart());
        RefreshPhones();
        RefreshPairs();
        RefreshActivity();
        RefreshTray();
    };
    FDiscoveryTimer = new QTimer(this);
    connect(FDiscoveryTimer, &QTimer::timeout, this, [this] { CheckDiscovery(); });
}

void TMainForm::ServeCommands() {
    CheckDiscovery();
    FDiscoveryTimer->start(DiscoveryCheckMs);
    if (!FOptions.Instance || FServing) return;
    FServing = true;
    // Serve runs on the socket's threads and hands each command to this one.
    FOptions.Instance->SetCommandHandler(
        [commands = FCommands.get()](const std::string& request,
                                     const TInstanceLock::TSendLine& send) {
            commands->Serve(request, send);
        });
}

void TMainForm::StopCommands() {
    FDiscoveryTimer->stop();
    // Commands still running hear that the program stops; no new ones are
    // taken; the jobs they started end. All before the sync thread goes:
    // the folder jobs talk to devices beside it. The jobs reach this thread
    // only by queued calls, so waiting for them here cannot hold them up.
    FCommands->Stop();
    if (FServing) FOptions.Instance->SetCommandHandler({});
    FServing = false;
    FCommands->Join();
}

void TMainForm::CheckDiscovery() {
    if (FDiscoveryChecking || FEnded) return;
    FDiscoveryChecking = true;
    // Asking the daemon is a call over the system bus: never on this thread.
    FJobs.Start([queue = FQueue->Work(), this] {
        const bool answers = DiscoveryDaemonAnswers();
        queue([this, answers] {
            FDiscoveryChecking = false;
            if (FEnded || !FCommands) return;
            const std::optional<bool> before = FCommands->Discovery;
            FCommands->Discovery = answers;
            // A daemon that came after the start: this computer can be found now.
            if (answers && before == false) FController->Server().AdvertiseIfMissing();
        });
    });
}

} // namespace Ls
