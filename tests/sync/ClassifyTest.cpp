// The decisions of a run as tables: one row per situation of a key.

#include <limits>

#include <gtest/gtest.h>

#include <limits>

#include "sync/LsClassify.h"
#include "sync/LsSyncConst.h"

namespace Ls::Test {
namespace {

// Pins down how two listings and the base of known entries turn into a plan, when parts of a plan
// are held back, and what conflict copies are called. Small builders make entries and put them
// into listings and bases keyed by path; the tests hand these to ClassifyKeys, while ComputeHolds
// and PlanTotals get a plan written out by hand together with its listings. The argument order
// matters throughout: device first, local second, base third. Sizes and times are plain numbers,
// so nothing here depends on a disk, a clock or a device.
TItem File(const std::string& path, std::int64_t size, std::int64_t mtime, bool busy = false) {
    TItem item;
    item.path = path;
    item.size = size;
    item.mtime = mtime;
    item.busy = busy;
    return item;
}

// Leaves size and mtime at their defaults, so two folders built here differ by path alone. A busy
// folder needs its flag set afterwards.
TItem Dir(const std::string& path) {
    TItem item;
    item.path = path;
    item.isDir = true;
    return item;
}

// Both halves of the entry get the same path, size and time. A file listed with these numbers
// therefore counts as unchanged on either side, and a test may swap its two listings without
// building another base.
TBaseEntry BaseFile(const std::string& path, std::int64_t size, std::int64_t mtime) {
    TBaseEntry entry;
    entry.pp = entry.lp = path;
    entry.ps = entry.ls = size;
    entry.pm = entry.lm = mtime;
    return entry;
}

// Set against a file of the same path in a listing, this entry makes the case of a base of the
// other kind, where the base is no proof that the file was synced before.
TBaseEntry BaseDir(const std::string& path) {
    TBaseEntry entry;
    entry.d = true;
    entry.pp = entry.lp = path;
    return entry;
}

// The path is taken as the key exactly as written, letter case included, so that case twins stay
// two entries. A path given twice keeps the later item.
TListing Listing(std::initializer_list<TItem> items) {
    TListing listing;
    for (const TItem& item : items) listing[item.path] = item;
    return listing;
}

// Keyed by pp, which the two builders set equal to lp, so either would give the same key here.
TBase Base(std::initializer_list<TBaseEntry> entries) {
    TBase base;
    for (const TBaseEntry& entry : entries) base[entry.pp] = entry;
    return base;
}

// The members stand in the order of the arguments of ClassifyKeys, followed by the expected plan.
// Both listings have the same type, so swapping them in a row still compiles and turns, say, a
// download into an upload.
struct TRow {
    const char* name;
    TListing device;
    TListing local;
    TBase base;
    TPlan plan;
};

TEST(Classify, EveryKeyGetsItsOperation) {
    // The last number of an operation counts the entries a deletion takes away: 1 for a single
    // file, 0 for the other kinds, PlanForget included. Example: the device still has "a" with 5
    // bytes at time 100, as the base does, so its absence here becomes a deletion there with count
    // 1; with 6 bytes at 200 the same absence becomes a download with count 0. An empty plan means
    // that the key is left alone.
    const std::vector<TRow> rows = {
        // New on one side.
        {"new device file", Listing({File("a", 5, 100)}), {}, {}, {{PlanDownload, "a", 0}}},
        {"new device folder", Listing({Dir("d")}), {}, {}, {{PlanLocalMkdir, "d", 0}}},
        {"new local file", {}, Listing({File("a", 5, 100)}), {}, {{PlanUpload, "a", 0}}},
        {"new local folder", {}, Listing({Dir("d")}), {}, {{PlanPhoneMkdir, "d", 0}}},
        // Deleted on one side, unchanged on the other.
        {"deleted here",
         Listing({File("a", 5, 100)}),
         {},
         Base({BaseFile("a", 5, 100)}),
         {{PlanPhoneDelete, "a", 1}}},
        {"deleted on device",
         {},
         Listing({File("a", 5, 100)}),
         Base({BaseFile("a", 5, 100)}),
         {{PlanLocalDelete, "a", 1}}},
        {"gone on both sides", {}, {}, Base({BaseFile("a", 5, 100)}), {{PlanForget, "a", 0}}},
        // Deleted on one side, changed on the other: the change wins.
        {"deleted here, changed on device",
         Listing({File("a", 6, 200)}),
         {},
         Base({BaseFile("a", 5, 100)}),
         {{PlanDownload, "a", 0}}},
        {"deleted on device, changed here",
         {},
         Listing({File("a", 5, 101)}),
         Base({BaseFile("a", 5, 100)}),
         {{PlanUpload, "a", 0}}},
        {"base of the other kind",
         Listing({File("a", 5, 100)}),
         {},
         Base({BaseDir("a")}),
         {{PlanDownload, "a", 0}}},
        // Busy entries are left alone whatever else holds.
        {"device busy", Listing({File("a", 5, 100, true)}), {}, Base({BaseFile("a", 5, 100)}), {}},
        {"local busy", {}, Listing({File("a", 5, 100, true)}), Base({BaseFile("a", 5, 100)}), {}},
        {"local busy, device changed",
         Listing({File("a", 9, 900)}),
         Listing({File("a", 5, 100, true)}),
         Base({BaseFile("a", 5, 100)}),
         {}},
        // Present on both sides.
        {"both folders", Listing({Dir("d")}), Listing({Dir("d")}), {}, {{PlanRecord, "d", 0}}},
        {"folder and file", Listing({Dir("d")}), Listing({File("d", 1, 1)}), {}, {}},
        {"unchanged",
         Listing({File("a", 5, 100)}),
         Listing({File("a", 5, 100)}),
         Base({BaseFile("a", 5, 100)}),
         {}},
        {"changed on device",
         Listing({File("a", 6, 200)}),
         Listing({File("a", 5, 100)}),
         Base({BaseFile("a", 5, 100)}),
         {{PlanDownload, "a", 0}}},
        {"changed here",
         Listing({File("a", 5, 100)}),
         Listing({File("a", 5, 300)}),
         Base({BaseFile("a", 5, 100)}),
         {{PlanUpload, "a", 0}}},
        {"both changed, same size, same time",
         Listing({File("a", 7, 10250)}),
         Listing({File("a", 7, 10250)}),
         Base({BaseFile("a", 5, 100)}),
         {{PlanRecord, "a", 0}}},
        // The base knew the file: a near time is no proof of one version.
        {"both changed, same size, 1.5 s apart",
         Listing({File("a", 7, 10000)}),
         Listing({File("a", 7, 11500)}),
         Base({BaseFile("a", 5, 100)}),
         {{PlanConflict, "a", 0}}},
        {"both changed, same size, 2.0 s apart",
         Listing({File("a", 7, 12000)}),
         Listing({File("a", 7, 10000)}),
         Base({BaseFile("a", 5, 100)}),
         {{PlanConflict, "a", 0}}},
        {"both changed, same size, 2.5 s apart",
         Listing({File("a", 7, 10000)}),
         Listing({File("a", 7, 12500)}),
         Base({BaseFile("a", 5, 100)}),
         {{PlanConflict, "a", 0}}},
        {"both changed, other sizes",
         Listing({File("a", 7, 10000)}),
         Listing({File("a", 8, 10000)}),
         Base({BaseFile("a", 5, 100)}),
         {{PlanConflict, "a", 0}}},
        {"new on both, identical",
         Listing({File("a", 7, 10000)}),
         Listing({File("a", 7, 11999)}),
         {},
         {{PlanRecord, "a", 0}}},
        {"new on both, different",
         Listing({File("a", 7, 10000)}),
         Listing({File("a", 7, 12001)}),
         {},
         {{PlanConflict, "a", 0}}},
        {"new on both, near times with milliseconds",
         Listing({File("a", 7, 10300)}),
         Listing({File("a", 7, 11300)}),
         {},
         {{PlanConflict, "a", 0}}},
        {"base records a folder",
         Listing({File("a", 7, 10000)}),
         Listing({File("a", 8, 10000)}),
         Base({BaseDir("a")}),
         {{PlanConflict, "a", 0}}},
    };
    // Only the plan is compared, so for "folder and file" this shows that nothing is planned; that
    // the clash is reported has a test of its own. A failing row does not stop the ones after it.
    for (const TRow& row : rows) {
        const TClassified out = ClassifyKeys(row.device, row.local, row.base);
        EXPECT_EQ(out.plan, row.plan) << row.name;
    }
}

// Equal sizes, times within 2 s: in sync only where equality can be shown.
TEST(Classify, SameFileByTimesNeedsEqualTimesOrARoundingThatExplainsThem) {
    // The R values go in as the first file and the L values as the second. With inBase set,
    // nothing but equal times passes; without it, a rounding may explain the gap.
    struct TCase {
        const char* name;
        std::int64_t sizeR, timeR, sizeL, timeL;
        bool inBase, same;
    };
    // One time must be what the other becomes when rounded to a whole second, or to an even one
    // for FAT. 11999 goes down to the even second 10000, so those two match. 12900 can become
    // 12000, 13000 or 14000 but not 11000, so that pair fails although it is only 1900 ms apart.
    // 10300 is no whole second, so it cannot be a rounded 11300. For negative times, down means
    // away from zero: -1500 becomes -2000, where a plain integer division would end at -1000.
    const std::vector<TCase> cases = {
        {"equal times", 7, 10250, 7, 10250, false, true},
        {"equal times, base knew it", 7, 10250, 7, 10250, true, true},
        {"other sizes", 7, 10000, 8, 10000, false, false},
        {"down to the second", 7, 10000, 7, 10999, false, true},
        {"up to the second", 7, 11000, 7, 10001, false, true},
        {"odd whole second to the even one (FAT)", 7, 10000, 7, 11000, false, true},
        {"two even seconds apart", 7, 10000, 7, 12000, false, false},
        {"down to the even second (FAT)", 7, 10000, 7, 11999, false, true},
        {"up to the even second (FAT)", 7, 12000, 7, 10500, false, true},
        {"odd second is no FAT time", 7, 11000, 7, 12900, false, false},
        {"both carry milliseconds", 7, 10300, 7, 11300, false, false},
        {"milliseconds, 1 ms apart", 7, 10300, 7, 10301, false, false},
        {"beyond 2 s", 7, 10000, 7, 12001, false, false},
        {"rounded, but the base knew it", 7, 10000, 7, 10999, true, false},
        {"a second apart, base knew it", 7, 10300, 7, 11300, true, false},
        {"negative times round too", 7, -2000, 7, -1500, false, true},
    };
    // Both orders are needed: a rule that rounded only its second argument would accept 10000
    // against 10999 and miss the same pair swapped.
    for (const TCase& c : cases) {
        EXPECT_EQ(
            SameFileByTimes(File("a", c.sizeR, c.timeR), File("a", c.sizeL, c.timeL), c.inBase),
            c.same)
            << c.name;
        // The rule does not depend on which side holds which time.
        EXPECT_EQ(
            SameFileByTimes(File("a", c.sizeL, c.timeL), File("a", c.sizeR, c.timeR), c.inBase),
            c.same)
            << c.name << " (sides swapped)";
    }
}

// The base agrees with the folder here, so the device's file could pass for a plain change. A
// difference of kind still yields no operation, and the key is handed back in typeClashes instead.
TEST(Classify, TypeClashIsReportedNotPlanned) {
    const TClassified out =
        ClassifyKeys(Listing({File("x", 1, 1)}), Listing({Dir("x")}), Base({BaseDir("x")}));
    EXPECT_TRUE(out.plan.empty());
    EXPECT_EQ(out.typeClashes, std::vector<std::string>{"x"});
}

TEST(Classify, FolderDeletedHereIsOneDeletionOnTheDevice) {
    // 'd b' sorts between 'd' and 'd/x': the subtree is not contiguous with its
    // folder in key order, and must still be passed over.
    const TListing device = Listing({Dir("d"), File("d b", 1, 1), File("d/x", 1, 1), Dir("d/e"),
                                     File("d/e/y", 2, 2), File("d0", 3, 3)});
    // A space sorts before "/" and "0" right after it, so these two names stand on either side of
    // the keys below "d/". A pass over the subtree that ended at the first foreign key would stop
    // at "d b" and plan d/e, d/e/y and d/x separately.
    const TListing local = Listing({File("d b", 1, 1), File("d0", 3, 3)});
    const TBase base = Base({BaseDir("d"), BaseFile("d b", 1, 1), BaseFile("d/x", 1, 1),
                             BaseDir("d/e"), BaseFile("d/e/y", 2, 2), BaseFile("d0", 3, 3)});
    // Four is the folder itself plus d/x, d/e and d/e/y. "d b" and "d0" match the base on both
    // sides and add nothing.
    const TPlan expected = {{PlanPhoneDelete, "d", 4}};
    EXPECT_EQ(ClassifyKeys(device, local, base).plan, expected);
    // The same from the other side.
    const TPlan mirrored = {{PlanLocalDelete, "d", 4}};
    EXPECT_EQ(ClassifyKeys(local, device, base).plan, mirrored);
}

// A single entry unknown to the base is enough to keep the folder from going as one deletion; its
// contents are then decided key by key.
TEST(Classify, FolderDeletedHereWhileDeviceAddedAFileIsRestored) {
    const TListing device = Listing({Dir("d"), File("d/old", 1, 1), File("d/new", 2, 2)});
    const TBase base = Base({BaseDir("d"), BaseFile("d/old", 1, 1)});
    // The folder comes first because d/new needs it to exist here. d/old is still as the base has
    // it, so its deletion is carried out, with a count of 1 for itself alone.
    const TPlan expected = {
        {PlanLocalMkdir, "d", 0}, {PlanDownload, "d/new", 0}, {PlanPhoneDelete, "d/old", 1}};
    EXPECT_EQ(ClassifyKeys(device, {}, base).plan, expected);
    // A changed file below counts as a change of the folder too.
    EXPECT_TRUE(FolderChanged(Listing({Dir("d"), File("d/old", 1, 9)}), base, "d", true));
    // The base knows d/old as a file, so a folder of that name is a change of kind and counts,
    // although no size or time tells of it.
    EXPECT_TRUE(FolderChanged(Listing({Dir("d"), Dir("d/old")}), base, "d", true));
    // Entries gone from below it are a deletion, not a change.
    EXPECT_FALSE(FolderChanged(Listing({Dir("d")}), base, "d", true));
    // An entry equal to the base, 1 byte at time 1, is no change with the last argument false
    // either.
    EXPECT_FALSE(FolderChanged(Listing({Dir("d"), File("d/old", 1, 1)}), base, "d", false));
}

TEST(Classify, DeviceFolderHoldingAnUnsyncedNameIsNotDeleted) {
    // Deleted here; the device folder also holds 'd/aux.txt', which was never
    // synced: deleting the folder there would take it along.
    const TListing device = Listing({Dir("d"), File("d/x", 1, 1)});
    const TBase base = Base({BaseDir("d"), BaseFile("d/x", 1, 1)});
    const TPlan kept = {{PlanLocalMkdir, "d", 0}, {PlanPhoneDelete, "d/x", 1}};
    // The fourth argument, the keys to skip, is empty; the fifth names what the device holds but
    // was never synced. One such name below "d" turns the single deletion of the folder into a
    // deletion of d/x alone, and the folder is made here again.
    EXPECT_EQ(ClassifyKeys(device, {}, base, {}, TKeySet{"d/aux.txt"}).plan, kept);
    // "d0/aux.txt" and "dx" begin with the same letter but do not lie below "d/", so they protect
    // nothing: the folder and d/x go together, hence 2.
    const TPlan gone = {{PlanPhoneDelete, "d", 2}};
    EXPECT_EQ(ClassifyKeys(device, {}, base, {}, TKeySet{"d0/aux.txt", "dx"}).plan, gone);
}

TEST(Classify, PlanIsInKeyOrder) {
    // Given out of order on purpose. In bytes a space is 0x20, "/" is 0x2F and "0" is 0x30, which
    // puts "a b" between the folder and its file and "a0" last. A folder precedes its contents
    // because its key is a prefix of theirs.
    const TListing device =
        Listing({File("a0", 1, 1), File("a/x", 1, 1), File("a b", 1, 1), Dir("a")});
    const TClassified out = ClassifyKeys(device, {}, {});
    std::vector<std::string> keys;
    for (const TPlanOp& op : out.plan) keys.push_back(op.path);
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "a b", "a/x", "a0"}));
}

