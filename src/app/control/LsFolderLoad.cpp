/*
 * Fetches a device's folder list over one short connection and judges which folders a new pair may
 * use. A load first takes the sync thread's lock in short steps, then connects, sends one request
 * and turns the JSON answer into records, holding the lock until the talk is over. Failures come
 * back as text in the result, with Retry set for a busy or absent device. The marking and drive
 * root rules work on their arguments alone and need no connection.
 */
#include "app/control/LsFolderLoad.h"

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

// Takes the lock in steps, so that cancel ends the wait.
bool TakeLock(std::timed_mutex& lock, const std::atomic<bool>& cancel, std::int64_t waitMs) {
    const std::int64_t deadline = MonotonicMs() + waitMs;
    for (;;) {
        const std::int64_t left = deadline - MonotonicMs();
        // A waitMs of 250 gives waits of 100, 100 and 50 ms, then one last try without waiting.
        // The try comes before the cancel test, so a free lock is taken even with waitMs 0.
        if (lock.try_lock_for(
                std::chrono::milliseconds(std::clamp<std::int64_t>(left, 0, LockStepMs)))) {
            return true;
        }
        if (cancel || left <= 0) return false;
    }
}

// A missing or malformed list gives an empty result, not an error. Entries that are not objects
// are skipped and do not count towards MaxFolders.
std::vector<TDeviceFolder> ReadFolders(const TJson& answer, bool withDepth) {
    std::vector<TDeviceFolder> folders;
    const auto list = answer.find("folders");
    if (list == answer.end() || !list->is_array()) return folders;
    for (const TJson& item : *list) {
        if (!item.is_object()) continue;
        if (folders.size() >= MaxFolders) break;
        TDeviceFolder folder;
        folder.Path = JsonStr(&item, "path");
        folder.Name = JsonStr(&item, "name");
        if (withDepth) {
            // Limits what the device sends: -3 becomes 0 and 5000 becomes 1000. Without withDepth
            // the depth stays 0.
            folder.Depth = int(std::clamp<std::int64_t>(JsonInt(&item, "depth"), 0, 1000));
        }
        folder.Id = JsonInt(&item, "id");
        folder.More = JsonBool(&item, "more");
        folders.push_back(std::move(folder));
    }
    return folders;
}

TFolderLoad Talk(TStore& store, const TPhone& device, const std::string& path,
                 const TSyncTiming& timing) {
    TFolderLoad load;
    const TX25519 key(store.ComputerKey());
    TLink link(timing.Link);
    TPhoneHello hello;
    const int status = ConnectPhone(link, store, key, device, hello, nullptr, timing);
    // Only these two outcomes set Retry, as they can pass by themselves. Other failures are final
    // for this load.
    if (status == LinkNotFound || status == LinkBusy) {
        load.Error = status == LinkNotFound ? FolderNotFoundText(device.isComputer)
                                            : DeviceStateText(status, device.isComputer);
        load.Retry = true;
        return load;
    }
    if (status != LinkOk) {
        load.Error = DeviceStateText(status, device.isComputer);
        return load;
    }
    TJson request{{"op", "folders"}};
    // The path is left out for the top level, and that is also the case in which depths are read
    // from the answer.
    if (!path.empty()) request["path"] = path;
    const TJsonPtr answer = link.Request(std::move(request));
    if (!answer) {
        load.Error = NoFoldersSentText;
    } else if (const std::string error = JsonError(answer.get()); !error.empty()) {
        // A folder that went away or that the device will not open.
        load.Error = "Could not open the folder: " + error + ".";
    } else {
        load.Folders = ReadFolders(*answer, path.empty());
    }
    link.Bye();
    return load;
}

} // namespace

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
    // With no sync thread there is no lock to share, so the talk starts at once with default
    // timing.
    if (!sync) return Talk(store, device, path, TSyncTiming{});
    std::timed_mutex& lock = sync->SyncLock();
    if (!TakeLock(lock, cancel, lockWaitMs)) {
        TFolderLoad busy;
        busy.Error = FolderBusyText(device.isComputer);
        busy.Retry = true;
        return busy;
    }
    // TakeLock already holds the lock. adopt_lock makes the guard only release it, after Talk has
    // returned.
    std::lock_guard held(lock, std::adopt_lock);
    return Talk(store, device, path, sync->Timing());
}

TFolderMark MarkFolder(const std::vector<TPair>& pairs, const TPhone& device,
                       const TDeviceFolder& folder) {
    TFolderMark mark;
    for (const TPair& pair : pairs) {
        if (pair.phone != device.id) continue;
        // Paths are compared without regard to case. The id also finds a folder whose path has
        // changed, but 0 is excluded, or a pair without an id would match any folder with id 0.
        if (LowerCase(folder.Path) == LowerCase(pair.phonePath) ||
            (pair.phoneFolder != 0 && pair.phoneFolder == folder.Id)) {
            mark.Disabled = true;
            mark.Note = "In a pair";
            return mark;
        }
        // No return here, because a later pair may be for this very folder and add the note.
        if (PathInside(folder.Path, pair.phonePath, '/')) mark.Disabled = true;
    }
    return mark;
}

bool IsDriveRoot(const std::string& path) {
    // The size is tested before the characters are read. Only a forward slash counts, so 'D:' and
    // 'D:/' pass.
    if ((path.size() == 2 || path.size() == 3) && path[1] == ':' &&
        (path.size() == 2 || path[2] == '/')) {
        return true;
    }
    if (path == "/") return true;
    const std::string volumes = "/Volumes/";
    // Exactly one name may follow the prefix: '/Volumes/Disk' passes, '/Volumes/' and
    // '/Volumes/Disk/a' do not.
    return path.starts_with(volumes) && path.size() > volumes.size() &&
           path.find('/', volumes.size()) == std::string::npos;
}

} // namespace Ls
