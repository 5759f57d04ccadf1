/*
 * Gathers what needs the user in one folder pair out of the model, which it only reads. Held
 * deletions, bad names and the last error come from the pair's stored state; conflicts are read
 * back out of event texts, so a pair without a state can still have some. The parser relies on the
 * exact wording of those texts, so both must change together.
 */
#include "app/control/LsPairNeeds.h"

#include <algorithm>
#include <string_view>

namespace Ls {

namespace {

// The engine's text: "<path>" was changed on both sides. Both versions are
// kept: the version from <them> is now "<leaf>".
constexpr std::string_view ConflictMiddle =
    "\" was changed on both sides. Both versions are kept: the version from ";
constexpr std::string_view ConflictNow = " is now \"";
constexpr std::string_view ConflictEnd = "\".";

// Matches the end alone, as the number before it varies. PairNeeds leaves such a status out of
// LastError.
bool IsHeldStatus(const std::string& status) {
    return status.ends_with(" deletions wait for confirmation");
}

} // namespace

bool ParseConflictText(const std::string& text, TConflict& conflict) {
    if (!text.starts_with('"') || !text.ends_with(ConflictEnd)) return false;
    const std::size_t middle = text.find(ConflictMiddle);
    if (middle == std::string::npos) return false;
    const std::size_t them = middle + ConflictMiddle.size();
    // The leaf is the last quoted part: a path or a title may hold " is now ".
    const std::size_t now = text.rfind(ConflictNow);
    // A last mark that lies before the other side's name belongs to the path, not to the sentence.
    if (now == std::string::npos || now < them) return false;
    const std::size_t leaf = now + ConflictNow.size();
    // In a text ending in ' is now ".' one quote serves both marks: leaf is then size - 1, past
    // size - 2, and the length taken for Other would wrap around.
    if (leaf > text.size() - ConflictEnd.size()) return false;
    conflict.Path = text.substr(1, middle - 1);
    conflict.Them = text.substr(them, now - them);
    conflict.Other = text.substr(leaf, text.size() - ConflictEnd.size() - leaf);
    return !conflict.Path.empty() && !conflict.Other.empty();
}

TPairNeeds PairNeeds(const TAppModel& model, const TPair& pair) {
    TPairNeeds needs;
    if (const auto state = model.PairStates.find(pair.id); state != model.PairStates.end()) {
        const TPairState& s = state->second;
        needs.HeldDeletes = std::max(s.pendingDeletes, 0);
        if (needs.HeldDeletes > 0) needs.HeldNames = s.heldDeletes;
        needs.BadNames = s.badNames;
        if (!s.status.empty() && !s.status.starts_with("Synced") && !IsHeldStatus(s.status)) {
            needs.LastError = s.status;
        }
    }
    for (const TEvent& event : model.Events) {
        if (needs.Conflicts.size() >= ConflictsListed) break;
        TConflict conflict;
        if (event.pairId != pair.id || !ParseConflictText(event.text, conflict)) continue;
        const bool seen = std::any_of(needs.Conflicts.begin(), needs.Conflicts.end(),
                                      [&](const TConflict& c) { return c.Path == conflict.Path; });
        // The first event for a path wins, so the order of Events decides which one is listed.
        if (seen) continue;
        conflict.Time = event.time;
        needs.Conflicts.push_back(conflict);
    }
    return needs;
}

} // namespace Ls
