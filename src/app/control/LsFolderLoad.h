#pragma once
// A device's folders, for picking the device side of a new pair: the load
// job of the add-pair window and of the terminal's /folders, and the rules
// that mark the folders a new pair may not use.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/LsStore.h"

namespace Ls {

class TSyncThread;

// One folder of a device as it reported it in its "folders" answer.
struct TDeviceFolder {
    std::string Path;
    std::string Name;
    int Depth = 0; // negative values read as 0
    std::int64_t Id = 0;
    bool More = false; // it has subfolders
};

// The outcome of one load: the folders, or an error text as the window
// shows it; Retry when the same load may work a little later (busy, not
// found yet), as the window's retrying load does.
struct TFolderLoad {
    std::vector<TDeviceFolder> Folders;
    std::string Error;
    bool Retry = false;
};

// Talks to the device once: takes the sync thread's sync lock (waiting at
// most lockWaitMs, so never during a sync; sync may be null when none
// runs), connects with the sync thread's timing (the designed one without
// a sync thread) and asks for the folders under path (empty: the top
// level). Blocks; run it on a thread of its own. cancel ends the wait for
// the lock early (the result is then a busy error).
[[nodiscard]] TFolderLoad LoadDeviceFolders(TStore& store, TSyncThread* sync, const TPhone& device,
                                            const std::string& path,
                                            const std::atomic<bool>& cancel,
                                            std::int64_t lockWaitMs);

// A device folder found as the device lists it: the folder (path, id) and
// the title a pair stores with it (the add-pair window's rule: a
// computer's path, a phone's names from the top down), or the error that
// says why it was not found.
struct TFolderFind {
    bool Found = false;
    TDeviceFolder Folder;
    std::string Title;
    std::string Error;
};

// Talks to the device once, as LoadDeviceFolders does, and looks for path
// among the folders it lists: from its starting points down through the
// folder that holds it, exactly in the device's own path form.
[[nodiscard]] TFolderFind FindDeviceFolder(TStore& store, TSyncThread* sync, const TPhone& device,
                                           const std::string& path,
                                           const std::atomic<bool>& cancel,
                                           std::int64_t lockWaitMs);

// The pure step of that search: in one listing, the folder that is wanted
// (exact) or the deepest one that holds it; -1 for neither.
[[nodiscard]] int ClosestFolder(const std::vector<TDeviceFolder>& folders,
                                const std::string& wanted, bool& exact);
// A phone folder's title from a top-level listing (with depths): the names
// from the top down to folders[index], joined by " › ".
[[nodiscard]] std::string TopTitle(const std::vector<TDeviceFolder>& folders, int index);

// The texts of the load.
[[nodiscard]] std::string FolderBusyText(bool computer);
[[nodiscard]] std::string FolderNotFoundText(bool computer);
inline constexpr const char* NoFoldersSentText = "The iPhone did not send its folders.";
// An error word of a "folders" answer as words ("notFound": "not found").
[[nodiscard]] std::string FolderErrorText(const std::string& word);

// Whether a new pair may use a device folder: not when it is paired with
// this device already ("In a pair"), lies inside a paired folder or holds
// one.
struct TFolderMark {
    bool Disabled = false;
    std::string Note; // "In a pair" for the paired folder itself
};
[[nodiscard]] TFolderMark MarkFolder(const std::vector<TPair>& pairs, const TPhone& device,
                                     const TDeviceFolder& folder);

// A computer folder that is the root of a drive or volume ('D:', 'D:/',
// '/', '/Volumes/Disk'); shown with the drive icon.
[[nodiscard]] bool IsDriveRoot(const std::string& path);

} // namespace Ls
