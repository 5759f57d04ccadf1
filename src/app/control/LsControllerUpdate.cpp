// The update offer: the periodic check, "Later", the download with its
// progress and cancel, and the installer's start. The jobs run on threads of
// their own; what they report is applied only while the job is still the
// controller's current one, and the controller waits for them when it goes.

#include <chrono>

#include "app/control/LsController.h"
#include "core/LsApp.h"
#include "core/LsText.h"

namespace Ls {

namespace {

// The end of a snooze is a point on this wall clock, so setting the system time forward or back
// shortens or lengthens the snooze.
std::int64_t WallMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace

// Both tests matter: DropUpdateJob clears Live, while Downloaded just lets go of the pointer and
// leaves Live set, so there the pointer comparison turns the old job away.
bool TAppController::CurrentJob(const std::shared_ptr<TUpdateJob>& job) const {
    return job->Live && FUpdateJob == job;
}

// This asks the job to end and does not wait for its thread. The thread holds its own shared
// pointer, so the flags stay valid for it after the reset.
void TAppController::DropUpdateJob() {
    if (!FUpdateJob) return;
    FUpdateJob->Live = false;
    FUpdateJob->Cancel = true;
    FUpdateJob.reset();
}

void TAppController::UpdateChanged() {
    if (OnUpdateChanged) OnUpdateChanged();
}

// Returns the delay until the next tick. The first call just sets the initial delay; each later
// one starts a check and returns the regular interval.
std::int64_t TAppController::UpdateTimerTick() {
    if (!FUpdateTicked) {
        FUpdateTicked = true;
        return FOptions.Timing.UpdateFirstMs;
    }
    CheckUpdate();
    return FOptions.Timing.UpdateEveryMs;
}

void TAppController::CheckUpdate(std::function<void(const TUpdateCheck&)> done) {
    const TUpdateState state = FModel.Update.State;
    // A check would drop the current job, which here is the download, so the caller is answered at
    // once with the release already known.
    if (state == TUpdateState::Downloading || state == TUpdateState::Installing) {
        if (done) done({true, {}, FModel.Update.Release});
        return;
    }
    DropUpdateJob();
    auto job = std::make_shared<TUpdateJob>();
    FUpdateJob = job;
    auto check = FSeams.Update.Check;
    if (!check) {
        // The feed is copied and the job captured, so the thread reads no controller options and
        // the Cancel flag outlives a dropped job.
        check = [feed = FOptions.FeedSwitch, job](TRelease& release, std::string& error) {
            return CheckForUpdate(feed, release, error, &job->Cancel);
        };
    }
    FJobs.Start([this, job, check, done, queue = FQueue, alive = FAlive] {
        TUpdateCheck outcome;
        outcome.Ok = check(outcome.Release, outcome.Error);
        // A failed periodic check shows nothing; one that a command waits
        // for is told.
        if (!outcome.Ok && !done) return;
        Post(queue, alive, [this, job, done, outcome] {
            if (outcome.Ok && CurrentJob(job)) FoundUpdate(outcome.Release);
            // Unlike FoundUpdate, done is called even when a newer job has replaced this one, so a
            // waiting command still gets its answer.
            if (done) done(outcome);
        });
    });
}

void TAppController::FoundUpdate(const TRelease& release) {
    if (release.version.empty() || CompareVersions(release.version, AppVersion()) <= 0) return;
    // A release of the same version keeps its state, so a failed download still shows as failed
    // after the next check. Another version starts again as Offered.
    if (release.version != FModel.Update.Release.version) {
        FModel.Update.State = TUpdateState::Offered;
    }
    FModel.Update.Release = release;
    UpdateChanged();
}

void TAppController::SnoozeUpdate() {
    FModel.Update.SnoozedVersion = FModel.Update.Release.version;
    FModel.Update.SnoozedUntilMs = WallMs() + FOptions.Timing.SnoozeMs;
    UpdateChanged();
}

void TAppController::UpdatePressed() {
    if (FModel.Update.State == TUpdateState::Downloading) {
        CancelUpdate();
    } else {
        StartUpdate();
    }
}

void TAppController::CancelUpdate() {
    if (FModel.Update.State != TUpdateState::Downloading) return;
    DropUpdateJob();
    // The state goes back here because the dropped job's own report no longer passes CurrentJob.
    FModel.Update.State = TUpdateState::Offered;
    UpdateChanged();
}

void TAppController::StartUpdate() {
    TUpdateModel& update = FModel.Update;
    if (update.Release.version.empty() ||
        (update.State != TUpdateState::Offered && update.State != TUpdateState::Failed)) {
        return;
    }
    update.State = TUpdateState::Downloading;
    update.Percent = 0;
    UpdateChanged();
    // Ends a check that is still running; its late result could otherwise replace the release
    // while it downloads.
    DropUpdateJob();
    auto job = std::make_shared<TUpdateJob>();
    FUpdateJob = job;
    auto download = FSeams.Update.Download;
    if (!download) download = DownloadUpdate;
    FJobs.Start([this, job, download, release = update.Release, queue = FQueue, alive = FAlive] {
        int last = -1;
        const TDownloadProgress progress = [&](std::int64_t done, std::int64_t total) {
            // An unknown total counts as 0 percent; 50 of 200 bytes give 25. Starting from -1, the
            // first report is posted even at 0, and later ones just when the whole number changes,
            // which keeps the queue short.
            const int percent = total < 1 ? 0 : int(done * 100 / total);
            if (percent == last) return;
            last = percent;
            Post(queue, alive, [this, job, percent] {
                if (!CurrentJob(job)) return;
                FModel.Update.Percent = percent;
                UpdateChanged();
            });
        };
        std::string error;
        const std::string path = download(release, progress, job->Cancel, error);
        const bool cancelled = job->Cancel;
        Post(queue, alive, [this, job, path, error, cancelled] {
            if (CurrentJob(job)) Downloaded(path, error, cancelled);
        });
    });
}

void TAppController::Downloaded(const std::string& path, const std::string& error, bool cancelled) {
    FUpdateJob.reset();
    TUpdateModel& update = FModel.Update;
    if (cancelled) {
        update.State = TUpdateState::Offered;
    } else if (path.empty()) {
        update.Error = error;
        update.State = TUpdateState::Failed;
    } else {
        // Set before the installer starts, so that the view shows it and StartUpdate and
        // CheckUpdate hold back from now on.
        update.State = TUpdateState::Installing;
        UpdateChanged();
        std::string failure;
        const std::string dataSwitch = FOptions.DataSwitch ? FOptions.DataDir : std::string();
        const bool started = FSeams.Update.Install
                                 ? FSeams.Update.Install(path, failure)
                                 : RunInstaller(path, {FOptions.InstanceName, dataSwitch}, failure);
        if (started) {
            // The state stays Installing, and nothing of the controller is touched after this
            // call.
            if (OnEnding) OnEnding();
            return;
        }
        update.Error = failure;
        update.State = TUpdateState::Failed;
    }
    UpdateChanged();
}

} // namespace Ls
