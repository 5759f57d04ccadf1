#pragma once
// Waits, limits and fixed texts of the application controller, its prompt
// broker and its linking jobs. The waits are defaults of the timing records
// below; tests shorten them there, never here.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "link/LsLinkConst.h"

namespace Ls {

// What the controller waits for. A test builds its controller with shorter ones.
struct TControlTiming {
    // A question to the user (linking a computer, a passcode reset) is
    // answered no when nobody answers within this time.
    std::int64_t PromptWaitMs = 120000;
    // At the end of the run: the sync thread gets this long after it was
    // asked to stop, then this long more, then the process ends regardless.
    std::int64_t StopSyncWaitMs = 5000;
    std::int64_t DestroySyncWaitMs = 2000;
    // While waiting, queued view work runs after every step of this length.
    std::int64_t StopStepMs = 100;
    // The update check: first after start, then at this interval.
    std::int64_t UpdateFirstMs = 15000;
    std::int64_t UpdateEveryMs = 86400000;
    // "Later" hides an offered update this long.
    std::int64_t SnoozeMs = 86400000;
};

// What the linking jobs wait for.
struct TLinkJobTiming {
    // The add-phone flow: how long the pairing code works, one browse, one
    // connection attempt to a phone that advertises the token.
    std::int64_t PhoneLimitMs = 600000;
    std::int64_t PhoneBrowseMs = 2000;
    int ConnectMs = 3000;
    // The add-computer flow: one browse for computers, the pause between two.
    std::int64_t ComputerBrowseMs = 2500;
    std::int64_t ComputerPauseMs = 2000;
    // A terminal's search for a computer ends after this long (the window
    // looks until it is closed): three browses.
    std::int64_t ComputerSearchMs = 12000;
    // How often a pause looks at the cancel flag.
    std::int64_t PauseStepMs = 100;
    // The links the jobs open (the add-computer flow waits the pairing
    // wait for the other user's consent).
    TLinkTiming Link;
};

// The Activity list keeps this many events, newest first; a view shows at
// most ActivityRows of them.
inline constexpr std::size_t ActivityEvents = 2000;
inline constexpr std::size_t ActivityRows = 500;

// Texts of the add-phone flow.
inline constexpr std::string_view PhoneWaitingText =
    "Waiting for the iPhone. The code works for 10 minutes.";
inline constexpr std::string_view PhoneTimedOutText =
    "The iPhone did not connect. Close this window and try again.";
inline constexpr std::string_view PhoneNoCodeText = "The pairing code could not be made.";
inline constexpr std::string_view PhoneQrTooLongText =
    "The pairing address is too long for a QR code; shorten the computer's name.";

// This computer's name (/name=): what other screens show of it fits.
inline constexpr std::size_t ComputerNameChars = 63;
inline constexpr std::size_t ComputerNameBytes = 200;

// Error words of the add-computer flow, after "<name> did not link: ".
inline constexpr std::string_view NotReachableWord = "not reachable";
inline constexpr std::string_view NoAnswerWord = "no answer or Cancel was pressed there";
// The other computer answered "busy": it takes one code attempt at a time and
// a few a minute. A view that does not retry says so in a sentence of its own.
inline constexpr std::string_view BusyWord = "busy";

// The terminal's lines when a search for computers ends empty-handed.
inline constexpr std::string_view NoComputersText =
    "No computers with Larkspan found. Open Larkspan on the other computer, it must be in this "
    "network.";
inline constexpr std::string_view HostPortHintText =
    "Or give its address: larkspan /addcomputer=HOST:PORT (larkspan /status there shows its "
    "addresses and port).";
inline constexpr std::string_view NoDnsSdText =
    "DNS-SD is unavailable (no avahi-daemon answers): this computer cannot be found and finds "
    "nothing; linked devices are still reached at their stored addresses.";

} // namespace Ls