TEST(Classify, LetterCaseTwinsAcrossOrWithinSidesAreLeftAlone) {
    const TListing device = Listing({File("report.txt", 1, 1), File("Same.txt", 1, 1),
                                     Dir("Photos"), File("Photos/a.jpg", 1, 1)});
    const TListing local =
        Listing({File("Report.txt", 2, 2), File("report.txt", 1, 1), File("Same.txt", 1, 1),
                 Dir("photos"), File("photos/b.jpg", 1, 1)});
    const auto groups = CaseTwins(device, local);
    // The groups are indexed next, so a wrong count must end the test here.
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0], (std::vector<std::string>{"Photos", "photos"}));
    // report.txt exists on both sides but is named once, and capitals sort first. Same.txt is
    // spelled alike on both sides and so is no twin.
    EXPECT_EQ(groups[1], (std::vector<std::string>{"Report.txt", "report.txt"}));
    TKeySet skip;
    // The set gets the two spellings of the folder but not Photos/a.jpg or photos/b.jpg. Neither
    // file appears in the plan expected below, so skipping a folder covers what lies under it.
    for (const auto& group : groups) skip.insert(group.begin(), group.end());
    const TBase base = Base({BaseFile("report.txt", 1, 1)});
    // Without the skip, the twin here would be uploaded and the synced one
    // deleted on the device: on a device that ignores case, the same file.
    const TPlan untouched = {{PlanRecord, "Same.txt", 0}};
    EXPECT_EQ(ClassifyKeys(device, local, base, skip).plan, untouched);
    EXPECT_FALSE(ClassifyKeys(device, local, base).plan.empty());
}

