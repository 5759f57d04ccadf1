/*
 * Gets folder lists from a device over a link, finds a folder in them and judges which ones a new
 * pair may use. LoadDeviceFolders fetches one level, while FindDeviceFolder walks down level by
 * level on a single link. Both take the sync thread's lock first, if there is such a thread, and
 * hold it until the link is gone, then go through Open and Ask and finish with Bye. Failures come
 * back as texts in the result. The matching, title and marking functions work just on the data
 * passed to them and need neither lock nor link.
 */
#include "app/control/LsFolderLoad.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "core/LsText.h"
#include "crypto/LsCrypto.h"
#include "crypto/LsJson.h"
#include "files/LsPaths.h"
#include "link/LsLink.h"
#include "sync/LsSyncThread.h"

namespace Ls {

namespace {

// The longest single wait for the lock, and so about the longest time a cancel goes unnoticed.
constexpr std::int64_t LockStepMs = 100;
// A device's answer is read up to this many folders; a longer list is cut.
constexpr std::size_t MaxFolders = 20000;
// A search for a folder goes down this many levels at most.
constexpr int MaxFolderDepth = 64;

// Takes the lock in steps, so that cancel ends the wait.
bool TakeLock(std::timed_mutex& lock, const std::atomic<bool>& cancel, std::int64_t waitMs) {
    // With waitMs 250 the waits are about 100, 100 and 50 ms, then one last try without waiting.
    // On true the caller owns the lock and has to adopt it in a guard.
    const std::int64_t deadline = MonotonicMs() + waitMs;
    for (;;) {
        const std::int64_t left = deadline - MonotonicMs();
        if (lock.try_lock_for(
                std::chrono::milliseconds(std::clamp<std::int64_t>(left, 0, LockStepMs)))) {
            return true;
        }
        // Checked after the try, so a free lock is taken even with waitMs 0 or with cancel already
        // set.
        if (cancel || left <= 0) return false;
    }
}

std::vector<TDeviceFolder> ReadFolders(const TJson& answer, bool withDepth) {
    std::vector<TDeviceFolder> folders;
    const auto list = answer.find("folders");
    // A missing or malformed list reads the same as a device without folders, not as an error.
    if (list == answer.end() || !list->is_array()) return folders;
    for (const TJson& item : *list) {
        if (!item.is_object()) continue;
        if (folders.size() >= MaxFolders) break;
        TDeviceFolder folder;
        folder.Path = JsonStr(&item, "path");
        folder.Name = JsonStr(&item, "name");
        if (withDepth) {
            // Clamped before the cast, so a huge number cannot overflow the int: 5000000000
            // becomes 1000 and -3 becomes 0.
            folder.Depth = int(std::clamp<std::int64_t>(JsonInt(&item, "depth"), 0, 1000));
        }
        folder.Id = JsonInt(&item, "id");
        folder.More = JsonBool(&item, "more");
        folders.push_back(std::move(folder));
    }
    return folders;
}

// Connects to the device; false with load's error when it did not answer.
bool Open(TLink& link, TStore& store, const TPhone& device, const TSyncTiming& timing,
          TFolderLoad& load) {
    const TX25519 key(store.ComputerKey());
    TPhoneHello hello;
    const int status = ConnectPhone(link, store, key, device, hello, nullptr, timing);
    if (status == LinkOk) return true;
    load.Error = status == LinkNotFound ? FolderNotFoundText(device.isComputer)
                                        : DeviceStateText(status, device.isComputer);
    // These two states can pass by themselves; for the others the caller gets just the text.
    load.Retry = status == LinkNotFound || status == LinkBusy;
    return false;
}

// One "folders" request on an open link.
TFolderLoad Ask(TLink& link, const std::string& path) {
    TFolderLoad load;
    TJson request{{"op", "folders"}};
    if (!path.empty()) request["path"] = path;
    const TJsonPtr answer = link.Request(std::move(request));
    if (!answer) {
        load.Error = NoFoldersSentText;
    } else if (const std::string error = JsonError(answer.get()); !error.empty()) {
        // A folder that went away or that the device will not open.
        load.Error = "Could not open the folder: " + FolderErrorText(error) + ".";
    } else {
        // Depths are read for the top-level listing alone, the one TopTitle works on.
        load.Folders = ReadFolders(*answer, path.empty());
    }
    return load;
}

TFolderLoad Talk(TStore& store, const TPhone& device, const std::string& path,
                 const TSyncTiming& timing) {
    TLink link(timing.Link);
    TFolderLoad load;
    if (!Open(link, store, device, timing, load)) return load;
    load = Ask(link, path);
    link.Bye();
    return load;
}

// The title a pair stores for a computer folder: its path, with "\" for a
// drive letter's path.
std::string ComputerTitle(std::string path) {
    // "D:/Data" becomes "D:\Data"; "/home/data" stays as it is.
    if (path.size() >= 2 && path[1] == ':') std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

std::string NotListedText(const TPhone& device, const std::string& path) {
    return (device.isComputer ? PhoneTitle(device) : std::string("The iPhone")) +
           " lists no folder \"" + path + "\" (larkspan /folders shows those it lists).";
}

// The search on an open link: down from the starting points.
TFolderFind Search(TLink& link, const TPhone& device, const std::string& wanted,
                   const std::atomic<bool>& cancel) {
    TFolderFind find;
    TFolderLoad level = Ask(link, {});
    bool exact = false;
    int index = level.Error.empty() ? ClosestFolder(level.Folders, wanted, exact) : -1;
    if (index >= 0) find.Title = TopTitle(level.Folders, index);
    // Each round asks for the children of the closest holder. For "/a/b/c" with "/a" and "/a/b" at
    // the top level, "/a/b" is the holder, and its listing then gives the exact match. The step
    // limit ends the walk if a device keeps answering with the same holder.
    for (int step = 0; index >= 0 && !exact && step < MaxFolderDepth && !cancel; ++step) {
        const TDeviceFolder holder = level.Folders[std::size_t(index)];
        if (!holder.More) break;
        level = Ask(link, holder.Path);
        index = level.Error.empty() ? ClosestFolder(level.Folders, wanted, exact) : -1;
        if (index >= 0) find.Title += " \u203A " + level.Folders[std::size_t(index)].Name;
    }
    // An error of the last request comes first. A walk that ended by cancel, by the level limit or
    // at a holder without subfolders is told as not listed.
    if (!level.Error.empty()) {
        find.Error = level.Error;
    } else if (index < 0 || !exact) {
        find.Error = NotListedText(device, wanted);
    } else {
        find.Found = true;
        find.Folder = level.Folders[std::size_t(index)];
        if (device.isComputer) find.Title = ComputerTitle(find.Folder.Path);
    }
    return find;
}

// The holding lock for a talk with a device beside the sync thread; false
// (error set) when it stayed busy.
bool Borrow(TSyncThread* sync, const TPhone& device, const std::atomic<bool>& cancel,
            std::int64_t lockWaitMs, std::string& error) {
    // Without a sync thread there is nothing to lock and the answer is true. With one, true means
    // the lock is held and the caller must adopt it.
    if (!sync || TakeLock(sync->SyncLock(), cancel, lockWaitMs)) return true;
    error = FolderBusyText(device.isComputer);
    return false;
}

} // namespace

std::string FolderErrorText(const std::string& word) {
    if (word == "notFound") return "not found";
    if (word == "badPath") return "the device does not open folders of that name";
    if (word == "busy") return "busy";
    // Ask puts these words inside a sentence of its own, so they carry no capital and no full
    // stop. An unknown word is quoted as it came.
    return "the device answered \"" + word + "\"";
}

int ClosestFolder(const std::vector<TDeviceFolder>& folders, const std::string& wanted,
                  bool& exact) {
    exact = false;
    int best = -1;
    std::size_t bestLength = 0;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const std::string& path = folders[i].Path;
        if (path == wanted) {
            exact = true;
            return int(i);
        }
        // The closing slash keeps "/a/b" from holding "/a/bc". A root "/" already ends with one
        // and must not become "//".
        const std::string prefix = path.ends_with("/") ? path : path + "/";
        // An empty path is left out because its prefix would be "/" and hold every absolute path.
        // Between paths of equal length the later one wins.
        if (!path.empty() && wanted.starts_with(prefix) && path.size() >= bestLength) {
            best = int(i);
            bestLength = path.size();
        }
    }
    return best;
}

std::string TopTitle(const std::vector<TDeviceFolder>& folders, int index) {
    std::vector<std::string> names;
    int depth = 0;
    // Walks up the listing and takes a row just when it is shallower than the last one taken. For
    // A (0), B (1), C (2), D (1) and the index of D, it takes D, skips C and B as no shallower,
    // takes A and stops, which gives "A › D".
    for (int i = index; i >= 0; --i) {
        const TDeviceFolder& folder = folders[std::size_t(i)];
        const int d = std::max(folder.Depth, 0);
        if (i != index && d >= depth) continue;
        // A top row without a path ends the walk and its name stays out of the title.
        if (d == 0 && folder.Path.empty()) break;
        names.push_back(folder.Name);
        depth = d;
        if (d == 0) break;
    }
    std::string title;
    // The names were collected from the bottom up, so they are joined in reverse.
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        title += (title.empty() ? "" : " \u203A ") + *name;
    }
    return title.empty() ? std::string("Larkspan") : title;
}

