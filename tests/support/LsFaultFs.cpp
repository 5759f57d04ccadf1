/*
 * Stands in front of another file system and decides, before a call is passed on, whether it
 * should fail instead. Tests set up rules, write limits and a free space figure; these live in
 * members guarded by one lock, which is released before the inner file system is called. Most
 * calls ask Rule about their operation and path, and a refused call returns its failure without
 * reaching the inner one. Writes also go through WritableBytes, which can shorten them. Handles
 * that the inner file system opens pass through Wrap on their way out.
 */
#include "support/LsFaultFs.h"

#include <algorithm>

namespace Ls::Test {

// Walks both strings once and, on a mismatch, goes back to the latest '*' and lets it take one
// more character. With "*ab" on "aab", the star first takes nothing, 'b' fails against the second
// 'a', the star then takes one 'a' and "ab" matches the rest.
bool GlobMatch(const std::string& pattern, const std::string& text) {
    std::size_t p = 0, t = 0;
    std::size_t star = std::string::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            // The star starts out matching an empty run. It is tested before the literal
            // comparison, so a '*' in the pattern is a wildcard even where the text holds a '*'.
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string::npos) {
            // Only the latest star is retried: whatever an earlier one could gain by growing, the
            // later one can take in as well.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The whole text must match: "sub" does not match "/a/sub", while "*sub" does.
    return p == pattern.size();
}

// Rules add up and the first match in the order added wins, so a second rule for the same
// operation and pattern does not change the error until Clear.
void TFaultFs::Fail(TFsOp op, const std::string& pattern, TFsError error) {
    std::lock_guard lock(FLock);
    FRules.push_back({op, pattern, error});
}

void TFaultFs::ShortWrites(const std::string& pattern, std::int64_t bytes) {
    std::lock_guard lock(FLock);
    FShort.push_back({pattern, bytes});
}

// Replaces what is left of an earlier budget. WriteAt counts it down; overwriting bytes spends it
// too, and removing or truncating files gives nothing back.
void TFaultFs::DiskFullAfter(std::int64_t bytes) {
    std::lock_guard lock(FLock);
    FDiskLeft = bytes;
}

void TFaultFs::SetFreeSpace(std::optional<std::int64_t> bytes) {
    std::lock_guard lock(FLock);
    FFree = bytes;
}

// The fault count stays, so a test that counts after a Clear has to compare with an earlier Faults
// value.
void TFaultFs::Clear() {
    std::lock_guard lock(FLock);
    FRules.clear();
    FShort.clear();
    FDiskLeft.reset();
    FFree.reset();
}

int TFaultFs::Faults() const {
    std::lock_guard lock(FLock);
    return FFaults;
}

// Takes the lock itself, and the mutex is not recursive, so a caller must not hold it.
TFsError TFaultFs::Rule(TFsOp op, const std::string& path) {
    std::lock_guard lock(FLock);
    for (const TRule& rule : FRules) {
        if (rule.op == op && GlobMatch(rule.pattern, path)) {
            ++FFaults;
            return rule.error;
        }
    }
    return TFsError::None;
}

// The tightest limit wins. With a limit of 10 bytes, a write of 8 at offset 6 may write 4, and one
// at offset 12 gets 0 rather than a negative number. A shortened write counts as one fault,
// however many limits apply.
std::int64_t TFaultFs::WritableBytes(const std::string& path, std::size_t count, std::int64_t at) {
    std::lock_guard lock(FLock);
    std::int64_t allowed = std::int64_t(count);
    for (const TShort& rule : FShort) {
        if (GlobMatch(rule.pattern, path)) {
            allowed = std::min(allowed, std::max<std::int64_t>(rule.bytes - at, 0));
        }
    }
    if (FDiskLeft) allowed = std::min(allowed, *FDiskLeft);
    if (allowed < std::int64_t(count)) ++FFaults;
    return allowed;
}

TFolder TFaultFs::Wrap(TFolder folder) {
    Adopt(folder);
    return folder;
}

TLocalFile TFaultFs::Wrap(TLocalFile file) {
    Adopt(file);
    return file;
}

namespace {

// An empty handle is the failure itself; the reason is extra, for callers that passed somewhere to
// put it.
template <typename T>
T Refused(TFsResult* why, TFsError error) {
    if (why) *why = {error, 0};
    return T();
}

} // namespace

// ---- By path ----

bool TFaultFs::PathFacts(const std::string& path, TFileFacts& out, bool follow) {
    // The result is a bool, so the error named in the rule is lost here; only its not being None
    // matters.
    if (Rule(TFsOp::Facts, path) != TFsError::None) return false;
    return FInner.PathFacts(path, out, follow);
}

TFolder TFaultFs::OpenRoot(const std::string& path, TFsResult* why) {
    if (TFsError error = Rule(TFsOp::OpenFolder, path); error != TFsError::None) {
        return Refused<TFolder>(why, error);
    }
    return Wrap(FInner.OpenRoot(path, why));
}

TLocalFile TFaultFs::OpenPathFile(const std::string& path, const TOpenOptions& options,
                                  TFsResult* why) {
    if (TFsError error = Rule(TFsOp::OpenFile, path); error != TFsError::None) {
        return Refused<TLocalFile>(why, error);
    }
    return Wrap(FInner.OpenPathFile(path, options, why));
}

// No operation in TFsOp stands for this call, so no rule can fail it.
std::string TFaultFs::RealPath(const std::string& path, TFsResult* why) {
    return FInner.RealPath(path, why);
}

bool TFaultFs::IsNetworkPath(const std::string& path) { return FInner.IsNetworkPath(path); }

std::int64_t TFaultFs::FreeBytes(const std::string& path) {
    {
        std::lock_guard lock(FLock);
        // A set figure of 0 counts as set and is returned. The budget of DiskFullAfter does not
        // show in this number.
        if (FFree) return *FFree;
    }
    return FInner.FreeBytes(path);
}

// ---- Below a folder ----

TFolder TFaultFs::OpenFolder(const TFolder& base, const std::string& rel, TFsResult* why) {
    // Patterns are held against the joined path, not against rel alone, so one written for a
    // relative name needs a leading '*'.
    if (TFsError error = Rule(TFsOp::OpenFolder, base.Join(rel)); error != TFsError::None) {
        return Refused<TFolder>(why, error);
    }
    return Wrap(FInner.OpenFolder(base, rel, why));
}

bool TFaultFs::Facts(const TFolder& base, const std::string& rel, TFileFacts& out) {
    if (Rule(TFsOp::Facts, base.Join(rel)) != TFsError::None) return false;
    return FInner.Facts(base, rel, out);
}

bool TFaultFs::List(const TFolder& folder, std::vector<TDirEntry>& out) {
    if (Rule(TFsOp::List, folder.Path()) != TFsError::None) return false;
    return FInner.List(folder, out);
}

TLocalFile TFaultFs::OpenFile(const TFolder& base, const std::string& rel,
                              const TOpenOptions& options, TFsResult* why) {
    if (TFsError error = Rule(TFsOp::OpenFile, base.Join(rel)); error != TFsError::None) {
        return Refused<TLocalFile>(why, error);
    }
    return Wrap(FInner.OpenFile(base, rel, options, why));
}

TFsResult TFaultFs::MakeFolder(const TFolder& base, const std::string& rel) {
    if (TFsError error = Rule(TFsOp::MakeFolder, base.Join(rel)); error != TFsError::None) {
        return {error, 0};
    }
    return FInner.MakeFolder(base, rel);
}

TFsResult TFaultFs::Remove(const TFolder& base, const std::string& rel) {
    if (TFsError error = Rule(TFsOp::Remove, base.Join(rel)); error != TFsError::None) {
        return {error, 0};
    }
    return FInner.Remove(base, rel);
}

TFsResult TFaultFs::RemoveTree(const TFolder& base, const std::string& rel) {
    // Shares the Remove operation and asks about the top name only, not about each entry below it.
    if (TFsError error = Rule(TFsOp::Remove, base.Join(rel)); error != TFsError::None) {
        return {error, 0};
    }
    return FInner.RemoveTree(base, rel);
}

TFsResult TFaultFs::Rename(const TFolder& from, const std::string& fromRel, const TFolder& to,
                           const std::string& toRel, bool replace) {
    TFsError error = Rule(TFsOp::Rename, from.Join(fromRel));
    // The target is asked about only if the source passed, so a rename matching on both sides
    // counts one fault and gets the source's error.
    if (error == TFsError::None) error = Rule(TFsOp::Rename, to.Join(toRel));
    if (error != TFsError::None) return {error, 0};
    return FInner.Rename(from, fromRel, to, toRel, replace);
}

TFsResult TFaultFs::SetTime(const TFolder& base, const std::string& rel, std::int64_t mtimeMs) {
    if (TFsError error = Rule(TFsOp::SetTime, base.Join(rel)); error != TFsError::None) {
        return {error, 0};
    }
    return FInner.SetTime(base, rel, mtimeMs);
}

TFsResult TFaultFs::FlushFolder(const TFolder& folder) {
    if (TFsError error = Rule(TFsOp::FlushFolder, folder.Path()); error != TFsError::None) {
        return {error, 0};
    }
    return FInner.FlushFolder(folder);
}

std::int64_t TFaultFs::FolderFreeBytes(const TFolder& folder) {
    {
        std::lock_guard lock(FLock);
        if (FFree) return *FFree;
    }
    return FInner.FolderFreeBytes(folder);
}

bool TFaultFs::MoveToTrash(const TFolder& base, const std::string& rel) {
    if (Rule(TFsOp::Trash, base.Join(rel)) != TFsError::None) return false;
    return FInner.MoveToTrash(base, rel);
}

// ---- An open file ----

std::int64_t TFaultFs::Read(TLocalFile& file, void* data, std::size_t count) {
    if (Rule(TFsOp::Read, file.Path()) != TFsError::None) return -1;
    return FInner.Read(file, data, count);
}

std::int64_t TFaultFs::WriteAt(TLocalFile& file, const void* data, std::size_t count,
                               std::int64_t at) {
    if (Rule(TFsOp::Write, file.Path()) != TFsError::None) return -1;
    const std::int64_t allowed = WritableBytes(file.Path(), count, at);
    // An empty write is let through even when nothing more fits. With a budget of 10, writes of 8
    // bytes give 8, then 2, then -1.
    if (allowed <= 0 && count > 0) return -1;
    const std::int64_t written = FInner.WriteAt(file, data, std::size_t(allowed), at);
    std::lock_guard lock(FLock);
    // Charges what was really written, so a failed write costs nothing. The budget is looked up
    // again because Clear may have dropped it while the lock was free.
    if (FDiskLeft && written > 0) *FDiskLeft -= written;
    return written;
}

bool TFaultFs::Seek(TLocalFile& file, std::int64_t position) { return FInner.Seek(file, position); }

bool TFaultFs::Truncate(TLocalFile& file, std::int64_t size) {
    if (Rule(TFsOp::Truncate, file.Path()) != TFsError::None) return false;
    return FInner.Truncate(file, size);
}

bool TFaultFs::SetFileTime(TLocalFile& file, std::int64_t mtimeMs) {
    if (Rule(TFsOp::SetTime, file.Path()) != TFsError::None) return false;
    return FInner.SetFileTime(file, mtimeMs);
}

bool TFaultFs::SetMode(TLocalFile& file, std::uint32_t mode) {
    if (Rule(TFsOp::SetMode, file.Path()) != TFsError::None) return false;
    return FInner.SetMode(file, mode);
}

bool TFaultFs::Flush(TLocalFile& file) {
    if (Rule(TFsOp::Flush, file.Path()) != TFsError::None) return false;
    return FInner.Flush(file);
}

bool TFaultFs::FileFacts(const TLocalFile& file, TFileFacts& out) {
    if (Rule(TFsOp::Facts, file.Path()) != TFsError::None) return false;
    return FInner.FileFacts(file, out);
}

void TFaultFs::WriteBack(TLocalFile& file, std::int64_t from, std::int64_t count, TWriteBack how) {
    // Returns nothing, so there is no failure to report and no rule is asked.
    FInner.WriteBack(file, from, count, how);
}

void TFaultFs::CloseFolder(std::intptr_t native) { FInner.CloseFolder(native); }

void TFaultFs::CloseFile(std::intptr_t native) { FInner.CloseFile(native); }

} // namespace Ls::Test
