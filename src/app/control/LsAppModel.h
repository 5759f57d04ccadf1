#pragma once
// What a view of the program shows: the last reports of the sync thread and
// the server per device and pair, the progress of running pair syncs, the
// Activity events and the update offer, and the pure rules that turn them
// into the texts the window and the terminal show. Plain records and free
// functions: no threads, no Qt, no terminal.

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "core/LsStore.h"
#include "sync/LsRecords.h"
#include "update/LsUpdate.h"

namespace Ls {

// The update offer's states.
enum class TUpdateState {
    Offered = 0,     // an update is offered
    Downloading = 1, // its installer is being downloaded
    Installing = 2,  // the installer was verified and is being started
    Failed = 3,      // the download or the installer's start failed
};

struct TUpdateModel {
    TRelease Release; // an empty version: nothing offered
    TUpdateState State = TUpdateState::Offered;
    std::string Error; // why the download or the start failed
    int Percent = -1;  // of the download in course; -1 before the first block
    std::string SnoozedVersion;
    std::int64_t SnoozedUntilMs = 0; // wall clock, ms since 1970
};

struct TAppModel {
    std::map<std::string, std::string> PhoneStates; // device id -> last status text
    std::map<std::string, TPairState> PairStates;   // pair id -> last state
    std::map<std::string, TPairProgress> Progress;  // pair id -> running sync's progress
    std::deque<TEvent> Events;                      // newest first, at most ActivityEvents
    TUpdateModel Update;
    TPauses Paused; // as the store holds it
};

// Records an event, newest first; the oldest goes beyond the cap.
void AddEvent(std::deque<TEvent>& events, const TEvent& event);

// Applies a progress report: an active one is kept under its pair, an
// inactive one removes the pair's entry.
void ApplyProgress(TAppModel& model, const TPairProgress& progress);

// Whether a server's status report for a device counts: the sync thread's
// state stands for a device that has pairs.
[[nodiscard]] bool ServerStatusCounts(const std::vector<TPair>& pairs, const std::string& deviceId);

// A state text without the time it ends in ("Synced at 14:07" and
// "Synced with warnings at 14:07" lose " at 14:07"): two states that differ
// only there are one state for a log.
[[nodiscard]] std::string StateWithoutTime(const std::string& text);

// A device's line in the device list (short) and under its title (long).
struct TDeviceState {
    std::string ShortText;
    std::string LongText;
    bool HasProgress = false;
    double Progress = -1; // 0..1 when HasProgress
};
// A paused device (or everything paused) reads "Paused", whatever its last
// report said.
[[nodiscard]] TDeviceState DeviceState(const TAppModel& model, const std::vector<TPair>& pairs,
                                       const std::string& deviceId);

// What is still to copy: "1 KB", "3 MB", "1.5 GB" (whole KB at least 1,
// whole MB, GB with one decimal in the user's decimal separator).
[[nodiscard]] std::string SizeLeftText(std::int64_t bytes);

// The device-side folder of a pair as shown: its title, else, for a
// computer, its path, and for a phone its path with the phone app's own
// tab folder dropped and " › " between names.
[[nodiscard]] std::string PhoneFolderTitle(const TPair& pair, bool computer);

// The card of one pair.
enum class TCardState {
    Synced = 0,
    Syncing = 1,
    Attention = 2,
    Plain = 3,
    Paused = 4
};
struct TPairCard {
    std::string Title;  // the local folder's last name
    std::string Local;  // the local folder, no trailing "/"
    std::string Remote; // PhoneFolderTitle
    TCardState State = TCardState::Plain;
    std::string StateText;
    double Progress = 0;      // 0..1 while syncing
    std::string ProgressText; // the file being copied
    std::string Message;      // the warning under the card, when any
    std::string Action;       // its button, when any
};
// A paused pair's card says so before anything else it could say; its last
// state stays for the pair's details.
[[nodiscard]] TPairCard PairCard(const TAppModel& model, const TPhone& device, const TPair& pair);

// The checks of a new pair against the stored ones; empty when it may be
// added, else the text that says why not. local is the folder on this
// computer as typed (surrounding blanks and a trailing "/" are ignored),
// remotePath the device folder; localIsFolder whether local exists as one.
[[nodiscard]] std::string NewPairProblem(const std::vector<TPair>& pairs, const TPhone& device,
                                         const std::string& local, const std::string& remotePath,
                                         bool localIsFolder);
// The local folder as it is stored: trimmed, without a trailing "/".
[[nodiscard]] std::string CleanLocalFolder(const std::string& typed);

// The update offer as shown: whether "Later" hides it now, whether the
// window's card and the tray item show, the notes as one paragraph and the
// text of a failure.
[[nodiscard]] bool UpdateSnoozed(const TUpdateModel& update, std::int64_t nowMs);
[[nodiscard]] bool UpdateCardVisible(const TUpdateModel& update, std::int64_t nowMs);
[[nodiscard]] bool UpdateTrayVisible(const TUpdateModel& update);
[[nodiscard]] std::string ReleaseNotesText(const std::string& notes);
[[nodiscard]] std::string UpdateFailedText(const std::string& error);

// A device title that equals the title the device has without a custom
// name is no custom name at all: the custom name to store for an answer.
[[nodiscard]] std::string CustomNameFor(const TPhone& device, const std::string& answer);

} // namespace Ls
