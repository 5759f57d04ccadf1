#pragma once
// The headless program's terminal: one line per report on standard output,
// flushed at once. Safe to call from any thread; lines never interleave.

#include <map>
#include <mutex>
#include <string>

#include "core/LsQr.h"
#include "core/LsStore.h"
#include "sync/LsRecords.h"

namespace Ls {

// Whether standard output is the journal: systemd names the stream it
// gives a service in JOURNAL_STREAM ("device:inode"), and the journal
// stamps every line itself.
[[nodiscard]] bool OutputIsJournal();
// The local time before a line where standard output is not the journal
// ("2025-01-31 12:44:03 "); empty where it is.
[[nodiscard]] std::string LineStamp();
// One line of the program's own on standard output, stamped and flushed;
// lines of all threads never interleave.
void PrintLine(const std::string& text);

class TTerminal {
public:
    explicit TTerminal(TStore& store);

    // One line, flushed. Lines carry peer text (device and file names, error
    // texts), so every control character in them is written escaped; the
    // program's own multi-line blocks (the QR code) go through Block.
    void Line(const std::string& text);
    // Lines the program drew itself, written as they are.
    void Block(const std::string& text);
    // An Activity line: "Activity [device]: text", with "(warning)" or
    // "(error)" after "Activity" for those kinds.
    void Event(const TEvent& event);
    // A device's or a pair's state; a state equal to the last one printed
    // for it but for its time ("Synced at 12:44", "12:45") is not
    // repeated, and "Syncing..." is printed only when the device was not in
    // a settled state already ("Synced at" ...).
    void PhoneState(const std::string& deviceId, const std::string& text);
    void PairState(const std::string& pairId, const TPairState& state);

private:
    [[nodiscard]] std::string DeviceTitle(const std::string& deviceId) const;

    TStore& FStore;
    std::mutex FLock; // guards the maps
    std::map<std::string, std::string> FPhoneStates;
    std::map<std::string, std::string> FPairStates;
};

// The texts of the two questions (link a computer, reset a passcode).
[[nodiscard]] std::string LinkQuestion(const std::string& title);
[[nodiscard]] std::string ResetQuestion(const std::string& title, bool folder);

// A QR symbol as lines of block characters, two modules per line, with a
// light border of quietModules around it. Light modules are drawn (for
// terminals with a dark background); scanners read either contrast. Empty
// when there is no symbol.
[[nodiscard]] std::string QrBlocks(const TQrModules& qr, int quietModules = 2);

} // namespace Ls
