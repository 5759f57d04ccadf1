#pragma once
// What needs the user in one folder pair, for every view: the held
// deletions (with the first of their paths), the names the device cannot
// keep, the conflicts of late (both files named), and the last error. A
// card shows one of them; the pair's detail view and the terminal's status
// show them all. Plain records over the model; no Qt.

#include <cstddef>
#include <string>
#include <vector>

#include "app/control/LsAppModel.h"

namespace Ls {

// A file changed on both sides: both versions were kept.
struct TConflict {
    std::string Path;  // the name both had (the pair's relative path), now this computer's version
    std::string Other; // the leaf name the other side's version got
    std::string Them;  // the other side as the event named it
    TDateTime Time = 0;
};

struct TPairNeeds {
    std::int32_t HeldDeletes = 0;
    std::vector<std::string> HeldNames; // the first of them, at most HeldDeletesListed
    std::vector<TBadName> BadNames;
    std::vector<TConflict> Conflicts; // newest first, one per path
    std::string LastError;            // the last run's status when it did not sync
    [[nodiscard]] bool Any() const {
        return HeldDeletes > 0 || !BadNames.empty() || !Conflicts.empty() || !LastError.empty();
    }
};

// The conflicts listed at most per pair (the Activity list keeps the rest).
inline constexpr std::size_t ConflictsListed = 50;

// Reads the engine's conflict event text back into its parts; false for
// any other text.
[[nodiscard]] bool ParseConflictText(const std::string& text, TConflict& conflict);

// Everything that needs the user in the pair, from the model's last state
// of it and its Activity events.
[[nodiscard]] TPairNeeds PairNeeds(const TAppModel& model, const TPair& pair);

} // namespace Ls
