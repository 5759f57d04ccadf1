#pragma once
// Pieces of the trash shared by its platform file and its tests.

#include <chrono>
#include <string>

namespace Ls::TrashDetail {

// Now, by the clock set with SetTrashClock (the system clock by default).
[[nodiscard]] std::chrono::system_clock::time_point Now();

// name with " (n)" inserted before the extension of its last component (the
// part from its last "."), appended when it has none.
[[nodiscard]] std::string NumberedName(const std::string& path, int n);

// A freedesktop.org trash directory with files/ and info/ inside.
enum class TPutResult {
    Moved,
    CrossDevice,
    Failed
};
// Records entry in trashDir: an info file made with O_EXCL under a free name
// (never replacing an earlier deletion), then the move. pathField is the
// Path= value before percent-encoding.
[[nodiscard]] TPutResult PutInTrash(const std::string& trashDir, const std::string& entry,
                                    const std::string& pathField);
// The trash directory at the top of a mount for user uid: "$topdir/.Trash/$uid"
// when "$topdir/.Trash" is a real folder with the sticky bit, otherwise
// "$topdir/.Trash-$uid". Made when missing; empty when neither is usable.
[[nodiscard]] std::string TopdirTrash(const std::string& topdir, unsigned uid);
// $XDG_DATA_HOME/Trash, or ~/.local/share/Trash.
[[nodiscard]] std::string HomeTrash();
// File-system types that hold no trash (memory and kernel file systems).
[[nodiscard]] bool IsTrashlessFsType(const std::string& fsType);
// Percent-encoding of a Path= value: "/" and unreserved characters stay.
[[nodiscard]] std::string TrashPathEncode(const std::string& path);

} // namespace Ls::TrashDetail
