// Renames and moves on either side are repeated on the other side instead of
// copying the data again.

#include "PairSyncFixture.h"
#include "crypto/LsJson.h"

namespace Ls::Test {
namespace {

using PairSyncMoves = PairSyncFixture;

// Unlike a delete and a new download, a rename keeps the inode number. The same number before and
// after shows that the local file itself was moved.
TEST_F(PairSyncMoves, FileRenamedOnThePhoneIsRenamedHereWithoutACopy) {
    PutPhone("draft.txt", "text", T0);
    ASSERT_TRUE(Sync().ok);
    const std::int64_t node = FileIdOf(LocalFile("draft.txt"));
    std::filesystem::create_directories(PhoneFile("final"));
    std::filesystem::rename(PhoneFile("draft.txt"), PhoneFile("final/report.txt"));
    const TRunResult run = Sync();
    ASSERT_TRUE(run.ok);
    EXPECT_EQ(run.Count("read"), 0) << run.Texts();
    EXPECT_EQ(run.Count("delete"), 0);
    EXPECT_FALSE(LocalHas("draft.txt"));
    EXPECT_EQ(ReadText(LocalFile("final/report.txt")), "text");
    EXPECT_EQ(FileIdOf(LocalFile("final/report.txt")), node);
    EXPECT_TRUE(
        run.HasEvent("Renamed here like on the iPhone: \"draft.txt\" is now \"final/report.txt\""));
    EXPECT_TRUE(run.changedLocal);
    const TBase base = Store->LoadBase(PairId);
    ASSERT_TRUE(base.count("final/report.txt"));
    EXPECT_FALSE(base.count("draft.txt"));
    // The base entry moves to the new key and keeps the old mtime, while its local path follows
    // the new name. An entry left at the old name would look like a deleted file to the next run.
    EXPECT_EQ(base.at("final/report.txt").pm, T0);
    EXPECT_EQ(base.at("final/report.txt").lp, "final/report.txt");
    // A run with nothing to copy sends no plan, so the count of 0 shows that both sides and the
    // base agree.
    EXPECT_EQ(Sync().Count("plan"), 0);
}

// The rename must be recognised at the folder, not file by file, or the phone would get a hundred
// moves.
TEST_F(PairSyncMoves, FolderOfAHundredFilesRenamedHereIsOneMove) {
    for (int i = 0; i < 100; ++i) PutLocal("big/f" + std::to_string(i) + ".txt", "data", T0);
    ASSERT_TRUE(Sync().ok);
    std::filesystem::rename(LocalFile("big"), LocalFile("big renamed"));
    const TRunResult run = Sync();
    ASSERT_TRUE(run.ok);
    EXPECT_EQ(run.Count("move"), 1) << run.Texts();
    EXPECT_EQ(run.Count("write") + run.Count("read") + run.Count("delete"), 0);
    EXPECT_TRUE(run.HasEvent("Renamed on the iPhone like here: \"big\" is now \"big renamed\""));
    EXPECT_EQ(FilesBelow(PhoneFile("big renamed")).size(), 100u);
    EXPECT_FALSE(PhoneHas("big"));
    // The base holds folders too: 100 files and the folder itself make 101 entries, all carried
    // over to the new name.
    EXPECT_EQ(Store->LoadBase(PairId).size(), 101u);
    EXPECT_EQ(Sync().Count("plan"), 0);
}

// The target folder must exist on the phone before the move can put the file there. One mkdir for
// the deepest path covers "sorted" as well, since the move follows directly after it, yet the base
// must list both folders.
TEST_F(PairSyncMoves, FileMovedHereIntoANewFolderMakesTheFolderFirst) {
    PutLocal("loose.txt", "l", T0);
    ASSERT_TRUE(Sync().ok);
    std::filesystem::create_directories(LocalFile("sorted/2024"));
    std::filesystem::rename(LocalFile("loose.txt"), LocalFile("sorted/2024/loose.txt"));
    const TRunResult run = Sync();
    ASSERT_TRUE(run.ok);
    ASSERT_GE(run.requests.size(), 3u);
    EXPECT_EQ(JsonStr(&run.requests[1], "op"), "mkdir");
    EXPECT_EQ(JsonStr(&run.requests[1], "path"), "Docs/sorted/2024");
    EXPECT_EQ(JsonStr(&run.requests[2], "op"), "move");
    EXPECT_EQ(run.Count("write"), 0);
    EXPECT_EQ(ReadText(PhoneFile("sorted/2024/loose.txt")), "l");
    const TBase base = Store->LoadBase(PairId);
    EXPECT_TRUE(base.count("sorted") && base.count("sorted/2024") &&
                base.count("sorted/2024/loose.txt"));
}

// Repeating the phone's rename here would overwrite an unrelated b.txt. The run treats it as a new
// file and a deletion instead, and the two versions of b.txt become a conflict in which the local
// one, 50 seconds newer, keeps the name.
TEST_F(PairSyncMoves, RenameOntoANameTakenHereIsCopiedInstead) {
    PutPhone("a.txt", "from a", T0);
    ASSERT_TRUE(Sync().ok);
    std::filesystem::rename(PhoneFile("a.txt"), PhoneFile("b.txt"));
    PutLocal("b.txt", "local b", T0 + 50000);
    FixedNow = T0;
    const TRunResult run = Sync();
    ASSERT_TRUE(run.ok);
    // Nothing is overwritten: b conflicts, and the old name goes to the Trash.
    EXPECT_EQ(ReadText(PhoneFile("b.txt")), "local b");
    EXPECT_FALSE(LocalHas("a.txt"));
    EXPECT_TRUE(run.HasEvent("Moved to the Trash: a.txt")) << run.Texts();
    bool keptBoth = false;
    for (const std::string& f : FilesBelow(Temp / "local")) {
        // Looks for the phone's text under any conflict name, so the check does not depend on how
        // the rest of that name is built.
        keptBoth = keptBoth ||
                   (f.find("(conflict") != std::string::npos && ReadText(LocalFile(f)) == "from a");
    }
    EXPECT_TRUE(keptBoth);
}

// The file grows from 3 to 6 bytes after its rename, so the local copy no longer has the right
// content and moving it would not be enough. The new name is downloaded once and the old one goes
// away.
TEST_F(PairSyncMoves, RenameWithAChangedSizeIsNotAMove) {
    PutPhone("a.txt", "abc", T0);
    ASSERT_TRUE(Sync().ok);
    std::filesystem::rename(PhoneFile("a.txt"), PhoneFile("b.txt"));
    PutPhone("b.txt", "abcdef", T0 + 1000);
    const TRunResult run = Sync();
    ASSERT_TRUE(run.ok);
    EXPECT_EQ(run.Count("read"), 1);
    EXPECT_EQ(ReadText(LocalFile("b.txt")), "abcdef");
    EXPECT_FALSE(LocalHas("a.txt"));
}

} // namespace
} // namespace Ls::Test