TEST(Classify, BusyFolderPassesOverItsContents) {
    // A folder here that could not be read is listed busy: what the device has
    // below it is neither deleted there nor copied here.
    TItem unreadable = Dir("d");
    unreadable.busy = true;
    // d/x is known to the base and missing on the other side, which would otherwise read as a
    // deletion; d/new is unknown to the base and would be copied. The busy folder has to stop
    // both.
    const TListing device = Listing({Dir("d"), File("d/x", 1, 1), File("d/new", 2, 2)});
    const TBase base = Base({BaseDir("d"), BaseFile("d/x", 1, 1)});
    EXPECT_TRUE(ClassifyKeys(device, Listing({unreadable}), base).plan.empty());
    EXPECT_TRUE(ClassifyKeys(Listing({unreadable}), device, base).plan.empty());
}

struct THoldRow {
    const char* name;
    int deletions;
    std::size_t baseCount;
    // A number, not a yes or no: 11 lets 11 deletions pass, 10 does not.
    std::int32_t allowDeletes;
    bool held;
};

// A hold needs both limits crossed, more than ten deletions and more than half of the base. 11 of
// 20 crosses both; 11 of 22 is exactly half; 10 of 10 is everything but not more than ten.
TEST(Holds, MassDeletionsWaitForConfirmation) {
    const std::vector<THoldRow> rows = {
        {"11 of 20", 11, 20, 0, true},
        {"11 of 22: not more than half", 11, 22, 0, false},
        {"10 of 10: not more than ten", 10, 10, 0, false},
        {"11 of 20 allowed", 11, 20, 11, false},
        {"11 of 20, fewer allowed", 11, 20, 10, true},
    };
    for (const THoldRow& row : rows) {
        TListing device;
        TPlan plan;
        for (int i = 0; i < row.deletions; ++i) {
            const std::string key = "f" + std::to_string(i);
            device[key] = File(key, 1, 1);
            // With a count of 1 for each key, the number of operations and the number of entries
            // deleted come to the same total.
            plan.push_back({PlanPhoneDelete, key, 1});
        }
        THoldInput input;
        input.baseCount = row.baseCount;
        input.allowDeletes = row.allowDeletes;
        const THolds holds = ComputeHolds(plan, device, {}, input);
        EXPECT_EQ(holds.deletes, row.held) << row.name;
        // The number is filled in whether or not the deletions are held.
        EXPECT_EQ(holds.deletions, row.deletions) << row.name;
    }
}

