#include "sync/LsListings.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <future>
#include <map>
#include <set>
#include <string_view>
#include <system_error>

#include "crypto/LsJson.h"
#include "crypto/LsJsonFlat.h"
#include "files/LsPaths.h"
#include "sync/LsClassify.h"
#include "sync/LsSyncConst.h"
#include "sync/LsSyncTexts.h"

namespace Ls {

namespace {

[[nodiscard]] std::vector<std::string> Components(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto slash = path.find('/', start);
        parts.push_back(path.substr(start, slash - start));
        if (slash == std::string::npos) return parts;
        start = slash + 1;
    }
}

// The unsafe path with every bad component made harmless, as the suggestion.
[[nodiscard]] std::string SafeSuggestion(const std::string& path) {
    std::string out;
    for (std::string part : Components(path)) {
        if (part.empty() && out.empty()) continue; // a leading "/"
        if (part.empty() || part == "." || part == "..") part = "_";
        for (char& c : part) {
            if (c == '\\' || c == '\0') c = '_';
        }
        out += (out.empty() ? "" : "/") + part;
    }
    return out.empty() ? "_" : out;
}

// An item inside a folder that is never synced is not synced either.
[[nodiscard]] bool InsideIgnored(const std::string& path) {
    const auto parts = Components(path);
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (IsIgnored(parts[i], 0)) return true;
    }
    return false;
}

[[nodiscard]] bool BelowAny(const std::string& path, const std::set<std::string>& folders) {
    for (auto slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        if (folders.count(path.substr(0, slash))) return true;
    }
    return false;
}

[[nodiscard]] std::string WithLeaf(const std::string& path, const std::string& leaf) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? leaf : path.substr(0, slash + 1) + leaf;
}

// The accepted items of a listing by the hash of their lower-cased key, in
// one open-addressed table of row numbers: a listing's worth of lower-cased
// copies would cost more than the listing's keys, and a node per item more
// than a slot. Row numbers fit 32 bits: a message of at most 64 MiB holds
// far fewer items.
class TLowerIndex {
public:
    using TRows = TListing::TRows;

    explicit TLowerIndex(const TRows& rows) : FRows(rows) {}

    // Room for `count` items without growing: the table is the size it will
    // end at, made once.
    void Expect(std::size_t count) {
        std::size_t size = 1024;
        while (4 * count > 3 * size) size *= 2;
        if (size > FSlots.size()) Resize(size);
    }

    // The row whose key lower-cases to `lower`, or null.
    [[nodiscard]] const TListing::value_type* Find(std::size_t hash,
                                                   const std::string& lower) const {
        if (FSlots.empty()) return nullptr;
        const auto fragment = static_cast<std::uint32_t>(hash);
        const std::size_t mask = FSlots.size() - 1;
        for (std::size_t i = fragment & mask; FSlots[i].row != 0; i = (i + 1) & mask) {
            const TListing::value_type& row = FRows[FSlots[i].row - 1];
            if (FSlots[i].hash == fragment && LowerCase(row.first) == lower) return &row;
        }
        return nullptr;
    }

    // Whether a key of this index lower-cases as one of `other`'s does.
    // Keys are lower-cased only where the hashes' low halves meet.
    [[nodiscard]] bool SharesAKeyWith(const TLowerIndex& other) const {
        if (other.FSlots.empty()) return false;
        const std::size_t mask = other.FSlots.size() - 1;
        for (const TSlot& slot : FSlots) {
            if (slot.row == 0) continue;
            for (std::size_t i = slot.hash & mask; other.FSlots[i].row != 0; i = (i + 1) & mask) {
                if (other.FSlots[i].hash == slot.hash &&
                    LowerCase(other.FRows[other.FSlots[i].row - 1].first) ==
                        LowerCase(FRows[slot.row - 1].first)) {
                    return true;
                }
            }
        }
        return false;
    }

    void Add(std::size_t hash, std::size_t row) {
        // At most three slots in four taken, so that a search ends soon.
        if (4 * (FUsed + 1) > 3 * FSlots.size()) {
            Resize(std::max<std::size_t>(1024, 2 * FSlots.size()));
        }
        Put({static_cast<std::uint32_t>(hash), static_cast<std::uint32_t>(row + 1)});
        ++FUsed;
    }

private:
    struct TSlot {
        std::uint32_t hash = 0; // the low half of the lower-cased key's hash
        std::uint32_t row = 0;  // 1 + the row's number; 0: free
    };

