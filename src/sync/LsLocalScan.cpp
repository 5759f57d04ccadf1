// The scan of a pair's local folder: each folder's entries read with their
// facts in one listing call, put in the order of the whole listing as they
// are found, and the folders below read the same way, so that the listing
// needs no sorting and no entry's path is looked up again.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "files/LsFilesConst.h"
#include "files/LsLocalFs.h"
#include "files/LsPaths.h"
#include "sync/LsClassify.h"
#include "sync/LsListings.h"
#include "sync/LsSyncConst.h"

namespace Ls {

namespace {

// Rows of a listing as they are found, before they are put in key order: a
// deque grows without moving them, so a growing listing is never copied.
using TStage = std::deque<TListing::value_type>;

// Eight bytes of a key from `from` on as one number, for putting keys that
// agree before `from` in order: where two numbers differ, the keys sort as
// the numbers do. ASCII bytes stand as they are and zeros follow the end;
// from the first byte outside ASCII on every byte is all ones, since every
// other unit sorts after every ASCII one. Equal numbers say nothing.
std::uint64_t OrderPrefix(std::string_view key, std::size_t from) {
    std::uint64_t prefix = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        std::uint64_t byte = 0;
        if (from + i < key.size()) {
            byte = static_cast<unsigned char>(key[from + i]);
            if (byte >= 0x80) return prefix | (~std::uint64_t(0) >> (8 * i));
        }
        prefix |= byte << (56 - 8 * i);
    }
    return prefix;
}

// One folder's entries as rows, in the order read, and what else the scan
// learns from them.
struct TFolderRows {
    std::vector<std::string> targets; // names that downloads in progress will get
    std::vector<TListing::value_type> rows;
    std::vector<std::string> belowKeys; // a subfolder's key and a slash
};

void ReadRows(const TFolder& folder, const std::string& rel, std::vector<TDirEntry>& entries,
              std::int64_t nowMs, TFolderRows& out) {
    out.rows.reserve(entries.size());
    for (TDirEntry& entry : entries) {
        const TFileFacts& facts = entry.facts;
        if (!facts.IsFolder()) {
            if (std::string target = DownloadTarget(entry.name); !target.empty()) {
                out.targets.push_back(std::move(target));
            }
        }
        if (entry.name.starts_with(SyncTempPrefix)) {
            // Only the engine's own abandoned temporaries; a look-alike is not ours.
            if (!facts.IsFolder() && !facts.IsLink() && IsSyncTempName(entry.name) &&
                nowMs - facts.mtime > SyncTempMaxAgeMs) {
                (void)folder.Remove(entry.name);
            }
            continue;
        }
        if (IsIgnored(entry.name, 0) || (!facts.IsFolder() && !facts.IsFile())) continue;
        TItem item;
        item.path = rel.empty() ? std::move(entry.name) : rel + "/" + entry.name;
        item.isDir = facts.IsFolder();
        item.size = item.isDir ? 0 : facts.size;
        item.mtime = item.isDir ? 0 : facts.mtime;
        std::string key = NormalKey(item.path);
        if (item.isDir) out.belowKeys.push_back(key + '/');
        out.rows.emplace_back(std::move(key), std::move(item));
    }
}

// Where a row, or what lies below a folder's row, goes in the listing.
struct TPlace {
    std::uint64_t prefix; // of the name's part of the key; see OrderPrefix
    std::uint32_t row;
    bool below;
    std::string_view key;
};

// The rows go out in the order of the whole listing, so that it needs no
// sorting afterwards: a subfolder's own row where its key sorts, what lies
// below it where its key and a slash sort ("a", "a.txt", "a/b", "a0").
// Of equal keys the order read stays (the last sort key), so the later one
// is still listed.
std::vector<TPlace> OrderPlaces(const TFolderRows& folder) {
    const auto& rows = folder.rows;
    std::vector<TPlace> places;
    places.reserve(rows.size() + folder.belowKeys.size());
    // The keys here share their folder's part, up to the last slash; the
    // names' parts are then ordered by their first bytes, and only where
    // those agree by the whole key.
    const std::size_t from = rows.empty() ? 0 : rows.front().first.rfind('/') + 1;
    bool shared = true;
    for (std::size_t row = 0, below = 0; row < rows.size(); ++row) {
        const std::string_view key = rows[row].first;
        shared = shared && key.compare(0, from, rows.front().first, 0, from) == 0;
        places.push_back({OrderPrefix(key, from), std::uint32_t(row), false, key});
        if (rows[row].second.isDir) {
            const std::string_view inside = folder.belowKeys[below++];
            places.push_back({OrderPrefix(inside, from), std::uint32_t(row), true, inside});
        }
    }
    std::sort(places.begin(), places.end(), [shared](const TPlace& a, const TPlace& b) {
        if (shared && a.prefix != b.prefix) return a.prefix < b.prefix;
        if (const int order = KeyCompare(a.key, b.key); order != 0) return order < 0;
        return a.row != b.row ? a.row < b.row : b.below;
    });
    return places;
}

// Of two names here with one key, the later is listed; so it is the one a
// download into it marks busy. No key below a folder here can equal the key
// of a name here.
template <typename TRowsOut>
void MarkDownloads(const std::vector<std::string>& targets, const std::string& rel,
                   std::size_t first, TRowsOut& out) {
    for (const std::string& target : targets) {
        const std::string key = NormalKey(rel.empty() ? target : rel + "/" + target);
        for (std::size_t at = out.size(); at-- > first;) {
            if (out[at].first != key) continue;
            if (!out[at].second.isDir) out[at].second.busy = true;
            break;
        }
    }
}

// The walk's top folder and its clock, the same for every folder below.
// Without a top folder, every folder is opened by its path below rootPath.
struct TScanWalk {
    const TFolder* root = nullptr;
    TLocalFs* fs = nullptr;
    std::string rootPath;
    std::int64_t nowMs = 0;
    // Room for a folder's entries kept from folder to folder (each is read
    // into rows before the folders below it are): a fresh block per folder
    // would go back to the system each time and be touched anew.
    mutable std::vector<TDirEntry> entries;