// A conflict moves a file each way, so it weighs on both sides: 2000 + 20 bytes to send and 1000 +
// 10 to receive. Each direction is checked against the free space of the side that receives.
TEST(Holds, SpaceHoldsOnlyItsDirection) {
    const TListing device = Listing({File("down", 1000, 1), File("both", 10, 1)});
    const TListing local = Listing({File("up", 2000, 1), File("both", 20, 1)});
    const TPlan plan = {
        {PlanDownload, "down", 0}, {PlanUpload, "up", 0}, {PlanConflict, "both", 0}};
    THoldInput input;
    input.deviceFree = SyncSpaceReserve + 2019; // 2020 bytes to send
    // With -1 nothing is held for lack of space here, although 1010 bytes are to be received.
    input.localFree = -1;
    THolds holds = ComputeHolds(plan, device, local, input);
    EXPECT_EQ(holds.uploadBytes, 2020);
    EXPECT_EQ(holds.downloadBytes, 1010);
    EXPECT_TRUE(holds.uploads);
    EXPECT_FALSE(holds.downloads);
    // Exactly enough above the reserve passes, while 2019 was one byte short. The local side now
    // gets the mirrored case, 1009 for 1010 bytes.
    input.deviceFree = SyncSpaceReserve + 2020;
    input.localFree = SyncSpaceReserve + 1009;
    holds = ComputeHolds(plan, device, local, input);
    EXPECT_FALSE(holds.uploads);
    EXPECT_TRUE(holds.downloads);

    // The announcement counts a conflict twice with both sizes, and leaves out
    // what is held.
    TPlanTotals totals = PlanTotals(plan, device, local, THolds{});
    // One file down, one up and two for the conflict; a default THolds leaves nothing out.
    EXPECT_EQ(totals.files, 4);
    EXPECT_EQ(totals.bytes, 1000 + 2000 + 10 + 20);
    THolds uploadsHeld;
    uploadsHeld.uploads = true;
    totals = PlanTotals(plan, device, local, uploadsHeld);
    // With uploads held the conflict drops out as a whole, including the 10 bytes it would have
    // received, so just "down" is left.
    EXPECT_EQ(totals.files, 1);
    EXPECT_EQ(totals.bytes, 1000);
}

