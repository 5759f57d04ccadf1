// The engine's decisions fed from a fuzzed "tree" answer: the answer read as
// outside input, bad names taken out, moves rekeyed, and the three-way
// classification with its holds and totals, against fuzzed local and base
// listings. Also the key order everything above relies on.

#include <limits>

#include "LsFuzz.h"

#include "core/LsKeys.h"
#include "core/LsStore.h"
#include "crypto/LsJson.h"
#include "link/LsMessages.h"
#include "sync/LsClassify.h"
#include "sync/LsListings.h"
#include "sync/LsMoves.h"

namespace Ls::Test {

namespace {

// Names chosen to collide: case twins, both Unicode forms of "é", names
// never synced, names this computer cannot use, and path tricks.
const char* const Names[] = {
    "a",
    "A",
    "b",
    "\xC3\xA9",
    "e\xCC\x81",
    "x.txt",
    "X.TXT",
    "..",
    ".",
    "",
    "con",
    ".hidden",
    "a b",
    "back\\slash",
    "~$doc.docx",
    ".lssync-0123456789abcdef-5-6.tmp",
    "nul:",
    "Movie.mp4",
    "movie.MP4.crdownload",
    "desktop.ini",
    "trail ",
    "dot.",
    "\xF0\x9F\x98\x80",
    "\xFF\xFE",
};
constexpr std::size_t NameCount = sizeof Names / sizeof Names[0];

std::string PathFrom(TInput& in) {
    const std::uint8_t shape = in.Byte();
    if (shape == 0xFF) return in.Bytes(24); // any bytes at all
    std::string path = shape & 0x80 ? "/" : "";
    const int depth = 1 + shape % 3;
    for (int i = 0; i < depth; ++i) {
        if (i > 0) path += '/';
        path += Names[in.Byte() % NameCount];
    }
    return path;
}

std::int64_t NumberFrom(TInput& in) {
    switch (in.Byte() % 8) {
    case 0: return 0;
    case 1: return -1;
    case 2: return std::numeric_limits<std::int64_t>::max();
    case 3: return std::numeric_limits<std::int64_t>::min();
    case 4: return std::int64_t(in.Byte()) * 1000;
    case 5: return std::int64_t(in.U64());
    default: return std::int64_t(in.U16());
    }
}

bool Sorted(const TPlan& plan) {
    for (std::size_t i = 1; i < plan.size(); ++i) {
        if (!KeyLess(plan[i - 1].path, plan[i].path)) return false;
    }
    return true;
}

} // namespace

LS_FUZZ_TARGET(classify) {
    TInput in(data, size);
    const std::size_t deviceCount = in.Byte() % 24, localCount = in.Byte() % 24,
                      baseCount = in.Byte() % 24;

    // The device's answer, as the link delivers it.
    TJson answer = TJson::object();
    answer["id"] = NumberFrom(in);
    TJson items = TJson::array();
    for (std::size_t i = 0; i < deviceCount; ++i) {
        TJson item = TJson::object();
        item["p"] = PathFrom(in);
        const std::uint8_t flags = in.Byte();
        if (flags & 1) item["d"] = true;
        item["s"] = NumberFrom(in);
        item["m"] = NumberFrom(in);
        item["i"] = std::int64_t(in.Byte() % 8);
        if (flags & 2) item["b"] = true;
        if (flags & 4) item["s"] = "7"; // mistyped: reads as the default
        items.push_back(std::move(item));
    }
    answer["items"] = std::move(items);
    answer["free"] = NumberFrom(in);
    const std::optional<TJson> delivered = JsonParse(JsonText(answer));
    LS_FUZZ_CHECK(delivered && IsWholeTree(&*delivered));
    const TTreeAnswer tree = ReadTree(&*delivered);
    LS_FUZZ_CHECK(tree.items.size() == deviceCount);
    TDeviceListing device = ReadDeviceItems(tree.items, "Photos");
    for (const auto& [key, item] : device.items) {
        LS_FUZZ_CHECK(key == NormalKey(item.path));
        LS_FUZZ_CHECK(!item.path.empty() && item.path.front() != '/');
        for (const std::string& bad : {std::string(".."), std::string(".")}) {
            LS_FUZZ_CHECK(item.path != bad &&
                          item.path.find("/" + bad + "/") == std::string::npos &&
                          item.path.rfind(bad + "/", 0) != 0);
        }
    }

    TListing local;
    for (std::size_t i = 0; i < localCount; ++i) {
        TItem item;
        item.path = PathFrom(in);
        const std::uint8_t flags = in.Byte();
        item.isDir = flags & 1;
        item.busy = flags & 2;
        item.size = item.isDir ? 0 : NumberFrom(in);
        item.mtime = item.isDir ? 0 : NumberFrom(in);
        local[NormalKey(item.path)] = item;
    }
    TBase base;
    for (std::size_t i = 0; i < baseCount; ++i) {
        TBaseEntry entry;
        entry.d = in.Bool();
        entry.pp = PathFrom(in);
        entry.lp = in.Bool() ? entry.pp : PathFrom(in);
        entry.ps = NumberFrom(in);
        entry.pm = NumberFrom(in);
        entry.ls = NumberFrom(in);
        entry.lm = NumberFrom(in);
        entry.pi = in.Byte() % 8;
        entry.ln = in.Byte() % 8;
        base[NormalKey(entry.pp)] = entry;
    }

    DropBadNames(device.badPaths, base, local);
    // A move seen on either side rekeys a subtree.
    if (in.Bool() && !local.empty()) {
        // Keys copied: the moves take the old entries out of the maps.
        const std::string target = PathFrom(in), localKey = local.begin()->first;
        MoveItems(local, localKey, target);
        if (!base.empty()) {
            const std::string baseKey = base.begin()->first;
            MoveBase(base, baseKey, target, target);
        }
    }

    TKeySet skip;
    for (const auto& group : CaseTwins(device.items, local)) {
        LS_FUZZ_CHECK(group.size() >= 2);
        skip.insert(group.begin(), group.end());
    }
    TKeySet unlisted;
    for (const std::string& path : device.badPaths) unlisted.insert(NormalKey(path));
    const TClassified classified = ClassifyKeys(device.items, local, base, skip, unlisted);
    LS_FUZZ_CHECK(Sorted(classified.plan));
    for (const TPlanOp& op : classified.plan) {
        LS_FUZZ_CHECK(device.items.count(op.path) || local.count(op.path) || base.count(op.path));
        LS_FUZZ_CHECK(!skip.count(op.path));
        LS_FUZZ_CHECK(op.count >= 0);
    }

    THoldInput input;
    input.baseCount = base.size();
    input.allowDeletes = std::int32_t(in.Byte() % 4);
    input.deviceFree = NumberFrom(in);
    input.localFree = NumberFrom(in);
    const THolds holds = ComputeHolds(classified.plan, device.items, local, input);
    const TPlanTotals totals = PlanTotals(classified.plan, device.items, local, holds);
    LS_FUZZ_CHECK(totals.files >= 0 && totals.bytes >= 0);
    LS_FUZZ_CHECK(holds.uploadBytes >= 0 && holds.downloadBytes >= 0);
    for (const auto& [key, item] : device.items) (void)FolderChanged(device.items, base, key, true);
    for (const auto& [key, item] : local) (void)FolderChanged(local, base, key, false);
    for (const auto& [key, entry] : base) LS_FUZZ_CHECK(DeletionCount(base, key) >= 1);
    return 0;
}

// The one key order: a strict total order over any bytes, consistent with
// its three-way form, and NormalKey settles after one pass.
LS_FUZZ_TARGET(keys) {
    TInput in(data, size);
    const std::string a = in.Bytes(40), b = in.Bytes(40), c = in.Rest().substr(0, 40);
    LS_FUZZ_CHECK(!KeyLess(a, a));
    LS_FUZZ_CHECK(KeyCompare(a, a) == 0);
    const int ab = KeyCompare(a, b);
    LS_FUZZ_CHECK((ab < 0) == KeyLess(a, b) && (ab > 0) == KeyLess(b, a));
    LS_FUZZ_CHECK((ab == 0) == (a == b));
    if (KeyLess(a, b) && KeyLess(b, c)) LS_FUZZ_CHECK(KeyLess(a, c));
    const std::string n = NormalKey(a);
    LS_FUZZ_CHECK(NormalKey(n) == n);
    (void)SplitStem(a);
    (void)CaseClashLeaf(a);
    return 0;
}

} // namespace Ls::Test
