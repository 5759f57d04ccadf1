#pragma once
// The server's memory of sessions, pending change notices and what each
// computer's own operations touched. Plain containers and decisions over
// them, with the time passed in: the server guards one instance with its
// mutex, and tests drive it with a clock of their own.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace Ls {

// Milliseconds of a monotonic clock, the server's tick.
[[nodiscard]] std::int64_t ServerTick();

// The key under which a watched folder or a touched path is kept. Linux file
// systems tell letter case apart, so the normal path itself is the key.
[[nodiscard]] std::string PathKey(const std::string& normalPath);

struct TServerBook {
    std::map<std::string, int> Sessions;                   // device id -> sessions in progress
    std::map<std::string, std::int64_t> SessionEnded;      // device id -> tick of the last end
    std::map<std::string, std::int64_t> NotifyDue;         // device id -> tick of the last change
    std::map<std::string, std::set<std::string>> Watchers; // watch key -> device ids
    std::map<std::string, std::set<std::string>> TouchedPaths; // device id -> path keys
    std::map<std::string, std::set<std::string>> TouchedDirs;  // device id -> their ancestors

    void BeginSession(const std::string& id);
    void EndSession(const std::string& id, std::int64_t now);
    [[nodiscard]] int SessionCount(const std::string& id) const;

    // The device's own operation changes this (normal) path.
    void Touch(const std::string& id, const std::string& path);
    // Whether a change at this path key counts as the device's own.
    [[nodiscard]] bool Touched(const std::string& id, const std::string& key) const;

    // A watch reported changes: names relative to the watched folder
    // ("/"-separated), or overflow. Returns true when a notice became due.
    [[nodiscard]] bool FolderChanged(const std::string& key, const std::string& displayPath,
                                     const std::vector<std::string>& names, bool overflow,
                                     std::int64_t now, int echoWindowMs);

    // Takes out the notices whose last change is at least quietMs old and
    // whose device has no session in progress.
    [[nodiscard]] std::vector<std::string> TakeDue(std::int64_t now, int quietMs);
};

} // namespace Ls