// Device sizes and times are whatever the peer sent; extreme ones must not
// wrap the sums or the time comparison (found by the classify fuzzer).
TEST(Holds, PeerSizesAndTimesAtTheLimitsDoNotWrap) {
    constexpr std::int64_t Max = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t Min = std::numeric_limits<std::int64_t>::min();
    // Two sizes at the maximum overflow a plain sum. The negative size comes last in the plan, so
    // if it were subtracted the result would be five below the maximum. "t" is not in the plan and
    // serves the time comparison at the end.
    const TListing device =
        Listing({File("a", Max, 1), File("b", Max, 1), File("neg", -5, 1), File("t", 7, Max)});
    const TListing local = Listing({File("t", 7, Min)});
    const TPlan plan = {{PlanDownload, "a", 0}, {PlanDownload, "b", 0}, {PlanDownload, "neg", 0}};
    THoldInput input;
    // The need is already at the maximum, so a check that added the reserve to it would wrap and
    // find room.
    input.localFree = SyncSpaceReserve + 10;
    const THolds holds = ComputeHolds(plan, device, local, input);
    EXPECT_EQ(holds.downloadBytes, Max);
    EXPECT_TRUE(holds.downloads);
    const TPlanTotals totals = PlanTotals(plan, device, local, THolds{});
    // The file with the negative size still counts as a file, though it adds no bytes.
    EXPECT_EQ(totals.files, 3);
    EXPECT_EQ(totals.bytes, Max);

    // Same size, times as far apart as they can be: a conflict, not "the same".
    const TClassified classified = ClassifyKeys(Listing({File("t", 7, Max)}), local, {});
    ASSERT_EQ(classified.plan.size(), 1u);
    // A plain Max - Min would wrap to -1, which looks like a gap of one millisecond.
    EXPECT_EQ(classified.plan[0].kind, PlanConflict);
}

