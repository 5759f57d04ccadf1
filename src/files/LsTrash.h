#pragma once
// Deleting without destroying: local entries go to the desktop's Trash, on a
// network drive into a hidden trash folder kept in the synced folder itself.
// Only PurgeNetworkTrash ever deletes for good. Every function reports
// failure by its result; safe to call from several threads at once.

#include <chrono>
#include <functional>
#include <string>

namespace Ls {

class TFolder;

// Below an open folder `root` (a pair's or a shared folder), rel never
// reached through a symbolic link: the desktop's Trash when root is not on
// the network (TLocalFs::MoveToTrash); otherwise root's network trash,
// followed by the clean-up of that trash whatever the move's result.
[[nodiscard]] bool MoveToTrash(const TFolder& root, const std::string& rel);
// rel into root's ".Larkspan Trash/" + today's local date "yyyy-mm-dd" +
// rel, choosing "name (2).ext", "name (3).ext", ... when the name is taken.
[[nodiscard]] bool MoveIntoNetworkTrash(const TFolder& root, const std::string& rel);
// Removes for good the day folders of root's network trash that are older
// than 30 local calendar days; runs at most once a day per root.
void PurgeNetworkTrash(const TFolder& root);

// The same by path, on the system's file system.
//
// Moves a file or folder to the Trash of the freedesktop.org Trash
// specification (the home trash for the home file system, the top-directory
// trash of another mount), restorable by desktop file managers. False when
// the entry could not be moved, also when its mount has no usable trash (the
// entry is then left in place, never deleted).
[[nodiscard]] bool MoveToRecycleBin(const std::string& path);

// The Trash when the root is not on the network; otherwise the root's network
// trash, followed by the clean-up of that trash whatever the move's result.
[[nodiscard]] bool MoveToTrash(const std::string& path, const std::string& root);

// Moves path (which must lie inside root) into root + "/.Larkspan Trash/" +
// today's local date "yyyy-mm-dd" + its path relative to root, choosing
// "name (2).ext", "name (3).ext", ... when the name is taken.
[[nodiscard]] bool MoveIntoNetworkTrash(const std::string& root, const std::string& path);

// Removes for good the day folders of root's network trash that are older
// than 30 local calendar days; runs at most once a day per root.
void PurgeNetworkTrash(const std::string& root);

// Test seam: the clock the network trash reads for "today" and "a day ago".
// An empty function restores the system clock.
using TTrashClock = std::function<std::chrono::system_clock::time_point()>;
void SetTrashClock(TTrashClock clock);

} // namespace Ls
