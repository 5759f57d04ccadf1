// Runs that download from the phone and delete here while someone who can
// write in the pair's folder swaps a subfolder for a link to a folder
// outside it, over and over: nothing lands outside and nothing outside goes
// to the Trash, whatever the moment.

#include "PairSyncFixture.h"

#include "files/LsLocalFs_linux.h"
#include "support/LsLinkSwap.h"

namespace Ls::Test {
namespace {

// With the kernel's resolution beneath a folder, and with the walk that
// stands in for it.
class PairSyncRace : public PairSyncFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        PairSyncFixture::SetUp();
        if (!GetParam()) Disk = &LinuxFs::WalkOnlySystemFs();
    }
};

TEST_P(PairSyncRace, ASubfolderSwappedForALinkLeadsNoCopyOrDeletionOutside) {
    const std::filesystem::path outside = Temp / "outside";
    std::filesystem::create_directories(outside);
    // Enough synced files beside the subfolder that deleting a few there is
    // never held for confirmation.
    for (int i = 0; i < 30; ++i) PutPhone("keep" + std::to_string(i) + ".txt", "k", T0);
    std::filesystem::create_directories(LocalFile("sub"));
    ASSERT_TRUE(Sync().ok);
    int swaps = 0;
    for (int round = 0; round < 4; ++round) {
        const std::string r = std::to_string(round);
        // Files on both sides that the phone then deletes: the run deletes
        // them here. Files of the same names outside must stay.
        for (int i = 0; i < 6; ++i) {
            const std::string name = "sub/old" + r + "-" + std::to_string(i) + ".txt";
            PutPhone(name, "old", T0);
            PutLocal(name, "old", T0);
            WriteText((outside / name.substr(4)).string(), "OUTSIDE");
        }
        ASSERT_TRUE(Sync().ok);
        for (int i = 0; i < 6; ++i) {
            std::filesystem::remove(PhoneFile("sub/old" + r + "-" + std::to_string(i) + ".txt"));
        }
        for (int i = 0; i < 40; ++i) {
            PutPhone("sub/new" + r + "-" + std::to_string(i) + ".txt", "new", T0 + 1000);
        }
        const auto before = Snapshot(outside);
        {
            TSwapper swapper(LocalFile("sub"), outside);
            for (int run = 0; run < 3; ++run) (void)Sync();
            swapper.Stop();
            swaps += swapper.Swaps();
        }
        EXPECT_EQ(Snapshot(outside), before) << "round " << round;
    }
    EXPECT_GT(swaps, 0);
}

INSTANTIATE_TEST_SUITE_P(Resolve, PairSyncRace, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Kernel" : "Walk"; });

} // namespace
} // namespace Ls::Test