TEST(ConflictNames, TagTimeAndNumbering) {
    const std::string suffix = ConflictSuffix("iPhone 13 Pro", "05.03 14-07");
    EXPECT_EQ(suffix, " (conflict iPhone 13 Pro 05.03 14-07)");
    // A colon in a device name becomes an underscore, because Windows does not allow it in file
    // names.
    EXPECT_EQ(ConflictSuffix("Anna: iPhone", "05.03 14-07"),
              " (conflict Anna_ iPhone 05.03 14-07)");
    // The third argument of ConflictPath answers whether a name is already taken.
    const auto none = [](const std::string&) { return false; };
    EXPECT_EQ(ConflictPath("Report.docx", suffix, none),
              "Report (conflict iPhone 13 Pro 05.03 14-07).docx");
    // The suffix goes before the last extension of the leaf, so ".tar" stays with the stem. A
    // leading dot, as in ".bashrc", starts no extension, and the folder part is left as it is.
    EXPECT_EQ(ConflictPath("a/b.tar.gz", " (c)", none), "a/b.tar (c).gz");
    EXPECT_EQ(ConflictPath(".bashrc", " (c)", none), ".bashrc (c)");
    EXPECT_EQ(ConflictPath("dir/README", " (c)", none), "dir/README (c)");
    // Taken names are skipped: " 2" follows the closing parenthesis.
    const auto first = [](const std::string& key) { return key == "Report (c).docx"; };
    // Numbering starts at 2, the name without a number being the first.
    EXPECT_EQ(ConflictPath("Report.docx", " (c)", first), "Report (c) 2.docx");
    const auto all = [](const std::string&) { return true; };
    // The search is bounded: when every name is taken it ends with 99 and returns that one, so a
    // returned path is not in itself proof of a free name.
    EXPECT_EQ(ConflictPath("Report.docx", " (c)", all), "Report (c) 99.docx");
}

