#include "sync/LsSyncTexts.h"

#include <cctype>
#include <cstdio>
#include <ctime>

#include "core/LsLocalTime.h"
#include "core/LsText.h"
#include "files/LsPaths.h"
#include "sync/LsSyncConst.h"

namespace Ls {

namespace {

[[nodiscard]] std::tm LocalTm(std::int64_t ms) {
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    TLocalTime local;
    (void)LocalTimeAt(seconds, local); // a moment out of range reads as all zero
    return local.fields;
}

} // namespace

std::string ClockText(std::int64_t ms) {
    const std::tm tm = LocalTm(ms);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d", tm.tm_hour, tm.tm_min);
    return text;
}

std::string ConflictTimeText(std::int64_t ms) {
    const std::tm tm = LocalTm(ms);
    char text[32];
    std::snprintf(text, sizeof text, "%02d.%02d %02d-%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_hour,
                  tm.tm_min);
    return text;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string NetworkDriveText(const std::string& local, const std::string& them) {
    return "Network drive unavailable: " + local + ". Nothing is deleted on " + them +
           "; syncing resumes when the drive is back.";
}

std::string LocalMissingText(const std::string& local, const std::string& them) {
    return "Folder on this computer not found: " + local + ". Nothing is deleted on " + them + ".";
}

std::string DeviceMissingStatus(const std::string& them) {
    return "Folder on " + them + " not found";
}

std::string DeviceMissingText(const std::string& them, const std::string& phonePath) {
    return "Folder on " + them + " not found: " + phonePath +
           ". Nothing is deleted on this computer.";
}

std::string FollowedText(const std::string& them, const std::string& path) {
    return "The folder on " + them + " moved to " + path + ". Following it.";
}

std::string BadNameText(const std::string& leaf) {
    return "\u201C" + leaf + "\u201D can not be used in Windows";
}

std::string BadValueText(const std::string& path, const std::string& them) {
    return Quoted(path) + " on " + them +
           " has an impossible size or time. It is not synced until that is corrected.";
}

std::string TypeClashText(const std::string& path) {
    return Quoted(path) + " is a folder on one side and a file on the other. Skipped.";
}

std::string CaseTwinText(const std::string& path, const std::string& other) {
    return Quoted(path) + " differs from " + Quoted(other) +
           " only in letter case. Neither is synced until one of them is renamed.";
}

std::string DeleteHoldText(std::int64_t deletions) {
    return std::to_string(deletions) +
           " files were deleted on one side. Nothing is deleted until you confirm "
           "(right-click the pair > Allow deletions).";
}

std::string DeviceSpaceText(const std::string& them, std::int64_t needed, std::int64_t free) {
    const std::int64_t available = free - SyncSpaceReserve > 0 ? free - SyncSpaceReserve : 0;
    return "Not enough space on " + them + ": " + SizeText(needed) + " needed, " +
           SizeText(available) + " available. Nothing is copied to " + them +
           " until there is space.";
}

std::string LocalSpaceText(std::int64_t needed, std::int64_t free) {
    const std::int64_t available = free - SyncSpaceReserve > 0 ? free - SyncSpaceReserve : 0;
    return "Not enough space on this computer: " + SizeText(needed) + " needed, " +
           SizeText(available) + " available.";
}

std::string RenamedHereText(const std::string& them, const std::string& from,
                            const std::string& to) {
    return "Renamed here like on " + them + ": " + Quoted(from) + " is now " + Quoted(to);
}

std::string RenamedThereText(const std::string& them, const std::string& from,
                             const std::string& to) {
    return "Renamed on " + them + " like here: " + Quoted(from) + " is now " + Quoted(to);
}

std::string DeviceMkdirFailedText(const std::string& path, const std::string& them,
                                  const std::string& error) {
    return "Could not create folder " + Quoted(path) + " on " + them + ": " + error;
}

std::string LocalMkdirFailedText(const std::string& path) {
    return "Could not create folder " + Quoted(path) + " on this computer.";
}

std::string CopiedToText(const std::string& them, const std::string& path) {
    return "Copied to " + them + ": " + path;
}

std::string CopiedFromText(const std::string& them, const std::string& path) {
    return "Copied from " + them + ": " + path;
}

std::string KeepBothFailedText(const std::string& path, const std::string& error) {
    return "Could not keep both versions of " + Quoted(path) + ": " + error;
}

std::string ConflictText(const std::string& path, const std::string& them,
                         const std::string& conflictLeaf) {
    return Quoted(path) + " was changed on both sides. Both versions are kept: the version from " +
           them + " is now " + Quoted(conflictLeaf) + ".";
}

std::string DeviceDeleteFailedText(const std::string& path, const std::string& them,
                                   const std::string& error) {
    return "Could not delete " + Quoted(path) + " on " + them + ": " + error;
}

std::string DeviceTrashPlace(bool isComputer, const std::string& model, const std::string& title,
                             const std::string& bin) {
    if (!isComputer) return "Recently Deleted on the iPhone";
    if (bin == "network") return ".Larkspan Trash on the network drive of " + title;
    const std::string lower = LowerAscii(model);
    if (lower == "mac" || lower == "linux") return "the Trash on " + title;
    return "the Recycle Bin on " + title;
}

std::string LocalTrashPlace(bool network) {
    return network ? ".Larkspan Trash on the network drive" : "the Trash";
}

std::string MovedToText(const std::string& place, const std::string& path) {
    return "Moved to " + place + ": " + path;
}

std::string LocalDeleteFailedText(const std::string& path, const std::string& place) {
    return "Could not move " + Quoted(path) + " to " + place +
           ". It may be open in another program.";
}

std::string BaseNotSavedText(const std::string& error) {
    return "Could not save what was synced for this pair: " + error +
           ". The next sync compares both sides again.";
}

std::string HeldStatus(std::int64_t pending) {
    return std::to_string(pending) + " deletions wait for confirmation";
}

std::string SyncedStatus(bool warnings, std::int64_t nowMs) {
    return (warnings ? "Synced with warnings at " : "Synced at ") + ClockText(nowMs);
}

std::string UploadFailedText(const std::string& error, const std::string& path,
                             const std::string& them) {
    if (error == "localRead") {
        return Quoted(path) + " is open in another program. It will be copied later.";
    }
    if (error == "noSpace") return "Not enough space on " + them + " for " + Quoted(path) + ".";
    return "Could not copy " + Quoted(path) + " to " + them + ": " + error + ".";
}

std::string DownloadFailedText(const std::string& path, const std::string& them,
                               const std::string& error) {
    return "Could not copy " + Quoted(path) + " from " + them + ": " + error + ".";
}

std::string ChangedThereText(const std::string& path, const std::string& them) {
    return Quoted(path) + " changed on " + them + " while copying. It will be copied again.";
}

std::string TargetLockedText(const std::string& target) {
    return Quoted(target) + " is open in another program. It will be updated later.";
}

std::string ChangedHereText(const std::string& target) {
    return Quoted(target) +
           " changed on this computer while copying. It was not replaced; the next sync "
           "compares both versions again.";
}

} // namespace Ls
