#pragma once
// The program without a window: the store, the sync thread and the peer
// server, reporting to standard output and asking on the terminal. Ends on
// SIGINT or SIGTERM.

#include <string>

namespace Ls {

// Blocks SIGINT and SIGTERM for this thread and every thread started after
// it, and gives a descriptor that becomes readable when one arrives (-1 on
// failure). Called first thing in main, before any thread exists.
[[nodiscard]] int BlockStopSignals();

// Runs until SIGINT or SIGTERM arrives on signals; the exit code of the
// process. The caller holds the single-instance lock and has set the
// arguments.
[[nodiscard]] int RunHeadless(int signals);

// A new pair id: a random GUID in its braced upper-case text form.
[[nodiscard]] std::string NewPairId();

} // namespace Ls
