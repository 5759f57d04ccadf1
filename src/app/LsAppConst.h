#pragma once
// Waits and limits of the program's own flows (the headless run, the
// terminal's add-phone flow and prompts).

#include <cstdint>

namespace Ls {

// The add-phone flow: how long the pairing code works, one browse, one
// connection attempt to a phone that advertises the token.
inline constexpr std::int64_t AddPhoneLimitMs = 600000;
inline constexpr std::int64_t AddPhoneBrowseMs = 2000;
inline constexpr int AddPhoneConnectMs = 3000;

// A question to the user (linking a computer, a passcode reset) is answered
// "no" when nobody answers within this time.
inline constexpr std::int64_t PromptWaitMs = 120000;
inline constexpr int PromptPollMs = 100;

// At exit the sync thread gets this long to end.
inline constexpr std::int64_t ExitSyncWaitMs = 5000;

} // namespace Ls

namespace Ls {

// The add-computer flow: one browse for computers, and the pause between two.
inline constexpr std::int64_t AddComputerBrowseMs = 2500;
inline constexpr std::int64_t AddComputerPauseMs = 2000;

} // namespace Ls
