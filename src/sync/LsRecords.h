#pragma once
// The plain records through which the sync engine and the peer server report
// to the windows: one Activity line, the outcome of a pair's last run, the
// progress of the run in course, a device name this computer cannot use, and
// the result of connecting to a device. Value types, copied freely.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "link/LsLinkConst.h" // TLinkStatus, the result of connecting to a device

namespace Ls {

// Local date-time: days since 1899-12-30 00:00 with the time of day as the
// fraction.
using TDateTime = double;
// The current local date-time.
[[nodiscard]] TDateTime LocalNow();

enum TEventKind : std::int32_t {
    EventInfo = 0,
    EventWarning = 1,
    EventError = 2,
};

enum TEventIcon : std::int32_t {
    IconInfo = 0,
    IconReceived = 1, // copied to this computer
    IconSent = 2,     // copied to the other side
    IconWarning = 3,
    IconDeleted = 4, // moved to a trash
};

// One line of the Activity list.
struct TEvent {
    TDateTime time = 0;
    std::string phoneId; // empty for none
    std::string pairId;  // empty for none
    std::string text;
    TEventKind kind = EventInfo;
    TEventIcon icon = IconInfo;
    std::string title; // when not empty, shown instead of the pair's title
};

// The icon an event is shown with: its own when 1 to 4, else the warning
// icon for a warning or error and the information icon for the rest.
[[nodiscard]] TEventIcon ShownIcon(const TEvent& event);

// A device entry whose name cannot be used on this computer.
struct TBadName {
    std::string path;    // full device path: pair's device folder + "/" + relative path
    std::string newPath; // the same with the last component replaced by the suggestion
    std::string reason;

    bool operator==(const TBadName&) const = default;
};

inline constexpr std::string_view BadNameWindows = "Windows does not accept this name";
// "Differs from \"<other>\" only in letter case"
[[nodiscard]] std::string BadNameCase(std::string_view otherName);

// The outcome of the last run of a pair.
struct TPairState {
    std::string status;     // one line, such as 'Synced at 14:07'
    TDateTime lastSync = 0; // when the last run completed with the link alive; 0 when not
    std::int32_t pendingDeletes = 0;
    std::vector<TBadName> badNames;
    // The first of the held deletions by path (what the user is asked to
    // allow), at most HeldDeletesListed.
    std::vector<std::string> heldDeletes;
};

inline constexpr std::size_t HeldDeletesListed = 20;

// The progress of the run in course.
struct TPairProgress {
    std::string phoneId;
    std::string pairId;
    bool active = false;        // copies are planned and under way
    std::int32_t done = 0;      // files finished, successfully or not
    std::int32_t files = 0;     // files planned (a conflict counts twice)
    std::int64_t doneBytes = 0; // including a resumed download's existing part
    std::int64_t totalBytes = 0;
    std::string name; // leaf name of the file being copied
};

} // namespace Ls
