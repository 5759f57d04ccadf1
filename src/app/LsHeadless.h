#pragma once
// The program without a window: a view of the application controller that
// reports on standard output and asks on the terminal. Ends on SIGINT or
// SIGTERM.

#include "app/LsOptions.h"
#include "core/LsApp.h"

namespace Ls {

// Blocks SIGINT and SIGTERM for this thread and every thread started after
// it, and gives a descriptor that becomes readable when one arrives (-1 on
// failure). Called first thing in main, before any thread exists.
[[nodiscard]] int BlockStopSignals();

// Runs until SIGINT or SIGTERM arrives on signals; the exit code of the
// process. The caller holds the single-instance lock; commands that other
// starts send through it are served while the program runs.
[[nodiscard]] int RunHeadless(const TAppOptions& options, int signals, TInstanceLock& instance);

} // namespace Ls