TFolderFind FindDeviceFolder(TStore& store, TSyncThread* sync, const TPhone& device,
                             const std::string& path, const std::atomic<bool>& cancel,
                             std::int64_t lockWaitMs) {
    TFolderFind find;
    if (!Borrow(sync, device, cancel, lockWaitMs, find.Error)) return find;
    std::unique_lock<std::timed_mutex> held;
    // Borrow has already locked the mutex, so it is adopted; locking it again on this thread would
    // be undefined. Declared before the link, the guard is destroyed after it, so the lock is
    // released once the link is gone.
    if (sync) held = std::unique_lock(sync->SyncLock(), std::adopt_lock);
    const TSyncTiming timing = sync ? sync->Timing() : TSyncTiming{};
    TLink link(timing.Link);
    TFolderLoad opened;
    if (!Open(link, store, device, timing, opened)) {
        find.Error = opened.Error;
        return find;
    }
    find = Search(link, device, path, cancel);
    link.Bye();
    return find;
}

std::string FolderBusyText(bool computer) {
    return computer ? "The computer is busy." : "The iPhone is busy.";
}

std::string FolderNotFoundText(bool computer) {
    return computer ? "Computer not found yet. Larkspan must be running there, in the same network."
                    : "iPhone not found yet. Open Larkspan on the iPhone and keep it open, on the "
                      "same network.";
}

