#pragma once
// The headless program's terminal: one line per report on standard output,
// flushed at once, and questions to the user on standard input when it is a
// terminal. Safe to call from any thread; lines never interleave.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "core/LsStore.h"
#include "discovery/LsDiscovery.h"
#include "sync/LsRecords.h"

namespace Ls {

class TTerminal {
public:
    explicit TTerminal(TStore& store);

    // One line, flushed.
    void Line(const std::string& text);
    // An Activity line: "Activity [device]: text", with "(warning)" or
    // "(error)" after "Activity" for those kinds.
    void Event(const TEvent& event);
    // A device's or a pair's state; a state equal to the last one printed
    // for it is not repeated, and "Syncing..." is printed only when the
    // device was not in a settled state already ("Synced at" ...).
    void PhoneState(const std::string& deviceId, const std::string& text);
    void PairState(const std::string& pairId, const TPairState& state);

    // Asks a yes/no question; false when standard input is not a terminal,
    // when another question is open, when cancel is set, or after waitMs.
    [[nodiscard]] bool Ask(const std::string& question, const std::string& code,
                           const std::string& yesWord, TStopEvent& cancel, std::int64_t waitMs);

    // Test seam: whether standard input counts as a terminal.
    std::function<bool()> IsTerminal;

private:
    [[nodiscard]] std::string DeviceTitle(const std::string& deviceId) const;
    [[nodiscard]] bool ReadAnswer(TStopEvent& cancel, std::int64_t waitMs, std::string& answer);

    TStore& FStore;
    std::mutex FLock; // guards output and the maps
    std::map<std::string, std::string> FPhoneStates;
    std::map<std::string, std::string> FPairStates;
    std::mutex FAskLock; // held while a question is open
};

// The texts of the two questions (link a computer, reset a passcode).
[[nodiscard]] std::string LinkQuestion(const std::string& title);
[[nodiscard]] std::string ResetQuestion(const std::string& title, bool folder);

} // namespace Ls
