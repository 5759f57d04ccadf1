/*
 * Renames entries on the device in a detached background thread. The thread takes the sync lock,
 * opens one link, asks for one move per name and counts those that succeeded. It then gives the
 * lock back, wakes the sync and only after that hands over a single line of text.
 */
#include "sync/LsTools.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "crypto/LsJson.h"
#include "link/LsLink.h"
#include "sync/LsSyncThread.h"

namespace Ls {

namespace {

// One rename conversation, holding the sync lock.
std::string RenameWithLock(TStore& store, const TX25519& key, const TPhone& device,
                           const std::vector<TBadName>& names, const TSyncTiming& timing) {
    TLink link(timing.Link);
    TPhoneHello hello;
    const int status = ConnectPhone(link, store, key, device, hello, nullptr, timing);
    if (status == LinkNotFound) return RenameNotFoundText;
    if (status != LinkOk) return RenameRefusedText;
    int renamed = 0;
    // A missing answer or one with an error is left out of the count, and the loop goes on with
    // the next name, so one failure among three gives "2 of 3".
    for (const TBadName& name : names) {
        const TJsonPtr answer =
            link.Request(TJson{{"op", "move"}, {"path", name.path}, {"to", name.newPath}});
        if (answer && JsonError(answer.get()).empty()) ++renamed;
    }
    link.Bye();
    return RenamedText(renamed, int(names.size()));
}

} // namespace

std::string RenamedText(int renamed, int total) {
    return "Renamed on the iPhone: " + std::to_string(renamed) + " of " + std::to_string(total) +
           ".";
}

void RenameOnPhone(TStore& store, TSyncThread& sync, const TPhone& device,
                   const std::vector<TBadName>& names,
                   std::function<void(const std::string& result)> done, TQueueWork queue) {
    // device and names are copied because RenameOnPhone returns while the job still runs; store
    // and sync are only referenced.
    std::thread([&store, &sync, device, names, done = std::move(done), queue = std::move(queue)] {
        std::string result;
        {
            const TX25519 key(store.ComputerKey());
            const TSyncTiming& timing = sync.Timing();
            // Locking is deferred so that the wait below can end after RenameLockWaitMs.
            std::unique_lock lock(sync.SyncLock(), std::defer_lock);
            if (lock.try_lock_for(std::chrono::milliseconds(timing.RenameLockWaitMs))) {
                result = RenameWithLock(store, key, device, names, timing);
            } else {
                result = RenameBusyText;
            }
        }
        // The lock is released and the sync asked for before the result is
        // handed over: after done the caller may let go of store and sync.
        sync.SyncNow();
        if (!done) return;
        if (queue) {
            // The queued work holds its own copies, as it may run after this thread has ended.
            queue([done, result] { done(result); });
        } else {
            done(result);
        }
    }).detach();
}

} // namespace Ls