    void Put(TSlot slot) {
        const std::size_t mask = FSlots.size() - 1;
        std::size_t i = slot.hash & mask;
        while (FSlots[i].row != 0) i = (i + 1) & mask;
        FSlots[i] = slot;
    }

    void Resize(std::size_t size) {
        std::vector<TSlot> old(size);
        old.swap(FSlots);
        for (const TSlot& slot : old) {
            if (slot.row != 0) Put(slot);
        }
    }

    const TRows& FRows;
    std::vector<TSlot> FSlots; // power of two
    std::size_t FUsed = 0;
};

struct TReader {
    // `expected`: how many items the device sent, or more; the rows and the
    // index are made that size once.
    // `room`: rows to reserve, at least `expected`; a reader of the first
    // part of an answer keeps room for the rest.
    TReader(const std::string& phoneFolder, std::size_t expected, std::size_t room)
        : folder(phoneFolder) {
        accepted.reserve(room + room / 64 + 16); // the table's spare, as Build leaves it
        acceptedLower.Expect(expected);
    }
    TReader(const std::string& phoneFolder, std::size_t expected)
        : TReader(phoneFolder, expected, expected) {}

    const std::string& folder;
    TDeviceListing out;
    std::set<std::string> rejected;

    void Reject(const std::string& p, bool isDir, const std::string& suggested,
                const std::string& reason) {
        out.badNames.push_back(
            {JoinPhonePath(folder, p), JoinPhonePath(folder, suggested), reason});
        out.badPaths.push_back(p);
        if (isDir) rejected.insert(p);
    }

    // The parent folder of the last item whose folders on the way all
    // passed; a listing is depth first, so most items share it.
    std::string goodParent;
    bool hasGoodParent = false;
    TListing::TRows accepted; // in the device's order
    TLowerIndex acceptedLower{accepted};

    // Takes in what a reader of the items after this one's found, as if
    // this reader had read them itself. False, with nothing taken, where
    // reading them here could have ended otherwise: a folder this reader
    // refused (the items below it are left out), or an item there whose
    // name differs only in letter case from one here (one of them is
    // refused). Nothing else this reader learns bears on later items.
    [[nodiscard]] bool Join(TReader& after) {
        if (!rejected.empty() || after.acceptedLower.SharesAKeyWith(acceptedLower)) return false;
        const auto append = [](auto& to, auto& from) {
            to.insert(to.end(), std::make_move_iterator(from.begin()),
                      std::make_move_iterator(from.end()));
        };
        append(accepted, after.accepted);
        TListing::TRows().swap(after.accepted);
        append(out.badNames, after.out.badNames);
        append(out.badPaths, after.out.badPaths);
        append(out.badValues, after.out.badValues);
        return true;
    }

    [[nodiscard]] TDeviceListing Finish() {
        out.items = TListing::Adopt(accepted);
        return std::move(out);
    }

    // Takes the item's path; `element` is read once.
    void Read(TTreeItem& element) {
        const std::string& p = element.p;
        if (p.empty() || (!rejected.empty() && BelowAny(p, rejected))) return;
        const bool isDir = element.d;
        if (!IsSafeRelativePath(p)) {
            return Reject(p, isDir, SafeSuggestion(p), std::string(BadNameWindows));
        }
        const auto slash = p.rfind('/');
        leaf.assign(p, slash == std::string::npos ? 0 : slash + 1);
        if (IsIgnored(leaf, 0)) return;
        const std::string_view parent =
            slash == std::string::npos ? std::string_view() : std::string_view(p).substr(0, slash);
        if (!hasGoodParent || parent != goodParent) {
            if (InsideIgnored(p)) return;
            // Every folder on the way must be a name Windows can use, whether
            // or not the device listed that folder itself: an item would
            // otherwise create it here. The first bad one is reported as a
            // folder, and everything below it is left alone.
            const std::vector<std::string> parts = Components(p);
            std::string prefix;
            for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
                prefix += (i == 0 ? "" : "/") + parts[i];
                std::string fixed;
                if (!WindowsName(parts[i], fixed)) {
                    return Reject(prefix, true, WithLeaf(prefix, fixed),
                                  std::string(BadNameWindows));
                }
            }
            goodParent.assign(parent);
            hasGoodParent = true;
        }
        if (!WindowsName(leaf, repaired)) {
            return Reject(p, isDir, WithLeaf(p, repaired), std::string(BadNameWindows));
        }
        // A size or time that no file can have would only mislead the
        // comparison (a time gap, a free-space sum): the item is left alone.
        if (!isDir && (element.s < 0 || element.m < SyncEarliestMs || element.m > SyncLatestMs)) {
            out.badPaths.push_back(p);
            out.badValues.push_back(p);
            return;
        }
        std::string key = NormalKey(p);
        LowerCaseInto(key, lowered);
        const std::size_t hash = std::hash<std::string>{}(lowered);
        if (const auto* twin = acceptedLower.Find(hash, lowered)) {
            return Reject(p, isDir, WithLeaf(p, CaseClashLeaf(leaf)),
                          BadNameCase(LeafName(twin->second.path)));
        }
        // Two accepted items never share a lower-cased key, so never a key.
        TItem& item = accepted.emplace_back(std::move(key), TItem()).second;
        item.path = std::move(element.p);
        item.isDir = isDir;
        item.size = element.s;
        item.mtime = element.m;
        item.id = element.i;
        item.busy = element.b;
        acceptedLower.Add(hash, accepted.size() - 1);
    }

