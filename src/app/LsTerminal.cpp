#include "app/LsTerminal.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "app/control/LsAppModel.h"
#include "core/LsText.h"

namespace Ls {

namespace {

// Long enough for any line of the program's own; a peer cannot flood a line.
constexpr std::size_t MaxLineChars = 2000;

bool Settled(const std::string& state) { return state.starts_with("Synced at "); }

std::mutex& OutputLock() {
    static std::mutex lock;
    return lock;
}

void Write(const std::string& text) {
    std::lock_guard lock(OutputLock());
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

bool OutputIsJournal() {
    static const bool journal = [] {
        const char* stream = std::getenv("JOURNAL_STREAM");
        struct stat facts {};
        if (!stream || fstat(1, &facts) != 0) return false;
        unsigned long long device = 0, inode = 0;
        return std::sscanf(stream, "%llu:%llu", &device, &inode) == 2 &&
               device == static_cast<unsigned long long>(facts.st_dev) &&
               inode == static_cast<unsigned long long>(facts.st_ino);
    }();
    return journal;
}

std::string LineStamp() {
    if (OutputIsJournal()) return {};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S ", &local);
    return text;
}

void PrintLine(const std::string& text) { Write(LineStamp() + text); }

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

void TTerminal::Line(const std::string& text) { PrintLine(TerminalText(text, MaxLineChars)); }

void TTerminal::Block(const std::string& text) { Write(text); }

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
        // settled state and ends in the same one is not news, nor is the
        // minute it ended in.
        const bool quiet = StateWithoutTime(text) == StateWithoutTime(last) ||
                           (text == "Syncing..." && Settled(last));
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
    // The status of a held run says the count already.
    const std::string held = std::to_string(state.pendingDeletes) +
                             (state.pendingDeletes == 1 ? " deletion waits" : " deletions wait") +
                             " for confirmation";
    if (state.pendingDeletes > 0 && !text.ends_with(" for confirmation")) {
        text += " (" + held + ")";
    }
    if (const std::size_t n = state.badNames.size(); n > 0) {
        text += " (" + std::to_string(n) + (n == 1 ? " name" : " names") +
                " would not work on a Windows computer or a phone)";
    }
    {
        std::lock_guard lock(FLock);
        std::string& last = FPairStates[pairId];
        if (StateWithoutTime(last) == StateWithoutTime(text)) return;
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
