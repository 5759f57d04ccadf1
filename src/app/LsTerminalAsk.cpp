#include "app/LsTerminalAsk.h"

#include <poll.h>
#include <unistd.h>

#include "app/control/LsCommands.h"
#include "core/LsText.h"
#include "crypto/LsCodec.h"

namespace Ls {

namespace {

constexpr int PollMs = 100;

} // namespace

TTerminalAsk::TTerminalAsk(TTerminal& terminal, std::recursive_mutex& viewLock)
    : FTerminal(terminal), FViewLock(viewLock) {}

TTerminalAsk::~TTerminalAsk() {
    FStop = true;
    if (FReader.joinable()) FReader.join();
}

void TTerminalAsk::Start() {
    FTerminalIn = IsTerminal ? IsTerminal() : isatty(STDIN_FILENO) == 1;
    if (FTerminalIn || RemoteAnswers) FReader = std::thread(&TTerminalAsk::Read, this);
}

TTerminalAsk::TRemoteAnswer TTerminalAsk::Answer(bool yes, const std::string& code) {
    if (!FOpen) return {};
    // A yes for a question that is no longer open must not answer the one
    // that is: it names the code it was meant for.
    if ((yes || !code.empty()) && CodeDigits(code) != FOpen->Code) return {true, false};
    Settle(yes);
    return {true, true};
}

void TTerminalAsk::Ask(const std::string& question, const std::string& code,
                       const std::string& yesWord, TAnswer answer, std::int64_t waitMs) {
    if (!FTerminalIn && !RemoteAnswers) {
        FTerminal.Line(question + " " + code + " -- declined: no terminal to ask on.");
        answer(false);
        return;
    }
    if (FOpen) {
        FTerminal.Line(question + " " + code + " -- declined: another question is open.");
        answer(false);
        return;
    }
    FTerminal.Line(question);
    FTerminal.Line("    " + code);
    if (FTerminalIn) {
        FTerminal.Line("Type \"" + yesWord + "\" and Enter to " + yesWord +
                       ", anything else to cancel (2 minutes):");
    } else {
        FTerminal.Line("Answer from another terminal within 2 minutes: larkspan /answer=yes:" +
                       CodeDigits(code) + RemoteSwitches + " or larkspan /answer=no" + RemoteSwitches);
    }
    FOpen = TOpen{yesWord, CodeDigits(code), std::move(answer),
                  waitMs > 0 ? MonotonicMs() + waitMs : 0};
    if (FInputEnded) Settle(std::nullopt); // nobody can answer
}

void TTerminalAsk::Drop() {
    if (!FOpen) return;
    FOpen.reset();
    FTerminal.Line("No answer: cancelled.");
}

void TTerminalAsk::Settle(std::optional<bool> yes) {
    if (!FOpen) return;
    const TAnswer answer = std::move(FOpen->Answer);
    FOpen.reset();
    FTerminal.Line(!yes ? "No answer: cancelled." : *yes ? "Accepted." : "Cancelled.");
    answer(yes.value_or(false));
}

void TTerminalAsk::Read() {
    std::string line;
    while (!FStop) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        // Without a terminal only the deadlines are kept here.
        const int ready = FTerminalIn ? poll(&p, 1, PollMs) : (poll(nullptr, 0, PollMs), 0);
        std::lock_guard view(FViewLock);
        if (FOpen && FOpen->Deadline > 0 && MonotonicMs() >= FOpen->Deadline) Settle(std::nullopt);
        if (ready <= 0) continue;
        char c = 0;
        if (read(STDIN_FILENO, &c, 1) <= 0) {
            // End of input: nobody can answer this question or any later one.
            FInputEnded = true;
            Settle(std::nullopt);
            return;
        }
        if (c == '\r') continue;
        if (c != '\n') {
            line.push_back(c);
            continue;
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        if (FOpen) {
            const std::string typed = LowerCase(line);
            Settle(typed == LowerCase(FOpen->YesWord) || typed == "y" || typed == "yes");
        }
        line.clear();
    }
}

} // namespace Ls
