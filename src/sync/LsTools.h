#pragma once
// Jobs that talk to a device outside the sync thread's cycle.

#include <functional>
#include <string>
#include <vector>

#include "core/LsStore.h"
#include "sync/LsRecords.h"

namespace Ls {

class TSyncThread;

// Runs a piece of work where its owner wants it (a UI thread's queue, a
// printing thread). Empty: the work runs on the job's own thread.
using TQueueWork = std::function<void(std::function<void()>)>;

// Renames entries whose names this computer cannot use on the device to the
// suggested names, on a background thread of its own, and reports one line:
// "Renamed on the iPhone: n of m.", "iPhone not found.", "The iPhone did not
// accept the connection." or "The iPhone is busy. Try again in a minute.".
// Returns at once. The job waits up to a minute for the sync lock, so it
// never talks to a device while a sync does; it calls the sync thread's
// SyncNow at the end so the renamed entries are picked up. Its waits are
// those of the sync thread's timing.
//
// done receives the result through queue (see TQueueWork). The job touches
// store and sync only before done is handed over, so the caller keeps both
// alive at least until done has been called.
void RenameOnPhone(TStore& store, TSyncThread& sync, const TPhone& device,
                   const std::vector<TBadName>& names,
                   std::function<void(const std::string& result)> done, TQueueWork queue = {});

// The texts of the job, exactly as shown.
[[nodiscard]] std::string RenamedText(int renamed, int total);
inline constexpr const char* RenameBusyText = "The iPhone is busy. Try again in a minute.";
inline constexpr const char* RenameNotFoundText = "iPhone not found.";
inline constexpr const char* RenameRefusedText = "The iPhone did not accept the connection.";

} // namespace Ls
