/*
 * Lets the view's thread stop a linking job that is waiting, connected or about to report, through
 * shared flags, a stop event and a locked connection pointer.
 */
#include <utility>

#include "app/control/LsLinkJobs.h"

namespace Ls {

TLinkJob::TLinkJob(TStore& store, TQueueWork queue, TLinkJobTiming timing)
    : FStore(store), FQueue(std::move(queue)), FTiming(timing) {}

void TLinkJob::Cancel() {
    // Set before the lock is taken, so a link registered just afterwards sees it in UseLink and is
    // aborted there.
    FWork->Cancel = true;
    FWork->Live = false;
    FStop.Set();
    std::lock_guard guard(FLinkLock);
    if (FLink) FLink->Abort();
}

void TLinkJob::Post(const std::shared_ptr<TDialogWork>& work, std::function<void()> deliver) {
    auto guarded = [work, deliver = std::move(deliver)] {
        // Tested when the step runs, not when it is queued.
        if (work->Live) deliver();
    };
    if (FQueue) {
        FQueue(std::move(guarded));
    } else {
        guarded();
    }
}

void TLinkJob::UseLink(TLink* link) {
    std::lock_guard guard(FLinkLock);
    FLink = link;
    // A cancel that came before the link was registered still ends it.
    if (link && FWork->Cancel) link->Abort();
}

} // namespace Ls
