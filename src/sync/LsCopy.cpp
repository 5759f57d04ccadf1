// Copying single files and reporting progress. A download lands in a hidden
// temporary whose name names the device file and its version, so an
// interrupted copy resumes only into the same version; only a complete,
// verified file replaces the target, in one rename.

#include <vector>

#include "crypto/LsCrypto.h"
#include "crypto/LsJson.h"
#include "files/LsFileFacts.h"
#include "files/LsPaths.h"
#include "sync/LsPairSync.h"
#include "sync/LsSyncConst.h"
#include "sync/LsSyncFs.h"
#include "sync/LsSyncTexts.h"

namespace Ls {

namespace {

[[nodiscard]] std::string ParentRel(const std::string& rel) {
    const auto slash = rel.rfind('/');
    return slash == std::string::npos ? std::string() : rel.substr(0, slash);
}

[[nodiscard]] std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

std::string DownloadTempPrefix(const std::string& devicePath) {
    const TBytes digest = Sha256(Utf8(devicePath));
    return std::string(SyncTempPrefix) + Hex(digest).substr(0, SyncTempDigestChars) + "-";
}

std::string TPairSync::TempName(const TItem& r) const {
    return DownloadTempPrefix(PhonePath(r.path)) + std::to_string(r.size) + "-" +
           std::to_string(r.mtime) + SyncTempSuffix;
}

void TPairSync::Report() {
    if (!FOnProgress || !FProgress.active) return;
    FLastReport = Ticks();
    FOnProgress(FProgress);
}

void TPairSync::CountBytes(std::int64_t count) {
    FProgress.doneBytes += count;
    if (Ticks() - FLastReport >= SyncProgressIntervalMs) Report();
}

bool TPairSync::Upload(const TItem& l, const std::string& target, std::int64_t& mtime,
                       std::int64_t& id) {
    FProgress.name = LeafName(l.path);
    Report();
    std::string error;
    TJsonPtr answer = FLink.Upload(PhonePath(target), LocalPath(l.path), l.size, l.mtime, error);
    bool ok = false;
    if (!answer) {
        FLinkAlive = false;
    } else if (const std::string word = JsonError(answer.get()); !word.empty()) {
        Event(EventWarning, UploadFailedText(word, l.path, Them()));
    } else {
        mtime = JsonInt(answer.get(), "m", l.mtime);
        id = JsonInt(answer.get(), "i", 0);
        ok = true;
    }
    ++FProgress.done;
    Report();
    return ok;
}

// Interrupted downloads of older versions of the same device file are of no
// use any more: their version part differs.
void TPairSync::RemoveOlderTemps(const std::string& folder, const std::string& keep,
                                 const std::string& first) const {
    std::vector<TDirEntry> entries;
    if (!ListFolder(folder, entries)) return;
    for (const TDirEntry& entry : entries) {
        if (!entry.isDir && !entry.isLink && entry.name != keep && entry.name.starts_with(first) &&
            IsSyncTempName(entry.name)) {
            (void)DeletePlainFile(folder + "/" + entry.name);
        }
    }
}

bool TPairSync::Download(const TItem& r, const std::string& target) {
    FProgress.name = LeafName(r.path);
    Report();
    const std::string targetFile = LocalPath(target);
    const std::string folder = FolderOf(targetFile);
    // A folder here that is a link, or a file, leads nowhere the run may write.
    if (!ForceFoldersBelow(FPair.local, WireToLocal(ParentRel(target)))) {
        Event(EventWarning, LocalMkdirFailedText(ParentRel(target)));
        ++FProgress.done;
        Report();
        return false;
    }
    const std::string name = TempName(r);
    const std::string temp = folder + "/" + name;
    RemoveOlderTemps(folder, name, DownloadTempPrefix(PhonePath(r.path)));
    const std::int64_t existing = FileSizeOf(temp);
    const std::int64_t offset = existing >= 0 && existing <= r.size ? existing : 0;
    FProgress.doneBytes += offset;
    std::string error;
    TJsonPtr answer = FLink.Download(PhonePath(r.path), temp, offset, error);
    bool ok = false;
    if (!answer) {
        FLinkAlive = false;
    } else if (const std::string word = JsonError(answer.get()); !word.empty()) {
        Event(EventWarning, DownloadFailedText(r.path, Them(), word));
    } else if (JsonInt(answer.get(), "size", -1) != r.size ||
               JsonInt(answer.get(), "m", -1) != r.mtime) {
        (void)DeletePlainFile(temp);
        Event(EventWarning, ChangedThereText(r.path, Them()));
    } else {
        ok = PlaceDownload(r, temp, target);
    }
    ++FProgress.done;
    Report();
    return ok;
}

// The last step of a download. The target is looked at once more: a file
// that appeared or changed here while the copy ran is not overwritten; the
// temporary stays and the next run compares both versions again.
bool TPairSync::PlaceDownload(const TItem& r, const std::string& temp, const std::string& target) {
    const std::string targetFile = LocalPath(target);
    (void)FileTimeSet(temp, r.mtime);
    const auto listed = FLocal.find(NormalKey(target));
    std::int64_t size = 0;
    std::int64_t mtime = 0;
    const bool exists = PathExists(targetFile);
    const bool statOk = exists && FileStat(targetFile, size, mtime);
    const bool changedHere =
        exists && (listed == FLocal.end() || listed->second.isDir || IsFolder(targetFile) ||
                   !statOk || size != listed->second.size || mtime != listed->second.mtime);
    if (changedHere) {
        Event(EventWarning, ChangedHereText(target));
        return false;
    }
    if (!MoveIntoPlace(temp, targetFile)) {
        (void)DeletePlainFile(temp);
        Event(EventWarning, TargetLockedText(target));
        return false;
    }
    return true;
}

} // namespace Ls