    [[nodiscard]] TFolder Open(const TFolder& parent, const std::string& rel) const {
        if (!root) return fs->OpenRoot(rel.empty() ? rootPath : rootPath + "/" + rel);
        return parent.IsOpen() ? parent.Open(LeafRel(rel)) : root->Open(rel);
    }
};

template <typename TRowsOut>
bool ScanInto(const TScanWalk& walk, TFolder folder, const std::string& rel, TRowsOut& out,
              int depth) {
    walk.entries.clear();
    if (!folder.List(walk.entries)) return false;
    TFolderRows here;
    ReadRows(folder, rel, walk.entries, walk.nowMs, here);
    const std::vector<TPlace> places = OrderPlaces(here);
    if (depth >= FolderWalkHeldDepth) folder = TFolder();
    const std::size_t first = out.size(); // this folder's entries and all below them
    std::vector<std::size_t> placedAt(here.rows.size());
    for (const TPlace& place : places) {
        if (!place.below) {
            placedAt[place.row] = out.size();
            out.push_back(std::move(here.rows[place.row]));
            continue;
        }
        const std::size_t at = placedAt[place.row];
        const std::string path = out[at].second.path;
        if (!ScanInto(walk, walk.Open(folder, path), path, out, depth + 1)) {
            out[at].second.busy = true;
        }
    }
    MarkDownloads(here.targets, rel, first, out);
    return true;
}

} // namespace

namespace {

bool ScanWalk(const TScanWalk& walk, const std::string& rel, TListing& out, std::size_t expected) {
    TFolder top = walk.Open(TFolder(), rel);
    if (!top.IsOpen()) return false;
    if (expected == 0 || !out.empty()) {
        // Of unknown size: staged where rows never move, then made a table.
        TStage stage;
        if (!ScanInto(walk, std::move(top), rel, stage, 0)) return false;
        out.InsertMany(stage);
        return true;
    }
    // The rows come out in key order (see ScanInto) into room for what the
    // last scan found and a little more, and that array becomes the table.
    TListing::TRows rows;
    rows.reserve(expected + expected / 32 + 64);
    if (!ScanInto(walk, std::move(top), rel, rows, 0)) return false;
    out = TListing::Adopt(rows);
    return true;
}

} // namespace

bool ScanLocal(const TFolder& root, const std::string& rel, TListing& out, std::int64_t nowMs,
               std::size_t expected) {
    TScanWalk walk;
    walk.root = &root;
    walk.nowMs = nowMs;
    return root.IsOpen() && ScanWalk(walk, rel, out, expected);
}

bool ScanLocal(TLocalFs& fs, const std::string& root, const std::string& rel, TListing& out,
               std::int64_t nowMs, std::size_t expected) {
    TScanWalk walk;
    walk.fs = &fs;
    walk.rootPath = root;
    walk.nowMs = nowMs;
    return ScanWalk(walk, rel, out, expected);
}

bool ScanLocal(const std::string& root, const std::string& rel, TListing& out, std::int64_t nowMs,
               std::size_t expected) {
    return ScanLocal(SystemFs(), root, rel, out, nowMs, expected);
}

} // namespace Ls
