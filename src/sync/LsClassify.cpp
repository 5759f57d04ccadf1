#include "sync/LsClassify.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <set>

#include "crypto/LsCodec.h"
#include "files/LsPaths.h"
#include "sync/LsSyncConst.h"

namespace Ls {

namespace {

// The keys of all three maps in key order, each once.
[[nodiscard]] std::vector<std::string> UnionKeys(const TListing& device, const TListing& local,
                                                 const TBase& base) {
    std::set<std::string, TKeyLess> keys;
    for (const auto& [key, item] : device) keys.insert(key);
    for (const auto& [key, item] : local) keys.insert(key);
    for (const auto& [key, entry] : base) keys.insert(key);
    return {keys.begin(), keys.end()};
}

[[nodiscard]] bool BelowAny(const std::string& key, const TKeySet& folders) {
    for (auto slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1)) {
        if (folders.count(key.substr(0, slash))) return true;
    }
    return false;
}

// Whether one of the key's ancestors is a folder whose subtree is passed
// over: its deletion is planned, or it is busy.
[[nodiscard]] bool BelowPassed(const std::string& key, const std::set<std::string>& passed) {
    for (auto slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1)) {
        if (passed.count(key.substr(0, slash))) return true;
    }
    return false;
}

[[nodiscard]] bool SideChanged(const TListing& side, const TBase& base, const std::string& key,
                               const TItem& item, const TBaseEntry& entry, bool deviceSide) {
    if (item.isDir) return FolderChanged(side, base, key, deviceSide);
    return deviceSide ? (item.size != entry.ps || item.mtime != entry.pm)
                      : (item.size != entry.ls || item.mtime != entry.lm);
}

// Present on one side only: create it on the other side, or delete it where it
// still is when the other side deleted it unchanged.
[[nodiscard]] bool HoldsAnyBelow(const TKeySet& keys, const std::string& key) {
    const std::string prefix = key + "/";
    const auto it = keys.lower_bound(prefix);
    return it != keys.end() && it->starts_with(prefix);
}

void PlanOneSided(TClassified& out, const TListing& side, const TBase& base, const std::string& key,
                  const TItem& item, const TBaseEntry* b, bool deviceSide, const TKeySet& unlisted,
                  std::set<std::string>& passed) {
    const bool fresh = b == nullptr || b->d != item.isDir ||
                       SideChanged(side, base, key, item, *b, deviceSide) ||
                       (deviceSide && item.isDir && HoldsAnyBelow(unlisted, key));
    if (fresh) {
        const TPlanKind kind = deviceSide ? (item.isDir ? PlanLocalMkdir : PlanDownload)
                                          : (item.isDir ? PlanPhoneMkdir : PlanUpload);
        out.plan.push_back({kind, key, 0});
        return;
    }
    out.plan.push_back(
        {deviceSide ? PlanPhoneDelete : PlanLocalDelete, key, DeletionCount(base, key)});
    if (item.isDir) passed.insert(key);
}

void PlanBothFiles(TClassified& out, const TBaseEntry* b, const std::string& key, const TItem& r,
                   const TItem& l) {
    const bool inBase = b != nullptr && !b->d;
    bool deviceChanged = true;
    bool localChanged = true;
    if (inBase) {
        deviceChanged = r.size != b->ps || r.mtime != b->pm;
        localChanged = l.size != b->ls || l.mtime != b->lm;
    }
    if (deviceChanged && localChanged) {
        const bool same = SameFileByTimes(r, l, inBase);
        out.plan.push_back({same ? PlanRecord : PlanConflict, key, 0});
    } else if (deviceChanged) {
        out.plan.push_back({PlanDownload, key, 0});
    } else if (localChanged) {
        out.plan.push_back({PlanUpload, key, 0});
    }
}

// Whether coarse is fine rounded down or up to a whole unit.
// Computed where no step can overflow, whatever times a side reports.
[[nodiscard]] bool RoundedFrom(std::int64_t coarse, std::int64_t fine, std::int64_t unit) {
    if (coarse % unit != 0) return false;
    const std::int64_t rest = ((fine % unit) + unit) % unit;
    if (fine < std::numeric_limits<std::int64_t>::min() + rest) return false;
    const std::int64_t down = fine - rest;
    if (coarse == down) return true;
    return fine != down && down <= std::numeric_limits<std::int64_t>::max() - unit &&
           coarse == down + unit;
}

} // namespace