TFolderLoad LoadDeviceFolders(TStore& store, TSyncThread* sync, const TPhone& device,
                              const std::string& path, const std::atomic<bool>& cancel,
                              std::int64_t lockWaitMs) {
    if (!sync) return Talk(store, device, path, TSyncTiming{});
    std::timed_mutex& lock = sync->SyncLock();
    if (!TakeLock(lock, cancel, lockWaitMs)) {
        TFolderLoad busy;
        busy.Error = FolderBusyText(device.isComputer);
        // The sync that holds the lock will end, so the same load can work later.
        busy.Retry = true;
        return busy;
    }
    std::lock_guard held(lock, std::adopt_lock);
    return Talk(store, device, path, sync->Timing());
}

TFolderMark MarkFolder(const std::vector<TPair>& pairs, const TPhone& device,
                       const TDeviceFolder& folder) {
    TFolderMark mark;
    for (const TPair& pair : pairs) {
        if (pair.phone != device.id) continue;
        // Paths are compared without regard to case. The id also matches a folder whose path now
        // differs, and an id of 0 in the pair counts as none.
        if (LowerCase(folder.Path) == LowerCase(pair.phonePath) ||
            (pair.phoneFolder != 0 && pair.phoneFolder == folder.Id)) {
            mark.Disabled = true;
            mark.Note = "In a pair";
            return mark;
        }
        // No return here, since a later pair may be for this very folder and then adds the note.
        if (PathInside(folder.Path, pair.phonePath, '/')) mark.Disabled = true;
    }
    return mark;
}

bool IsDriveRoot(const std::string& path) {
    // "D:" and "D:/" pass; "D:/Data" is too long, and "D:\" fails on its backslash.
    if ((path.size() == 2 || path.size() == 3) && path[1] == ':' &&
        (path.size() == 2 || path[2] == '/')) {
        return true;
    }
    if (path == "/") return true;
    const std::string volumes = "/Volumes/";
    // Exactly one name must follow the prefix, so "/Volumes/" and "/Volumes/Disk/Data" are not
    // roots, nor is "/Volumes/Disk/" with its closing slash.
    return path.starts_with(volumes) && path.size() > volumes.size() &&
           path.find('/', volumes.size()) == std::string::npos;
}

} // namespace Ls