private:
    // Room kept from item to item, so that the usual item costs no copies
    // of its name.
    std::string leaf;
    std::string repaired;
    std::string lowered;
};

void EraseSubtree(TBase& map, const std::string& key) {
    map.erase(key);
    const std::string prefix = key + "/";
    auto it = map.lower_bound(prefix);
    while (it != map.end() && it->first.starts_with(prefix)) it = map.erase(it);
}

} // namespace

bool IsSyncTempName(const std::string& name) {
    const std::string prefix = SyncTempPrefix;
    const std::string suffix = SyncTempSuffix;
    if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return false;
    }
    const std::string middle =
        name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    std::size_t at = 0;
    for (; at < static_cast<std::size_t>(SyncTempDigestChars); ++at) {
        if (at >= middle.size() || !std::isxdigit(static_cast<unsigned char>(middle[at])) ||
            std::isupper(static_cast<unsigned char>(middle[at]))) {
            return false;
        }
    }
    // Then "-" and a whole number, twice; the numbers may be negative.
    for (int number = 0; number < 2; ++number) {
        if (at >= middle.size() || middle[at] != '-') return false;
        ++at;
        if (at < middle.size() && middle[at] == '-') ++at;
        const std::size_t digits = at;
        while (at < middle.size() && std::isdigit(static_cast<unsigned char>(middle[at]))) ++at;
        if (at == digits) return false;
    }
    return at == middle.size();
}

std::string JoinPhonePath(const std::string& folder, const std::string& rel) {
    if (folder.empty()) return rel;
    if (folder.back() == '/') return folder + rel;
    return folder + "/" + rel;
}

bool IsWholeTree(const TJson* answer) {
    if (!answer || !answer->is_object()) return false;
    const auto items = answer->find("items");
    if (items == answer->end() || !items->is_array()) return false;
    for (const TJson& item : *items) {
        if (!item.is_object()) return false;
        const auto p = item.find("p");
        if (p != item.end() && !p->is_string()) return false;
    }
    return true;
}

TDeviceListing ReadDeviceItems(const std::vector<TTreeItem>& items,
                               const std::string& phoneFolder) {
    TReader reader(phoneFolder, items.size());
    for (const TTreeItem& element : items) {
        TTreeItem item = element;
        reader.Read(item);
    }
    return reader.Finish();
}

