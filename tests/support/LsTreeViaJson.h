#pragma once
// The "tree" answer read the slow way (parse, IsWholeTree, ReadTree,
// ReadDeviceItems), as a run reads any answer the strict reader hands over,
// and a listing written out whole, so that the strict reader can be held to
// it by the tests and by the fuzz harness alike.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/LsJson.h"
#include "link/LsMessages.h"
#include "sync/LsListings.h"

namespace Ls::Test {

struct TViaJson {
    bool listing = false; // false where a run would not take the answer as a listing
    TDeviceListing out;
    std::int64_t free = -1;
};

inline TViaJson ReadViaJson(std::string_view text, const std::string& folder) {
    TViaJson via;
    const std::optional<TJson> answer = JsonParsePeer(text);
    if (!answer || !answer->is_object() || !JsonError(&*answer).empty() || !IsWholeTree(&*answer)) {
        return via;
    }
    const TTreeAnswer tree = ReadTree(&*answer);
    via.listing = true;
    via.free = tree.free;
    via.out = ReadDeviceItems(tree.items, folder);
    return via;
}

// Every field of every entry, in the listing's order.
inline std::string Described(const TListing& listing) {
    std::string out;
    for (const auto& [key, item] : listing) {
        out += key + "|" + item.path + "|" + std::to_string(item.isDir) + "|" +
               std::to_string(item.size) + "|" + std::to_string(item.mtime) + "|" +
               std::to_string(item.id) + "|" + std::to_string(item.busy) + "\n";
    }
    return out;
}

inline bool SameListing(const TDeviceListing& a, const TDeviceListing& b) {
    return Described(a.items) == Described(b.items) && a.badNames == b.badNames &&
           a.badPaths == b.badPaths && a.badValues == b.badValues;
}

} // namespace Ls::Test
