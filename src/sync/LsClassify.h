#pragma once
// The decisions of a pair run as pure functions over the three maps: which
// operation every key gets, what is held back, and how a conflict copy is
// named. No disk, no link, no clock: the callers pass in what they read.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/LsStore.h"
#include "sync/LsSyncTypes.h"

namespace Ls {

struct TClassified {
    TPlan plan;
    // Local paths of keys that are a folder on one side and a file on the other.
    std::vector<std::string> typeClashes;
};

// One walk over the ordered union of the device listing, the local listing and
// the base: exactly one planned operation (or none) per key, in key order.
// Keys in skip, and everything below them, are passed over. unlisted holds
// keys the device has but the run does not sync (names reported as unusable
// here): a device folder holding one counts as changed, so it is never
// deleted with them.
[[nodiscard]] TClassified ClassifyKeys(const TListing& device, const TListing& local,
                                       const TBase& base, const TKeySet& skip = {},
                                       const TKeySet& unlisted = {});
// The same by a set of the union of keys and a lookup in each map per key:
// slower, kept as the plain form the walk is tested against.
[[nodiscard]] TClassified ClassifyKeysByLookup(const TListing& device, const TListing& local,
                                               const TBase& base, const TKeySet& skip = {},
                                               const TKeySet& unlisted = {});

// Keys of the two listings that differ only in letter case, in groups (each
// in key order). A folder here may hold both (this file system tells case
// apart), but the device or a Windows peer cannot: copying either would
// overwrite or delete the other there, so none of a group is synced.
[[nodiscard]] std::vector<std::vector<std::string>> CaseTwins(const TListing& device,
                                                              const TListing& local);
// The same through a map of lower-case forms; the plain form CaseTwins is
// tested against.
[[nodiscard]] std::vector<std::vector<std::string>> CaseTwinsByLookup(const TListing& device,
                                                                      const TListing& local);

// Whether two files of the same key that are not known to be the same
// version (both changed since the base, or the base does not know the key)
// are taken as in sync without being read. inBase: the base records the key
// as a file on both sides.
[[nodiscard]] bool SameFileByTimes(const TItem& device, const TItem& local, bool inBase);

// A folder counts as changed on one side when something below it on that side
// is not in the base as it was: a new entry, another kind, another size or
// time. Entries gone from below it do not count.
[[nodiscard]] bool FolderChanged(const TListing& side, const TBase& base, const std::string& key,
                                 bool deviceSide);

// 1 for the entry itself plus every base entry below it.
[[nodiscard]] std::int32_t DeletionCount(const TBase& base, const std::string& key);

// What the safety checks hold back for one run.
struct THolds {
    bool deletes = false;
    bool uploads = false;
    bool downloads = false;
    std::int64_t deletions = 0;
    std::int64_t uploadBytes = 0;
    std::int64_t downloadBytes = 0;
};

struct THoldInput {
    std::size_t baseCount = 0;
    std::int32_t allowDeletes = 0;
    std::int64_t deviceFree = -1; // -1: unknown, never holds
    std::int64_t localFree = -1;  // -1: unknown, never holds
};

// total += bytes for positive bytes, stopping at the largest count.
void AddBytes(std::int64_t& total, std::int64_t bytes);
[[nodiscard]] THolds ComputeHolds(const TPlan& plan, const TListing& device, const TListing& local,
                                  const THoldInput& input);

// The copies the "plan" announcement names, after the holds.
struct TPlanTotals {
    std::int32_t files = 0;
    std::int64_t bytes = 0;
};
[[nodiscard]] TPlanTotals PlanTotals(const TPlan& plan, const TListing& device,
                                     const TListing& local, const THolds& holds);

// The leaf's stem and extension: the extension starts at the last "." unless
// that "." is the leaf's first character.
struct TStemExt {
    std::string stem;
    std::string ext;
};
[[nodiscard]] TStemExt SplitStem(const std::string& leaf);

// " (conflict <tag> <dd.mm hh-nn>)" with the tag made usable as a file name.
[[nodiscard]] std::string ConflictSuffix(const std::string& title, const std::string& timeText);

// The first free conflict name for a device path (parent kept), n = 1 to 99;
// the 99th when all are taken. `taken` answers for a key.
[[nodiscard]] std::string ConflictPath(const std::string& path, const std::string& suffix,
                                       const std::function<bool(const std::string&)>& taken);

// The suggestion for the second of two names that differ only in letter case:
// " 2" before the extension.
[[nodiscard]] std::string CaseClashLeaf(const std::string& leaf);

} // namespace Ls
