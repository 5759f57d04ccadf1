#pragma once
// The two listings of a pair run: the device's answer to "tree", read as
// outside input, and the scan of the local folder.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/LsStore.h"
#include "crypto/LsJsonFwd.h"
#include "files/LsLocalFs.h"
#include "link/LsMessages.h"
#include "sync/LsRecords.h"
#include "sync/LsSyncConst.h"
#include "sync/LsSyncTypes.h"

namespace Ls {

// The device folder joined with a relative path ("/" between them).
[[nodiscard]] std::string JoinPhonePath(const std::string& folder, const std::string& rel);

struct TDeviceListing {
    TListing items;
    std::vector<TBadName> badNames;
    std::vector<std::string> badPaths; // the bad names, relative to the device folder
    // Files with a negative size or a time no file can have: left alone
    // (also in badPaths) and reported once each.
    std::vector<std::string> badValues;
};

// Whether a "tree" answer holds a whole listing: "items" an array of objects
// whose "p", when present, is a text. Anything else is not read as a listing,
// since what it leaves out would look deleted on the device.
[[nodiscard]] bool IsWholeTree(const TJson* answer);

// Reads the items of a "tree" answer, in the device's order. Entries whose
// names this computer cannot use are reported, not listed, and so is nothing
// below such a folder. A path that could reach outside the pair's folder
// ("..", a leading "/", ...) is reported the same way and never listed.
[[nodiscard]] TDeviceListing ReadDeviceItems(const std::vector<TTreeItem>& items,
                                             const std::string& phoneFolder);

// A "tree" answer of the exact form this program and its phone write,
// {"id":..,"items":[{"p":..,"d":..,"s":..,"m":..,"i":..},..],"free":..} (an
// item may end with "b"), read straight into the listing without a JSON
// value in between: the same listing and free space as IsWholeTree, ReadTree
// and ReadDeviceItems give for it. False, with out empty, for any other
// text, which the caller then reads through the JSON parser. An answer of
// `splitFrom` items or more is read in two parts at once.
[[nodiscard]] bool ReadTreeFlat(std::string_view text, const std::string& phoneFolder,
                                TDeviceListing& out, std::int64_t& free,
                                std::size_t splitFrom = TreeSplitItems);

// Drops every base and local entry at or below a reported name, so that the
// run neither deletes nor uploads over what the device holds there. The local
// entries go to `dropped` when it is given, so that the listing can be made
// whole again.
void DropBadNames(const std::vector<std::string>& badPaths, TBase& base, TListing& local,
                  TListing* dropped = nullptr);

// Whether a name has the exact form of a download temporary:
// ".lssync-", 16 lower-case hex digits, "-", the size, "-", the time, ".tmp".
[[nodiscard]] bool IsSyncTempName(const std::string& name);

// Lists rel below root recursively into out, never through a symbolic link.
// Download temporaries are left out and deleted once older than 72 hours; a
// file that a browser is still downloading is marked busy. A subfolder that
// cannot be read is listed as a busy folder, so that what it holds is not
// taken for deleted. False when the folder itself cannot be read.
// `expected`: how many rows the last scan of the folder found, 0 when not
// known.
[[nodiscard]] bool ScanLocal(const TFolder& root, const std::string& rel, TListing& out,
                             std::int64_t nowMs, std::size_t expected = 0);
// The same for a folder named by path, each folder below opened by its path
// through fs (or the system's).
[[nodiscard]] bool ScanLocal(TLocalFs& fs, const std::string& root, const std::string& rel,
                             TListing& out, std::int64_t nowMs, std::size_t expected = 0);
[[nodiscard]] bool ScanLocal(const std::string& root, const std::string& rel, TListing& out,
                             std::int64_t nowMs, std::size_t expected = 0);

} // namespace Ls
