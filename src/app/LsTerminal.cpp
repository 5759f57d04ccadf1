#include "app/LsTerminal.h"

#include <cstdio>

#include "core/LsText.h"

namespace Ls {

namespace {

// Long enough for any line of the program's own; a peer cannot flood a line.
constexpr std::size_t MaxLineChars = 2000;

bool Settled(const std::string& state) { return state.starts_with("Synced at "); }

} // namespace

std::string LinkQuestion(const std::string& peerTitle) {
    const std::string title = TerminalText(peerTitle);
    return "Link with " + title + "? " + title +
           " wants to sync folders with this computer. Link only if " + title +
           " shows the same code:";
}

std::string ResetQuestion(const std::string& peerTitle, bool folder) {
    const std::string title = TerminalText(peerTitle);
    return "Reset passcode? " + title +
           (folder ? " asks to reset the passcode of a folder in Larkspan."
                   : " asks to reset its Larkspan passcode.") +
           " A new one can be set there in 48 hours. Reset only if you asked and the iPhone "
           "shows the same code:";
}

TTerminal::TTerminal(TStore& store) : FStore(store) {}

void TTerminal::Line(const std::string& text) { Block(TerminalText(text, MaxLineChars)); }

void TTerminal::Block(const std::string& text) {
    std::lock_guard lock(FLock);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string TTerminal::DeviceTitle(const std::string& deviceId) const {
    TPhone device;
    if (FStore.FindPhone(deviceId, device)) return TerminalText(PhoneTitle(device));
    return deviceId.substr(0, 16);
}

void TTerminal::Event(const TEvent& event) {
    std::string line = "Activity";
    if (event.kind == EventWarning) {
        line += " (warning)";
    } else if (event.kind == EventError) {
        line += " (error)";
    }
    const std::string who = !event.title.empty()    ? TerminalText(event.title)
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
    for (const TPair& pair : FStore.Pairs()) {
        if (pair.id == pairId) where = pair.phonePath + " | " + pair.local;
    }
    std::string text = state.status;
    if (state.pendingDeletes > 0) {
        text += " (" + std::to_string(state.pendingDeletes) + " deletions wait for confirmation)";
    }
    if (!state.badNames.empty()) {
        text += " (" + std::to_string(state.badNames.size()) + " names can not be used here)";
    }
    {
        std::lock_guard lock(FLock);
        std::string& last = FPairStates[pairId];
        if (last == text) return;
        last = text;
    }
    Line("Pair " + where + ": " + text);
}

std::string QrBlocks(const TQrModules& qr, int quietModules) {
    if (qr.count == 0) return {};
    // The modules already carry a light border of one; widen it to quietModules.
    const int lo = 1 - quietModules;
    const int hi = qr.count - 1 + quietModules;
    auto light = [&](int x, int y) { return !qr.Dark(x, y); };
    std::string out;
    for (int y = lo; y < hi; y += 2) {
        for (int x = lo; x < hi; ++x) {
            const bool top = light(x, y);
            const bool bottom = y + 1 < hi && light(x, y + 1);
            out += top && bottom ? "\u2588" : top ? "\u2580" : bottom ? "\u2584" : " ";
        }
        out += '\n';
    }
    return out;
}

} // namespace Ls