// Nothing is read, so equality is shown by size and time alone, and a time
// that merely lies close proves nothing: a copy this program finished but
// did not get to record before it was killed, followed by another save of
// the same size a second later, looks exactly like that. So:
// - equal sizes and equal times are the same version;
// - when the base records the file on both sides, it holds the exact times
//   each side reported after the last copy, and both sides changed since:
//   any other difference is two versions, kept both as a conflict;
// - when the base does not know the file (a first sync, or the entry was
//   dropped), a difference of at most 2 s counts only where file-system
//   rounding explains it: one time is the other rounded down or up to whole
//   seconds, or to the even seconds of FAT. Two times that both carry
//   milliseconds were not rounded, and differ.
bool SameFileByTimes(const TItem& device, const TItem& local, bool inBase) {
    if (device.size != local.size) return false;
    if (device.mtime == local.mtime) return true;
    if (inBase) return false;
    // The distance of any two times, computed where it cannot overflow.
    const std::uint64_t gap = device.mtime > local.mtime
                                  ? std::uint64_t(device.mtime) - std::uint64_t(local.mtime)
                                  : std::uint64_t(local.mtime) - std::uint64_t(device.mtime);
    if (gap > std::uint64_t(SyncTimeSlackMs)) return false;
    for (const std::int64_t unit : {SyncSecondMs, SyncFatTimeMs}) {
        if (RoundedFrom(device.mtime, local.mtime, unit) ||
            RoundedFrom(local.mtime, device.mtime, unit)) {
            return true;
        }
    }
    return false;
}

bool FolderChanged(const TListing& side, const TBase& base, const std::string& key,
                   bool deviceSide) {
    const std::string prefix = key + "/";
    for (auto it = side.lower_bound(prefix); it != side.end() && it->first.starts_with(prefix);
         ++it) {
        const auto b = base.find(it->first);
        if (b == base.end() || b->second.d != it->second.isDir) return true;
        if (it->second.isDir) continue;
        const std::int64_t size = deviceSide ? b->second.ps : b->second.ls;
        const std::int64_t mtime = deviceSide ? b->second.pm : b->second.lm;
        if (it->second.size != size || it->second.mtime != mtime) return true;
    }
    return false;
}

std::int32_t DeletionCount(const TBase& base, const std::string& key) {
    std::int32_t count = 1;
    const std::string prefix = key + "/";
    for (auto it = base.lower_bound(prefix); it != base.end() && it->first.starts_with(prefix);
         ++it) {
        ++count;
    }
    return count;
}

namespace {

// The decision for one key, given what each map holds for it.
struct TKeyClassifier {
    const TListing& device;
    const TListing& local;
    const TBase& base;
    const TKeySet& skip;
    const TKeySet& unlisted;
    TClassified out;
    std::set<std::string> passed; // folders whose subtrees are passed over

    void Key(const std::string& key, const TItem* r, const TItem* l, const TBaseEntry* b) {
        if (!passed.empty() && BelowPassed(key, passed)) return;
        if (!skip.empty() && (skip.count(key) || BelowAny(key, skip))) return;
        const bool hasR = r != nullptr;
        const bool hasL = l != nullptr;
        if (hasR && r->busy) {
            if (r->isDir) passed.insert(key); // its contents are passed over too
            return;
        }
        if (hasR && !hasL) {
            PlanOneSided(out, device, base, key, *r, b, true, unlisted, passed);
        } else if (!hasR && !hasL) {
            out.plan.push_back({PlanForget, key, 0});
        } else if (l->busy) {
            if (l->isDir) passed.insert(key); // unreadable here: nothing below is known
            return;
        } else if (hasR && r->isDir && l->isDir) {
            out.plan.push_back({PlanRecord, key, 0});
        } else if (hasR && r->isDir != l->isDir) {
            out.typeClashes.push_back(l->path);
        } else if (!hasR) {
            PlanOneSided(out, local, base, key, *l, b, false, unlisted, passed);
        } else {
            PlanBothFiles(out, b, key, *r, *l);
        }
    }
};

} // namespace

TClassified ClassifyKeys(const TListing& device, const TListing& local, const TBase& base,
                         const TKeySet& skip, const TKeySet& unlisted) {
    // The three maps share one key order: walked side by side, each key
    // comes up once, with what each map holds for it, and nothing is looked up.
    TKeyClassifier classifier{device, local, base, skip, unlisted, {}, {}};
    auto r = device.begin();
    auto l = local.begin();
    auto b = base.begin();
    while (r != device.end() || l != local.end() || b != base.end()) {
        // The least key and which maps hold it, with one comparison per map:
        // most keys are in all three, and equal keys are compared to their end.
        const std::string* key = nullptr;
        bool atR = false;
        bool atL = false;
        bool atB = false;
        for (auto [candidate, at] : {std::pair{r != device.end() ? &r->first : nullptr, &atR},
                                     std::pair{l != local.end() ? &l->first : nullptr, &atL},
                                     std::pair{b != base.end() ? &b->first : nullptr, &atB}}) {
            if (!candidate) continue;
            const int order = key ? KeyCompare(*candidate, *key) : -1;
            if (order < 0) {
                key = candidate;
                atR = atL = atB = false;
            }
            if (order <= 0) *at = true;
        }
        classifier.Key(*key, atR ? &r->second : nullptr, atL ? &l->second : nullptr,
                       atB ? &b->second : nullptr);
        if (atR) ++r;
        if (atL) ++l;
        if (atB) ++b;
    }
    return std::move(classifier.out);
}