namespace {

// Items of the plain form, with commas between, to the end of `part`.
[[nodiscard]] bool ReadItems(std::string_view part, TReader& reader) {
    TJsonFlatReader flat(part);
    TTreeItem item;
    do {
        // "b" is written only when true; false is read as well.
        if (!(flat.Take("{\"p\":") && flat.String(item.p) && flat.Take(",\"d\":") &&
              flat.Bool(item.d) && flat.Take(",\"s\":") && flat.Int(item.s) &&
              flat.Take(",\"m\":") && flat.Int(item.m) && flat.Take(",\"i\":") &&
              flat.Int(item.i))) {
            return false;
        }
        item.b = false;
        if (flat.Take(",\"b\":") && !flat.Bool(item.b)) return false;
        if (!flat.Take("}")) return false;
        reader.Read(item);
    } while (flat.Take(","));
    return flat.AtEnd();
}

// Every item of the plain form starts so, and nothing inside a string can
// (its quotes would be escaped): their count bounds the items. So does the
// shortest item, {"p":"","d":true,"s":0,"m":0,"i":0}, which keeps a text of
// nothing but starts from sizing much.
constexpr std::string_view ItemStart = "{\"p\":";
constexpr std::size_t ShortestItem = 35;

[[nodiscard]] std::size_t ItemsAtMost(std::string_view text) {
    std::size_t count = 0;
    for (auto at = text.find(ItemStart); at != std::string_view::npos;
         at = text.find(ItemStart, at + ItemStart.size())) {
        ++count;
    }
    return std::min(count, text.size() / ShortestItem);
}

// The items read in two parts at once, the second on a thread of its own,
// and joined. False when a part is not of the plain form (`plain` false),
// and when they must be read in one instead (see TReader::Join), or no
// thread could be had.
[[nodiscard]] bool ReadItemsInTwo(std::string_view first, std::size_t firstCount,
                                  std::string_view second, std::size_t secondCount,
                                  const std::string& phoneFolder, TDeviceListing& out,
                                  bool& plain) {
    TReader after(phoneFolder, secondCount);
    std::future<bool> read;
    try {
        read =
            std::async(std::launch::async, [&after, second] { return ReadItems(second, after); });
    } catch (const std::system_error&) {
        plain = true; // not known otherwise: read in one
        return false;
    }
    TReader reader(phoneFolder, firstCount, firstCount + secondCount);
    const bool firstRead = ReadItems(first, reader);
    plain = read.get() && firstRead;
    if (!plain || !reader.Join(after)) return false;
    out = reader.Finish();
    return true;
}

} // namespace

bool ReadTreeFlat(std::string_view text, const std::string& phoneFolder, TDeviceListing& out,
                  std::int64_t& free, std::size_t splitFrom) {
    out = {};
    free = -1;
    TJsonFlatReader flat(text);
    std::int64_t id = 0;
    if (!flat.Take("{\"id\":") || !flat.Int(id) || !flat.Take(",\"items\":[")) return false;
    // The items end where the last "],"free": starts: no string holds one,
    // and a text with anything else there is not of the plain form.
    const std::size_t first = text.size() - flat.Left().size();
    const std::size_t last = text.rfind("],\"free\":");
    if (last == std::string_view::npos || last < first) return false;
    TJsonFlatReader tail(text.substr(last));
    std::int64_t left = -1;
    if (!tail.Take("],\"free\":") || !tail.Int(left) || !tail.Take("}") || !tail.AtEnd()) {
        return false;
    }
    const std::string_view items = text.substr(first, last - first);
    if (!items.empty()) {
        // A large answer is read in two halves at once, split where an item
        // starts; where the halves cannot be joined it is read again in one.
        bool plain = false;
        const std::size_t middle = items.find(",{\"p\":", items.size() / 2);
        const bool halves = middle != std::string_view::npos;
        const std::string_view front = halves ? items.substr(0, middle) : items;
        const std::string_view back = halves ? items.substr(middle + 1) : std::string_view();
        const std::size_t frontCount = ItemsAtMost(front);
        const std::size_t backCount = halves ? ItemsAtMost(back) : 0;
        const bool split = halves && frontCount + backCount >= splitFrom;
        if (!split ||
            !ReadItemsInTwo(front, frontCount, back, backCount, phoneFolder, out, plain)) {
            if (split && !plain) return false;
            TReader reader(phoneFolder, frontCount + backCount);
            if (!ReadItems(items, reader)) return false;
            out = reader.Finish();
        }
    }
    free = left;
    return true;
}

void DropBadNames(const std::vector<std::string>& badPaths, TBase& base, TListing& local,
                  TListing* dropped) {
    if (badPaths.empty()) return;
    // The local entries are marked first and taken out in one pass: one
    // erase at a time would move the rest of the listing each time.
    std::vector<bool> marked(local.size());
    bool any = false;
    const auto mark = [&](TListing::const_iterator it) {
        marked[static_cast<std::size_t>(it - local.cbegin())] = true;
        any = true;
    };
    for (const std::string& path : badPaths) {
        const std::string key = NormalKey(path);
        EraseSubtree(base, key);
        if (const auto it = local.find(key); it != local.end()) mark(it);
        for (auto [it, last] = local.Below(key); it != last; ++it) mark(it);
    }
    if (!any) return;
    TListing::TRows taken = local.TakeMarked(marked);
    if (dropped) dropped->InsertMany(taken);
}

} // namespace Ls
