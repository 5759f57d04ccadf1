/*
 * Decides which linked devices are owed a change notice. A device's own operations are recorded
 * through Touch, and a later watch report is compared with those records, so that a device is not
 * told about its own work. FolderChanged only marks a notice with the tick of the change; TakeDue
 * hands it out later. The ticks passed in must all come from one clock.
 */
#include "server/LsServerBook.h"

#include "core/LsText.h"
#include "server/LsServerPaths.h"

namespace Ls {

std::int64_t ServerTick() { return MonotonicMs(); }

std::string PathKey(const std::string& normalPath) { return normalPath; }

void TServerBook::BeginSession(const std::string& id) { ++Sessions[id]; }

void TServerBook::EndSession(const std::string& id, std::int64_t now) {
    int& count = Sessions[id];
    // An end without a matching begin leaves the count at zero.
    if (count > 0) --count;
    SessionEnded[id] = now;
}

int TServerBook::SessionCount(const std::string& id) const {
    auto found = Sessions.find(id);
    return found == Sessions.end() ? 0 : found->second;
}

void TServerBook::Touch(const std::string& id, const std::string& path) {
    TouchedPaths[id].insert(PathKey(path));
    auto& dirs = TouchedDirs[id];
    // Ancestors match by exact key only: after a touch of /a/b/c a change of /a/b counts as the
    // device's own, one of /a/b/d does not.
    for (const auto& dir : Ancestors(path)) dirs.insert(PathKey(dir));
}

bool TServerBook::Touched(const std::string& id, const std::string& key) const {
    auto paths = TouchedPaths.find(id);
    if (paths == TouchedPaths.end()) return false;
    if (paths->second.count(key)) return true;
    auto dirs = TouchedDirs.find(id);
    if (dirs != TouchedDirs.end() && dirs->second.count(key)) return true;
    // Inside a folder the device created, moved or deleted.
    for (const auto& dir : Ancestors(key)) {
        if (paths->second.count(dir)) return true;
    }
    return false;
}

bool TServerBook::FolderChanged(const std::string& key, const std::string& displayPath,
                                const std::vector<std::string>& names, bool overflow,
                                std::int64_t now, int echoWindowMs) {
    auto watchers = Watchers.find(key);
    if (watchers == Watchers.end()) return false;
    std::string base = PathKey(displayPath);
    if (base.empty() || base.back() != '/') base += "/";
    bool due = false;
    for (const auto& id : watchers->second) {
        bool inSession = SessionCount(id) > 0;
        if (!inSession) {
            auto ended = SessionEnded.find(id);
            // With an end at tick 5000 and a window of 10000, a change at 14999 is still checked
            // for echo and one at 15000 is not.
            inSession = ended != SessionEnded.end() && now < ended->second + echoWindowMs;
        }
        if (!inSession) {
            // Old records would otherwise hide foreign changes to the same paths during the
            // device's next session.
            TouchedPaths.erase(id);
            TouchedDirs.erase(id);
            NotifyDue[id] = now;
            due = true;
            continue;
        }
        // A lost track of changes during the device's own work cannot be
        // told from its echo, so it announces nothing.
        if (overflow || names.empty()) continue;
        for (const auto& name : names) {
            if (!Touched(id, PathKey(NormalPath(base + name)))) {
                // This can happen in mid-session; TakeDue then holds the notice back until the
                // session count is zero.
                NotifyDue[id] = now;
                due = true;
                break;
            }
        }
    }
    return due;
}

std::vector<std::string> TServerBook::TakeDue(std::int64_t now, int quietMs) {
    std::vector<std::string> ids;
    for (auto entry = NotifyDue.begin(); entry != NotifyDue.end();) {
        // Each further change overwrites the tick and restarts the wait: with quietMs 2000,
        // changes at 1000 and 2500 give one notice, at 4500 or later.
        if (now - entry->second >= quietMs && SessionCount(entry->first) == 0) {
            ids.push_back(entry->first);
            entry = NotifyDue.erase(entry);
        } else {
            ++entry;
        }
    }
    return ids;
}

} // namespace Ls
