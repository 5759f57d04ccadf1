#pragma once
// The plain records of one pair run: listing entries, listings and the plan.

#include <cstdint>
#include <string>
#include <vector>

#include "core/LsKeys.h"
#include "core/LsSortedTable.h"

namespace Ls {

// One entry of a listing, as the side that listed it wrote it.
// The two flags come last, together, so that a row of a listing is 8 bytes
// smaller than with each padded beside its own field.
struct TItem {
    std::string path;       // wire path relative to the pair's folder on that side
    std::int64_t size = 0;  // 0 for folders
    std::int64_t mtime = 0; // ms since 1970 UTC; 0 for folders
    std::int64_t id = 0;    // the device's own id; 0 in local listings
    bool isDir = false;
    bool busy = false; // still being written

    bool operator==(const TItem&) const = default;
};

// Keyed by NormalKey of the wire path, in the engine's key order.
using TListing = TSortedTable<TItem>;

enum TPlanKind : std::int32_t {
    PlanPhoneMkdir = 0,
    PlanLocalMkdir = 1,
    PlanUpload = 2,
    PlanDownload = 3,
    PlanConflict = 4,
    PlanPhoneDelete = 5,
    PlanLocalDelete = 6,
    PlanForget = 7,
    PlanRecord = 8,
};
inline constexpr int PlanKindCount = 9;

struct TPlanOp {
    TPlanKind kind = PlanRecord;
    std::string path;       // the key
    std::int32_t count = 0; // entries a deletion removes, otherwise 0

    bool operator==(const TPlanOp&) const = default;
};

using TPlan = std::vector<TPlanOp>;

} // namespace Ls
