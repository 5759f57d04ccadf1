#include "sync/LsMoves.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <unordered_map>
#include <vector>

#include "crypto/LsJson.h"
#include "files/LsLocalFs.h"
#include "files/LsPaths.h"
#include "link/LsMessages.h"
#include "sync/LsPairSync.h"
#include "sync/LsSyncTexts.h"

namespace Ls {

namespace {

// The entry at key and every entry below it, taken out of the map.
template <typename TMap>
[[nodiscard]] std::vector<typename TMap::value_type> TakeSubtree(TMap& map,
                                                                 const std::string& key) {
    std::vector<typename TMap::value_type> taken;
    if (const auto it = map.find(key); it != map.end()) {
        taken.push_back(*it);
        map.erase(it);
    }
    const std::string prefix = key + "/";
    auto it = map.lower_bound(prefix);
    while (it != map.end() && it->first.starts_with(prefix)) {
        taken.push_back(*it);
        it = map.erase(it);
    }
    return taken;
}

// The same for a listing, whose rows below the key lie together: taken out
// as one range, since each single erase moves the rest of the listing.
[[nodiscard]] TListing::TRows TakeSubtree(TListing& listing, const std::string& key) {
    TListing::TRows taken;
    if (const auto it = listing.find(key); it != listing.end()) {
        taken.push_back(std::move(*it));
        listing.erase(it);
    }
    const auto [first, last] = listing.Below(key);
    std::move(first, last, std::back_inserter(taken));
    listing.erase(first, last);
    return taken;
}

[[nodiscard]] std::string Rebased(const std::string& path, const std::string& oldRoot,
                                  const std::string& newRoot) {
    return path.starts_with(oldRoot) ? newRoot + path.substr(oldRoot.size()) : path;
}

[[nodiscard]] std::string ParentPath(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

using TIdMap = std::unordered_map<std::int64_t, std::string>;

// Two maps of the one key order walked side by side: onlyA is called for
// each key that only a holds, onlyB for each that only b holds, in key order;
// no key is looked up.
template <typename TA, typename TB, typename TOnlyA, typename TOnlyB>
void OneSided(const TA& a, const TB& b, TOnlyA onlyA, TOnlyB onlyB) {
    auto i = a.begin();
    auto j = b.begin();
    while (i != a.end() || j != b.end()) {
        // One comparison a step: most keys are on both sides, and equal
        // keys are compared to their end.
        const int order = j == b.end() ? -1 : i == a.end() ? 1 : KeyCompare(i->first, j->first);
        if (order < 0) {
            onlyA(i->first, i->second);
            ++i;
        } else if (order > 0) {
            onlyB(j->first, j->second);
            ++j;
        } else {
            ++i;
            ++j;
        }
    }
}

} // namespace

void MoveItems(TListing& listing, const std::string& oldKey, const std::string& newPath) {
    auto taken = TakeSubtree(listing, oldKey);
    if (taken.empty()) return;
    const std::string oldRoot = taken.front().first == oldKey ? taken.front().second.path : oldKey;
    for (auto& [key, item] : taken) {
        item.path = Rebased(item.path, oldRoot, newPath);
        key = NormalKey(item.path);
    }
    listing.InsertMany(taken);
}

void MoveBase(TBase& base, const std::string& oldKey, const std::string& newDevicePath,
              const std::string& newLocalPath) {
    const auto taken = TakeSubtree(base, oldKey);
    if (taken.empty()) return;
    const bool hasRoot = taken.front().first == oldKey;
    const std::string oldPp = hasRoot ? taken.front().second.pp : oldKey;
    const std::string oldLp = hasRoot ? taken.front().second.lp : oldKey;
    for (auto [key, entry] : taken) {
        entry.pp = Rebased(entry.pp, oldPp, newDevicePath);
        entry.lp = Rebased(entry.lp, oldLp, newLocalPath);
        base[NormalKey(entry.pp)] = entry;
    }
}

bool TPairSync::RecogniseMoves() {
    MovesOnDevice();
    return MovesHere();
}

// A move on the device is repeated here by a rename, so nothing is copied.
void TPairSync::MovesOnDevice() {
    TIdMap ids;
    std::vector<std::string> keys;
    OneSided(
        FDevice, FBase,
        [&](const std::string& key, const TItem& item) {
            if (item.id != 0) ids[item.id] = key;
        },
        [&](const std::string& key, const TBaseEntry& entry) {
            if (entry.pi != 0) keys.push_back(key);
        });
    for (const std::string& key : keys) {
        if (ids.empty()) break;
        const auto b = FBase.find(key);
        if (b == FBase.end()) continue; // carried along by an earlier folder move
        const TBaseEntry entry = b->second;
        const auto id = ids.find(entry.pi);
        if (id == ids.end()) continue;
        const TItem& moved = FDevice.at(id->second);
        if (moved.isDir != entry.d || (!moved.isDir && moved.size != entry.ps)) continue;
        if (!FLocal.count(NormalKey(entry.lp)) || FLocal.count(NormalKey(moved.path))) continue;
        // Never into a folder link: the file would leave the pair's folder.
        FoldersChanged();
        if (!MakeFolders(FRoot, WireToLocal(ParentPath(moved.path))) ||
            !FRoot.Rename(WireToLocal(entry.lp), FRoot, WireToLocal(moved.path), false).Ok()) {
            continue; // the classification copies and deletes instead
        }
        MoveItems(FLocal, NormalKey(entry.lp), moved.path);
        MoveBase(FBase, key, moved.path, moved.path);
        Done();
        ids.erase(id);
        FChangedLocal = true;
        Event(EventInfo, RenamedHereText(Them(), entry.lp, moved.path));
    }
}

// A move here is repeated on the device with "move". False: the link failed.
bool TPairSync::MovesHere() {
    TIdMap ids;
    std::vector<std::string> keys;
    OneSided(
        FLocal, FBase,
        [&](const std::string& key, const TItem& item) {
            const std::int64_t node = LocalNode(item.path);
            if (node != 0) ids[node] = key;
        },
        [&](const std::string& key, const TBaseEntry& entry) {
            if (entry.ln != 0) keys.push_back(key);
        });
    for (const std::string& key : keys) {
        if (ids.empty()) break;
        const auto b = FBase.find(key);
        if (b == FBase.end()) continue;
        const TBaseEntry entry = b->second;
        const auto id = ids.find(entry.ln);
        if (id == ids.end()) continue;
        const TItem moved = FLocal.at(id->second);
        if (moved.isDir != entry.d || (!moved.isDir && moved.size != entry.ls)) continue;
        // A rename keeps a file's time; a file number is reused by the next new
        // file, which would rename the device's copy onto another file's name.
        if (!moved.isDir && moved.mtime != entry.lm) continue;
        if (!FDevice.count(key) || FDevice.count(NormalKey(moved.path))) continue;
        const int result = MoveOneHere(key, entry, moved);
        if (result < 0) return false;
        if (result > 0) ids.erase(id);
    }
    return true;
}

// 1 moved, 0 skipped, -1 the link failed.
int TPairSync::MoveOneHere(const std::string& key, const TBaseEntry& entry, const TItem& moved) {
    const std::string parent = ParentPath(moved.path);
    if (!parent.empty() && !FDevice.count(NormalKey(parent))) {
        TJsonPtr made = FLink.Request(MkdirRequest(PhonePath(parent)));
        if (!made) return -1;
        if (!JsonError(made.get()).empty()) return 0;
    }
    TJsonPtr answer = FLink.Request(MoveRequest(PhonePath(entry.pp), PhonePath(moved.path)));
    if (!answer) return -1;
    if (!JsonError(answer.get()).empty()) return 0;
    MoveItems(FDevice, key, moved.path);
    MoveBase(FBase, key, moved.path, moved.path);
    Done();
    Event(EventInfo, RenamedThereText(Them(), entry.pp, moved.path));
    return 1;
}

} // namespace Ls