TEST(ConflictNames, StemAndCaseClashSuggestion) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"report.txt", "report 2.txt"}, {"README", "README 2"}, {".env", ".env 2"},
        {"a.b.c", "a.b 2.c"},           {".a.b", ".a 2.b"},
    };
    // The number follows the same split as the conflict suffix: before the last dot, unless that
    // dot opens the name. ".a.b" has both kinds of dot and becomes ".a 2.b".
    for (const auto& [leaf, suggestion] : rows) EXPECT_EQ(CaseClashLeaf(leaf), suggestion) << leaf;
    EXPECT_EQ(SplitStem("x.").stem, "x");
    // A trailing dot is an extension of its own, so stem and ext put together give the leaf back.
    EXPECT_EQ(SplitStem("x.").ext, ".");
}

// Times and sizes at the ends of their range: the gap of two times and the
// sums of sizes are computed without overflow.
TEST(Classify, ExtremeTimesAndSizesNeitherOverflowNorHideAConflict) {
    constexpr std::int64_t Min = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t Max = std::numeric_limits<std::int64_t>::max();
    const struct {
        const char* name;
        std::int64_t device, local;
        TPlanKind kind;
    } rows[] = {
        {"device at the earliest", Min, 1700000000000, PlanConflict},
        {"local at the earliest", 1700000000000, Min, PlanConflict},
        {"both ends", Min, Max, PlanConflict},
        {"the other ends", Max, Min, PlanConflict},
        {"both at the earliest", Min, Min, PlanRecord},
        // Known to the base: any other time is another version.
        {"within the slack", Max - SyncTimeSlackMs, Max, PlanConflict},
    };
    for (const auto& row : rows) {
        // The base has 4 bytes where both sides have 5, so both count as changed in every row and
        // the times alone decide between a record and a conflict.
        const TClassified out =
            ClassifyKeys(Listing({File("a", 5, row.device)}), Listing({File("a", 5, row.local)}),
                         Base({BaseFile("a", 4, 100)}));
        ASSERT_EQ(out.plan.size(), 1u) << row.name;
        EXPECT_EQ(out.plan[0].kind, row.kind) << row.name;
    }
    // Unknown to the base, times rounded near the ends are compared without overflow.
    EXPECT_TRUE(SameFileByTimes(File("a", 5, Max - 807), File("a", 5, Max), false));
    // The maximum ends in 775807. Less 807 it is a whole second, ending in 775000; less 1807 it is
    // the second before, ending in 774000, which is even and so what FAT would keep.
    EXPECT_TRUE(SameFileByTimes(File("a", 5, Max - 1807), File("a", 5, Max), false)); // FAT
    EXPECT_FALSE(SameFileByTimes(File("a", 5, Max - 2500), File("a", 5, Max), false));
    // The minimum is no whole second and neither is the time 1000 ms later, so no rounding
    // explains the gap. Adding 808 gives a whole second, which the later time reaches by rounding
    // down.
    EXPECT_FALSE(SameFileByTimes(File("a", 5, Min), File("a", 5, Min + 1000), false));
    EXPECT_TRUE(SameFileByTimes(File("a", 5, Min + 808), File("a", 5, Min + 1000), false));
    const TListing device = Listing({File("x", Max, 1), File("y", Max, 1)});
    const TListing local = Listing({File("x", Max, 1), File("y", 5, 1)});
    // The conflict on "x" alone needs the maximum in both directions, and "y" adds another maximum
    // to the downloads. The sums must stay at the maximum for both holds to be set.
    const TPlan plan = {{PlanConflict, "x", 0}, {PlanDownload, "y", 0}};
    THoldInput input;
    input.localFree = SyncSpaceReserve + 1000;
    input.deviceFree = SyncSpaceReserve + 1000;
    const THolds holds = ComputeHolds(plan, device, local, input);
    EXPECT_EQ(holds.downloadBytes, Max);
    EXPECT_TRUE(holds.downloads);
    EXPECT_TRUE(holds.uploads);
    EXPECT_EQ(PlanTotals(plan, device, local, THolds{}).bytes, Max);
}

} // namespace
} // namespace Ls::Test
