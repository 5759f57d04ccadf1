#include "app/LsTerminal.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "app/LsAppConst.h"
#include "crypto/LsCodec.h"

namespace Ls {

namespace {

bool Settled(const std::string& state) { return state.rfind("Synced at ", 0) == 0; }

std::int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

std::string LinkQuestion(const std::string& title) {
    return "Link with " + title + "? " + title +
           " wants to sync folders with this computer. Link only if " + title +
           " shows the same code:";
}

std::string ResetQuestion(const std::string& title, bool folder) {
    return "Reset passcode? " + title +
           (folder ? " asks to reset the passcode of a folder in Larkspan."
                   : " asks to reset its Larkspan passcode.") +
           " A new one can be set there in 48 hours. Reset only if you asked and the iPhone "
           "shows the same code:";
}

TTerminal::TTerminal(TStore& store) : FStore(store) {}

void TTerminal::Line(const std::string& text) {
    std::lock_guard lock(FLock);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string TTerminal::DeviceTitle(const std::string& deviceId) const {
    TPhone device;
    if (FStore.FindPhone(deviceId, device)) return PhoneTitle(device);
    return deviceId.substr(0, 16);
}

void TTerminal::Event(const TEvent& event) {
    std::string line = "Activity";
    if (event.kind == EventWarning)
        line += " (warning)";
    else if (event.kind == EventError)
        line += " (error)";
    const std::string who = !event.title.empty()    ? event.title
                            : event.phoneId.empty() ? std::string()
                                                    : DeviceTitle(event.phoneId);
    if (!who.empty()) line += " [" + who + "]";
    Line(line + ": " + event.text);
}

void TTerminal::PhoneState(const std::string& deviceId, const std::string& text) {
    {
        std::lock_guard lock(FLock);
        std::string& last = FPhoneStates[deviceId];
        // Devices are synced every few seconds; a sync that starts from a
        // settled state and ends in the same one is not news.
        const bool quiet = text == last || (text == "Syncing..." && Settled(last));
        if (text != "Syncing..." || !Settled(last)) last = text;
        if (quiet) return;
    }
    Line("Device " + DeviceTitle(deviceId) + ": " + text);
}

void TTerminal::PairState(const std::string& pairId, const TPairState& state) {
    std::string where = pairId;
    for (const TPair& pair : FStore.Pairs())
        if (pair.id == pairId) where = pair.phonePath + " | " + pair.local;
    std::string text = state.status;
    if (state.pendingDeletes > 0)
        text += " (" + std::to_string(state.pendingDeletes) + " deletions wait for confirmation)";
    if (!state.badNames.empty())
        text += " (" + std::to_string(state.badNames.size()) + " names can not be used here)";
    {
        std::lock_guard lock(FLock);
        std::string& last = FPairStates[pairId];
        if (last == text) return;
        last = text;
    }
    Line("Pair " + where + ": " + text);
}

bool TTerminal::Ask(const std::string& question, const std::string& code,
                    const std::string& yesWord, TStopEvent& cancel, std::int64_t waitMs) {
    const bool terminal = IsTerminal ? IsTerminal() : isatty(STDIN_FILENO) == 1;
    if (!terminal) {
        Line(question + " " + code + " -- declined: no terminal to ask on.");
        return false;
    }
    std::unique_lock open(FAskLock, std::try_to_lock);
    if (!open.owns_lock()) {
        Line(question + " " + code + " -- declined: another question is open.");
        return false;
    }
    Line(question);
    Line("    " + code);
    Line("Type \"" + yesWord + "\" and Enter to " + yesWord +
         ", anything else to cancel (2 minutes):");
    std::string answer;
    const bool answered = ReadAnswer(cancel, waitMs, answer);
    const bool yes = answered && (LowerCase(answer) == LowerCase(yesWord) ||
                                  LowerCase(answer) == "y" || LowerCase(answer) == "yes");
    Line(yes ? "Accepted." : answered ? "Cancelled." : "No answer: cancelled.");
    return yes;
}

bool TTerminal::ReadAnswer(TStopEvent& cancel, std::int64_t waitMs, std::string& answer) {
    const std::int64_t deadline = SteadyMs() + waitMs;
    answer.clear();
    bool line = false;
    while (!line && !cancel.IsSet() && SteadyMs() < deadline) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        if (poll(&p, 1, PromptPollMs) <= 0) continue;
        char c = 0;
        const ssize_t got = read(STDIN_FILENO, &c, 1);
        if (got <= 0) return false; // end of input: nobody can answer
        if (c == '\n')
            line = true;
        else if (c != '\r')
            answer.push_back(c);
    }
    while (!answer.empty() && answer.back() == ' ') answer.pop_back();
    return line && !cancel.IsSet();
}

} // namespace Ls