TClassified ClassifyKeysByLookup(const TListing& device, const TListing& local, const TBase& base,
                                 const TKeySet& skip, const TKeySet& unlisted) {
    TKeyClassifier classifier{device, local, base, skip, unlisted, {}, {}};
    for (const std::string& key : UnionKeys(device, local, base)) {
        const auto r = device.find(key);
        const auto l = local.find(key);
        const auto b = base.find(key);
        classifier.Key(key, r != device.end() ? &r->second : nullptr,
                       l != local.end() ? &l->second : nullptr,
                       b != base.end() ? &b->second : nullptr);
    }
    return std::move(classifier.out);
}

namespace {

using THashedKeys = std::vector<std::pair<std::size_t, const std::string*>>;
using TLowerGroups = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Each distinct key of the two listings once (walked side by side), beside
// the hash of its lower-case form.
[[nodiscard]] THashedKeys HashedKeys(const TListing& device, const TListing& local) {
    THashedKeys hashed;
    hashed.reserve(std::max(device.size(), local.size()));
    const std::hash<std::string> hash;
    // Each key is lowered into one buffer, not a copy of its own.
    std::string lowered;
    const auto lowerHash = [&](const std::string& key) {
        LowerCaseInto(key, lowered);
        return hash(lowered);
    };
    auto r = device.begin();
    auto l = local.begin();
    while (r != device.end() || l != local.end()) {
        const std::string* key;
        const int order = l == local.end()    ? -1
                          : r == device.end() ? 1
                                              : KeyCompare(r->first, l->first);
        if (order < 0) {
            key = &(r++)->first;
        } else if (order > 0) {
            key = &(l++)->first;
        } else {
            key = &r->first;
            ++r;
            ++l;
        }
        hashed.emplace_back(lowerHash(*key), key);
    }
    return hashed;
}

// Keys that share a hash, lower-cased: the groups of more than one key with
// the same lower-case form, each in key order.
void AddLowerGroups(THashedKeys::const_iterator first, THashedKeys::const_iterator last,
                    TLowerGroups& groups) {
    std::vector<std::pair<std::string, const std::string*>> lowered;
    for (auto at = first; at != last; ++at) {
        lowered.emplace_back(LowerCase(*at->second), at->second);
    }
    std::sort(lowered.begin(), lowered.end(), [](const auto& a, const auto& b) {
        const int order = a.first.compare(b.first);
        return order != 0 ? order < 0 : KeyLess(*a.second, *b.second);
    });
    for (std::size_t k = 0; k < lowered.size();) {
        std::size_t end = k + 1;
        while (end < lowered.size() && lowered[end].first == lowered[k].first) ++end;
        if (end - k > 1) {
            auto& group = groups.emplace_back(lowered[k].first, std::vector<std::string>());
            for (std::size_t m = k; m < end; ++m) group.second.push_back(*lowered[m].second);
        }
        k = end;
    }
}

// The keys whose hash another key shares, in the order of their hashes. An
// open-addressed table of the hashes seen finds them in one pass; only they
// are put in order, not every key.
[[nodiscard]] THashedKeys SharedHashes(const THashedKeys& hashed) {
    std::size_t size = 1024;
    while (size < 2 * hashed.size()) size *= 2;
    std::vector<std::uint32_t> slots(size); // 1 + a place in hashed; 0: free
    std::vector<bool> shared(hashed.size());
    const std::size_t mask = size - 1;
    for (std::size_t k = 0; k < hashed.size(); ++k) {
        std::size_t i = hashed[k].first & mask;
        while (slots[i] != 0 && hashed[slots[i] - 1].first != hashed[k].first) i = (i + 1) & mask;
        if (slots[i] == 0) {
            slots[i] = static_cast<std::uint32_t>(k + 1);
        } else {
            shared[k] = true;
            shared[slots[i] - 1] = true;
        }
    }
    THashedKeys out;
    for (std::size_t k = 0; k < hashed.size(); ++k) {
        if (shared[k]) out.push_back(hashed[k]);
    }
    std::sort(out.begin(), out.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

} // namespace

std::vector<std::vector<std::string>> CaseTwins(const TListing& device, const TListing& local) {
    // Keys that share the hash of their lower-case form lie next to each
    // other, and only they are lower-cased again: a lower-cased copy of
    // every key would cost as much as the keys.
    const THashedKeys hashed = SharedHashes(HashedKeys(device, local));
    TLowerGroups groups;
    for (auto at = hashed.cbegin(); at != hashed.cend();) {
        auto end = std::next(at);
        while (end != hashed.cend() && end->first == at->first) ++end;
        if (end - at > 1) AddLowerGroups(at, end, groups);
        at = end;
    }
    std::sort(groups.begin(), groups.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::vector<std::string>> out;
    out.reserve(groups.size());
    for (auto& group : groups) out.push_back(std::move(group.second));
    return out;
}

std::vector<std::vector<std::string>> CaseTwinsByLookup(const TListing& device,
                                                        const TListing& local) {
    std::map<std::string, TKeySet> byLower;
    for (const TListing* listing : {&device, &local}) {
        for (const auto& [key, item] : *listing) byLower[LowerCase(key)].insert(key);
    }
    std::vector<std::vector<std::string>> groups;
    for (const auto& [lower, keys] : byLower) {
        if (keys.size() > 1) groups.emplace_back(keys.begin(), keys.end());
    }
    return groups;
}

// Byte totals never wrap: a sum that would pass the largest count stays there,
// which holds anything it is compared with.
void AddBytes(std::int64_t& total, std::int64_t bytes) {
    if (bytes <= 0) return;
    total = total > std::numeric_limits<std::int64_t>::max() - bytes
                ? std::numeric_limits<std::int64_t>::max()
                : total + bytes;
}

THolds ComputeHolds(const TPlan& plan, const TListing& device, const TListing& local,
                    const THoldInput& input) {
    THolds holds;
    for (const TPlanOp& op : plan) {
        if (op.kind == PlanUpload || op.kind == PlanConflict) {
            AddBytes(holds.uploadBytes, local.at(op.path).size);
        }
        if (op.kind == PlanDownload || op.kind == PlanConflict) {
            AddBytes(holds.downloadBytes, device.at(op.path).size);
        }
        if (op.kind == PlanPhoneDelete || op.kind == PlanLocalDelete) holds.deletions += op.count;
    }
    holds.deletes = holds.deletions > SyncDeleteHoldMin &&
                    2 * holds.deletions > static_cast<std::int64_t>(input.baseCount) &&
                    input.allowDeletes < holds.deletions;
    holds.uploads = input.deviceFree >= 0 && holds.uploadBytes > 0 &&
                    holds.uploadBytes > input.deviceFree - SyncSpaceReserve;
    holds.downloads = input.localFree >= 0 && holds.downloadBytes > 0 &&
                      holds.downloadBytes > input.localFree - SyncSpaceReserve;
    return holds;
}

TPlanTotals PlanTotals(const TPlan& plan, const TListing& device, const TListing& local,
                       const THolds& holds) {
    TPlanTotals totals;
    for (const TPlanOp& op : plan) {
        if (op.kind == PlanUpload && !holds.uploads) {
            totals.files += 1;
            AddBytes(totals.bytes, local.at(op.path).size);
        } else if (op.kind == PlanDownload && !holds.downloads) {
            totals.files += 1;
            AddBytes(totals.bytes, device.at(op.path).size);
        } else if (op.kind == PlanConflict && !holds.uploads && !holds.downloads) {
            totals.files += 2;
            AddBytes(totals.bytes, local.at(op.path).size);
            AddBytes(totals.bytes, device.at(op.path).size);
        }
    }
    return totals;
}

TStemExt SplitStem(const std::string& leaf) {
    const auto dot = leaf.rfind('.');
    if (dot == std::string::npos || dot == 0) return {leaf, ""};
    return {leaf.substr(0, dot), leaf.substr(dot)};
}

std::string ConflictSuffix(const std::string& title, const std::string& timeText) {
    std::string tag;
    (void)WindowsName(title, tag);
    return " (conflict " + tag + " " + timeText + ")";
}

std::string ConflictPath(const std::string& path, const std::string& suffix,
                         const std::function<bool(const std::string&)>& taken) {
    const auto slash = path.rfind('/');
    const std::string parent = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const TStemExt parts = SplitStem(LeafName(path));
    std::string candidate;
    for (int n = 1; n <= SyncConflictMaxNames; ++n) {
        candidate =
            parent + parts.stem + suffix + (n == 1 ? "" : " " + std::to_string(n)) + parts.ext;
        if (!taken(NormalKey(candidate))) break;
    }
    return candidate;
}

std::string CaseClashLeaf(const std::string& leaf) {
    const auto dot = leaf.rfind('.');
    if (dot == std::string::npos || dot == 0) return leaf + " 2";
    return leaf.substr(0, dot) + " 2" + leaf.substr(dot);
}

} // namespace Ls
