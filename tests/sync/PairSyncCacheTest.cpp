// The local listing cache that a run borrows: it comes back as the folder
// was listed (also what the run set aside under names reported as bad), and
// after a run that changed the folder it is empty, so that the next run lists
// the folder again.

#include "PairSyncFixture.h"

#include "sync/LsListings.h"
#include "sync/LsSyncClock.h"

namespace Ls::Test {
namespace {

using PairSyncCache = PairSyncFixture;

std::string Described(const TListing& listing) {
    std::string out;
    for (const auto& [key, item] : listing) {
        out += key + "|" + item.path + "|" + std::to_string(item.isDir) + "|" +
               std::to_string(item.size) + "|" + std::to_string(item.mtime) + "|" +
               std::to_string(item.busy) + "\n";
    }
    return out;
}

TEST_F(PairSyncCache, QuietRunGivesTheListingBackWhole) {
    PutPhone("same.txt", "same", T0);
    PutLocal("same.txt", "same", T0);
    PutPhone("aux/theirs.txt", "x", T0); // a name this computer must not use
    PutLocal("aux/mine.txt", "y", T0);   // the run leaves it out, the cache keeps it
    PutLocal("sub/deep.txt", "z", T0);
    TListing listed;
    ASSERT_TRUE(ScanLocal(Temp / "local", "", listed, NowMs()));
    ASSERT_EQ(listed.count("aux/mine.txt"), 1u);

    const TRunResult first = Sync(true);
    ASSERT_TRUE(first.ok) << first.Texts();
    ASSERT_EQ(first.state.badNames.size(), 1u);
    EXPECT_EQ(first.Count("write"), 1) << first.Texts(); // sub/deep.txt
    EXPECT_FALSE(first.changedLocal);
    EXPECT_EQ(Described(Cache), Described(listed));

    // From the cache, the same as from the folder: nothing to do.
    const TRunResult second = Sync(false);
    ASSERT_TRUE(second.ok) << second.Texts();
    EXPECT_EQ(second.Count("write") + second.Count("read") + second.Count("delete"), 0)
        << second.Texts();
    EXPECT_EQ(Described(Cache), Described(listed));
    EXPECT_FALSE(PhoneHas("aux/mine.txt"));
}

TEST_F(PairSyncCache, RunThatChangesTheFolderLeavesTheCacheToBeListedAgain) {
    PutLocal("kept.txt", "k", T0);
    ASSERT_TRUE(Sync(true).ok);
    ASSERT_FALSE(Cache.empty());
    PutPhone("new.txt", "n", T0);
    const TRunResult run = Sync(false);
    ASSERT_TRUE(run.ok) << run.Texts();
    EXPECT_TRUE(run.changedLocal);
    EXPECT_TRUE(LocalHas("new.txt"));
    EXPECT_TRUE(Cache.empty());
    // The next run lists the folder, finds the download and has nothing to do.
    const TRunResult next = Sync(false);
    ASSERT_TRUE(next.ok) << next.Texts();
    EXPECT_EQ(next.Count("write") + next.Count("read") + next.Count("delete"), 0) << next.Texts();
    EXPECT_EQ(Cache.count("new.txt"), 1u);
    EXPECT_EQ(Cache.count("kept.txt"), 1u);
}

} // namespace
} // namespace Ls::Test
