// Copying single files and reporting progress. A download lands in a hidden
// temporary whose name names the device file and its version, so an
// interrupted copy resumes only into the same version; only a complete,
// verified file replaces the target, in one rename.

#include <vector>

#include "crypto/LsCrypto.h"
#include "crypto/LsJson.h"
#include "files/LsLocalFs.h"
#include "files/LsPaths.h"
#include "sync/LsPairSync.h"
#include "sync/LsSyncConst.h"
#include "sync/LsSyncTexts.h"

namespace Ls {

namespace {

// The size of a file, -1 when there is none.
[[nodiscard]] std::int64_t FileSizeIn(const TFolder& folder, const std::string& name) {
    TFileFacts facts;
    return folder.Facts(name, facts) && facts.IsFile() ? facts.size : -1;
}

// The words of the warning for a download that failed here.
[[nodiscard]] const char* LocalFailureWord(TTransferOutcome outcome) {
    return outcome == TTransferOutcome::SizeMismatch ? "size" : "localWrite";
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
    FLastReport = FTicks();
    FOnProgress(FProgress);
}

void TPairSync::CountBytes(std::int64_t count) {
    FProgress.doneBytes += count;
    if (FTicks() - FLastReport >= SyncProgressIntervalMs) Report();
}

bool TPairSync::Upload(const TItem& l, const std::string& target, std::int64_t& mtime,
                       std::int64_t& id) {
    FProgress.name = LeafName(l.path);
    Report();
    std::string error;
    TOpenOptions options;
    options.sequential = true;
    TLocalFile file = FRoot.OpenFile(WireToLocal(l.path), options);
    TJsonPtr answer = FLink.Upload(PhonePath(target), file, l.size, l.mtime, error);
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
void TPairSync::RemoveOlderTemps(const TFolder& folder, const std::string& keep,
                                 const std::string& first) const {
    std::vector<TDirEntry> entries;
    if (!folder.List(entries)) return;
    for (const TDirEntry& entry : entries) {
        if (!entry.facts.IsFolder() && !entry.facts.IsLink() && entry.name != keep &&
            entry.name.starts_with(first) && IsSyncTempName(entry.name)) {
            (void)folder.Remove(entry.name);
        }
    }
}

bool TPairSync::Download(const TItem& r, const std::string& target) {
    FProgress.name = LeafName(r.path);
    Report();
    const bool ok = FetchInto(r, target);
    ++FProgress.done;
    Report();
    return ok;
}

bool TPairSync::FetchInto(const TItem& r, const std::string& target) {
    // A folder here that is a link, or a file, leads nowhere the run may write.
    const std::string parent = WireToLocal(ParentRel(target));
    if (!MakeFolders(FRoot, parent)) {
        Event(EventWarning, LocalMkdirFailedText(ParentRel(target)));
        return false;
    }
    const TFolder folder = FRoot.Open(parent);
    const std::string name = TempName(r);
    RemoveOlderTemps(folder, name, DownloadTempPrefix(PhonePath(r.path)));
    const std::int64_t existing = FileSizeIn(folder, name);
    const std::int64_t offset = existing >= 0 && existing <= r.size ? existing : 0;
    FProgress.doneBytes += offset;
    const TTransferResult fetched = FLink.Download(PhonePath(r.path), folder, name, offset);
    switch (fetched.outcome) {
    case TTransferOutcome::Done: break;
    case TTransferOutcome::LinkFailed: FLinkAlive = false; return false;
    case TTransferOutcome::PeerError:
        Event(EventWarning, DownloadFailedText(r.path, Them(), fetched.error));
        return false;
    default:
        Event(EventWarning, DownloadFailedText(r.path, Them(), LocalFailureWord(fetched.outcome)));
        return false;
    }
    if (JsonInt(fetched.answer.get(), "size", -1) != r.size ||
        JsonInt(fetched.answer.get(), "m", -1) != r.mtime) {
        (void)folder.Remove(name);
        Event(EventWarning, ChangedThereText(r.path, Them()));
        return false;
    }
    return PlaceDownload(r, folder, name, target);
}

// The last step of a download. The target is looked at once more: a file
// that appeared or changed here while the copy ran is not overwritten; the
// temporary stays and the next run compares both versions again.
bool TPairSync::PlaceDownload(const TItem& r, const TFolder& folder, const std::string& temp,
                              const std::string& target) {
    const std::string leaf = LeafRel(WireToLocal(target));
    (void)folder.SetTime(temp, r.mtime);
    const auto listed = FLocal.find(NormalKey(target));
    TFileFacts facts;
    const bool exists = folder.Facts(leaf, facts);
    const bool changedHere =
        exists && (listed == FLocal.end() || listed->second.isDir || !facts.IsFile() ||
                   facts.size != listed->second.size || facts.mtime != listed->second.mtime);
    if (changedHere) {
        Event(EventWarning, ChangedHereText(target));
        return false;
    }
    if (!MoveIntoPlace(folder, temp, leaf)) {
        (void)folder.Remove(temp);
        Event(EventWarning, TargetLockedText(target));
        return false;
    }
    return true;
}

// Puts a finished file in place: its data is flushed to disk first, the
// rename replaces the target in one step, and the folder is flushed after,
// so a crash leaves either the old file or the whole new one.
bool TPairSync::MoveIntoPlace(const TFolder& folder, const std::string& temp,
                              const std::string& name) const {
    TLocalFile file = folder.OpenFile(temp, {});
    if (!file.Flush()) return false;
    file.Close();
    if (!folder.Rename(temp, folder, name, true).Ok()) return false;
    // The rename itself is durable only once the folder that holds it is.
    (void)folder.Flush();
    return true;
}

} // namespace Ls
