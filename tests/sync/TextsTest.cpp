// The texts that are chosen rather than just assembled, and the roots of
// network locations.

#include <gtest/gtest.h>

#include "files/LsMounts.h"
#include "sync/LsSyncClock.h"
#include "sync/LsSyncTexts.h"

namespace Ls::Test {
namespace {

TEST(SyncTexts, WhereADeletionOnTheDeviceWent) {
    struct TRow {
        bool isComputer;
        const char* model;
        const char* bin;
        const char* place;
    };
    // For a computer the bin "network" decides before the model does; without it the model picks
    // Trash or Recycle Bin, as MAC and Linux against Windows show. For a phone the bin changes
    // nothing.
    const std::vector<TRow> rows = {
        {false, "iPhone14,2", "", "Recently Deleted on the iPhone"},
        {false, "iPhone14,2", "network", "Recently Deleted on the iPhone"},
        {true, "Windows", "network", ".Larkspan Trash on the network drive of Desk"},
        {true, "MAC", "", "the Trash on Desk"},
        {true, "Linux", "", "the Trash on Desk"},
        {true, "Windows", "", "the Recycle Bin on Desk"},
    };
    for (const TRow& row : rows) {
        EXPECT_EQ(DeviceTrashPlace(row.isComputer, row.model, "Desk", row.bin), row.place)
            << row.model << " " << row.bin;
    }
    EXPECT_EQ(LocalTrashPlace(false), "the Trash");
    EXPECT_EQ(LocalTrashPlace(true), ".Larkspan Trash on the network drive");
}

TEST(SyncTexts, UploadErrorsByWord) {
    // Two words have a sentence of their own, and the one for localRead leaves the device out
    // because the fault is on this side. A word without one, such as exists, is quoted as it came
    // in the general sentence.
    EXPECT_EQ(UploadFailedText("localRead", "a/b.txt", "Desk"),
              "\"a/b.txt\" is open in another program. It will be copied later.");
    EXPECT_EQ(UploadFailedText("noSpace", "b.txt", "the iPhone"),
              "Not enough space on the iPhone for \"b.txt\".");
    EXPECT_EQ(UploadFailedText("exists", "b.txt", "Desk"),
              "Could not copy \"b.txt\" to Desk: exists.");
}

TEST(SyncTexts, StatusLines) {
    EXPECT_EQ(HeldStatus(12), "12 deletions wait for confirmation");
    const std::string clock = ClockText(NowMs());
    ASSERT_EQ(clock.size(), 5u);
    EXPECT_EQ(clock[2], ':');
    EXPECT_EQ(SyncedStatus(false, NowMs()).rfind("Synced at ", 0), 0u);
    EXPECT_EQ(SyncedStatus(true, NowMs()).rfind("Synced with warnings at ", 0), 0u);
    const std::string stamp = ConflictTimeText(NowMs());
    // The length is asserted first because an index beyond the end of a shorter string would be
    // undefined.
    ASSERT_EQ(stamp.size(), 11u); // "dd.mm hh-nn"
    EXPECT_EQ(stamp[2], '.');
    EXPECT_EQ(stamp[5], ' ');
    EXPECT_EQ(stamp[8], '-');
}

TEST(NetworkRoots, DriveShareAndMount) {
    // A root ends in a backslash even when the path given stops at the share. A path starting with
    // \\?\UNC is returned whole.
    EXPECT_EQ(NetworkRoot("Z:\\Photos\\2024"), "Z:\\");
    EXPECT_EQ(NetworkRoot("\\\\nas\\share\\Photos"), "\\\\nas\\share\\");
    EXPECT_EQ(NetworkRoot("\\\\nas\\share"), "\\\\nas\\share\\");
    EXPECT_EQ(NetworkRoot("\\\\?\\UNC\\nas\\share\\x"), "\\\\?\\UNC\\nas\\share\\x");
    // /proc is a mount of its own on Linux, so the search stops there and does not go up to /.
    const std::string root = NetworkRoot("/proc/self/status");
    EXPECT_EQ(root, "/proc");
}

} // namespace
} // namespace Ls::Test
