// Whole runs against the phone simulator: copies, changes, conflicts and
// deletions each way, checked on both trees, in the events and the status.

#include <algorithm>

#include "PairSyncFixture.h"

#include "sync/LsSyncTexts.h"

namespace Ls::Test {
namespace {

using PairSync = PairSyncFixture;

// Checks the engine's decisions by running it on two real folder trees and comparing files, times,
// requests, events and status afterwards. Most tests sync once to fill the base, the stored record
// of what both sides held, then change one or both trees and sync again. The second run can tell a
// new file from a changed or deleted one by that record, so the first Sync has to succeed before
// anything is altered. Requests are counted by kind: "read" brings a file here, "write" sends one
// to the phone, and "move" and "delete" act on the phone's own tree.
TEST_F(PairSync, NewFilesAndFoldersEachWayThenNothingToDo) {
    PutPhone("from phone.txt", "phone data", T0);
    PutPhone("pics/p.jpg", "jpeg", T0 + 1000);
    PutLocal("from here.txt", "local data", T0 + 2000);
    PutLocal("notes/n.md", "# n", T0 + 3000);

    TRunResult run = Sync();
    ASSERT_TRUE(run.ok) << run.Texts();
    EXPECT_EQ(ReadText(LocalFile("from phone.txt")), "phone data");
    // The copy takes over the time of its source, not the time of copying.
    EXPECT_EQ(MtimeOf(LocalFile("from phone.txt")), T0);
    EXPECT_EQ(ReadText(LocalFile("pics/p.jpg")), "jpeg");
    EXPECT_EQ(ReadText(PhoneFile("from here.txt")), "local data");
    EXPECT_EQ(MtimeOf(PhoneFile("from here.txt")), T0 + 2000);
    EXPECT_EQ(ReadText(PhoneFile("notes/n.md")), "# n");
    EXPECT_TRUE(run.HasEvent("Copied from the iPhone: from phone.txt")) << run.Texts();
    EXPECT_TRUE(run.HasEvent("Copied to the iPhone: from here.txt")) << run.Texts();
    EXPECT_TRUE(run.changedLocal);
    EXPECT_EQ(run.state.status.rfind("Synced at ", 0), 0u) << run.state.status;
    EXPECT_NE(run.state.lastSync, 0);
    // All the work of a run is announced in one "plan"; a run with nothing to do sends none, as
    // checked below.
    EXPECT_EQ(run.Count("plan"), 1);
    // No download temporaries are left behind.
    EXPECT_EQ(
        FilesBelow(Temp / "local"),
        (std::vector<std::string>{"from here.txt", "from phone.txt", "notes/n.md", "pics/p.jpg"}));

    // The base now holds both sides: a second run has nothing to copy.
    const TRunResult again = Sync();
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(again.Count("plan"), 0) << again.Texts();
    EXPECT_EQ(again.Count("read") + again.Count("write") + again.Count("delete"), 0);
    EXPECT_FALSE(again.changedLocal);
    const TBase base = Store->LoadBase(PairId);
    // Folders have entries too: four files plus "pics" and "notes" make six.
    EXPECT_EQ(base.size(), 6u);
    // "phone data" is 10 bytes long.
    EXPECT_EQ(base.at("from phone.txt").ls, 10);
    EXPECT_NE(base.at("from phone.txt").ln, 0);
    EXPECT_NE(base.at("from phone.txt").pi, 0);
}

TEST_F(PairSync, ChangesEachWay) {
    PutPhone("a.txt", "a1", T0);
    PutPhone("b.txt", "b1", T0);
    ASSERT_TRUE(Sync().ok);
    PutPhone("a.txt", "a2 from phone", T0 + 60000);
    PutLocal("b.txt", "b2 from here", T0 + 60000);
    const TRunResult run = Sync();
    ASSERT_TRUE(run.ok);
    EXPECT_EQ(ReadText(LocalFile("a.txt")), "a2 from phone");
    EXPECT_EQ(ReadText(PhoneFile("b.txt")), "b2 from here");
    // One transfer each way: the side that changed is the source, and the unchanged copy is not
    // sent back.
    EXPECT_EQ(run.Count("read"), 1);
    EXPECT_EQ(run.Count("write"), 1);
    EXPECT_TRUE(run.HasEvent("Copied from the iPhone: a.txt"));
    EXPECT_TRUE(run.HasEvent("Copied to the iPhone: b.txt"));
}

TEST_F(PairSync, ConflictKeepsBothVersionsOnBothSides) {
    PutPhone("Report.docx", "v1", T0);
    ASSERT_TRUE(Sync().ok);
    PutPhone("Report.docx", "phone version", T0 + 60000);
    PutLocal("Report.docx", "local version!", T0 + 90000);
    FixedNow = T0; // the conflict name carries this local time
    const std::string stamp = ConflictTimeText(T0);
    // The conflict text goes between the name and its extension, so the copy remains a .docx.
    const std::string conflict = "Report (conflict Anna_ iPhone " + stamp + ").docx";

    const TRunResult run = Sync();
    ASSERT_TRUE(run.ok) << run.Texts();
    // The local version keeps the plain name on both sides, and the phone's version moves to the
    // conflict name on both.
    EXPECT_EQ(ReadText(PhoneFile("Report.docx")), "local version!");
    EXPECT_EQ(ReadText(LocalFile("Report.docx")), "local version!");
    EXPECT_EQ(ReadText(PhoneFile(conflict)), "phone version");
    EXPECT_EQ(ReadText(LocalFile(conflict)), "phone version");
    EXPECT_TRUE(run.HasEvent("\"Report.docx\" was changed on both sides. Both versions are kept: "
                             "the version from the iPhone is now \"" +
                             conflict + "\"."))
        << run.Texts();
    // A conflict settled by keeping both versions is not a warning, so the status is the plain
    // one.
    EXPECT_EQ(run.state.status.rfind("Synced at ", 0), 0u);
    EXPECT_EQ(Sync().Count("plan"), 0); // both names are in the base now

    // A second conflict in the same minute takes the next number.
    PutPhone("Report.docx", "phone again", T0 + 120000);
    PutLocal("Report.docx", "local again", T0 + 150000);
    ASSERT_TRUE(Sync().ok);
    // FixedNow still stands at T0, so the stamp is the same and the first conflict name is taken.
    // The number follows the closing bracket.
    const std::string second = "Report (conflict Anna_ iPhone " + stamp + ") 2.docx";
    EXPECT_EQ(ReadText(LocalFile(second)), "phone again");
    EXPECT_EQ(ReadText(PhoneFile(second)), "phone again");
    EXPECT_EQ(ReadText(PhoneFile("Report.docx")), "local again");
}

// Changed on both sides to the same size: only equal times, or a rounding
// where the base cannot tell, make one version; a near time makes two.
TEST_F(PairSync, SameSizeChangesAreInSyncOnlyWhenEqualityCanBeShown) {
    // All contents here are four bytes long, before and after the changes, so size tells nothing
    // and the times have to decide.
    PutPhone("a.txt", "1111", T0);
    PutPhone("b.txt", "1111", T0);
    PutPhone("c.txt", "1111", T0);
    ASSERT_TRUE(Sync().ok);
    PutPhone("a.txt", "2222", T0 + 100250);
    PutLocal("a.txt", "2222", T0 + 100250); // the same time
    PutPhone("b.txt", "3333", T0 + 100250);
    // Both times carry the same 250 ms, so neither can be the other one rounded to a whole second.
    PutLocal("b.txt", "4444", T0 + 101250); // 1 s apart
    PutPhone("c.txt", "5555", T0 + 100000);
    PutLocal("c.txt", "6666", T0 + 102500); // 2.5 s apart
    // New on both sides, one time the other's rounded to whole seconds.
    PutPhone("d.txt", "7777", T0 + 100000);
    // 640 ms apart, with the phone's time on the whole second, and no base entry for d.txt that
    // could say otherwise: taken as one version.
    PutLocal("d.txt", "7777", T0 + 100640);
    const TRunResult run = Sync();
    ASSERT_TRUE(run.ok) << run.Texts();
    EXPECT_EQ(run.Count("read"), 2); // b's and c's conflict copies
    // The phone's version is first moved aside on the phone and then read under its new name,
    // which makes one move and one read each for b and c.
    EXPECT_EQ(run.Count("move"), 2);
    const TBase base = Store->LoadBase(PairId);
    EXPECT_EQ(base.at("a.txt").pm, T0 + 100250);
    EXPECT_EQ(base.at("d.txt").pm, T0 + 100000);
    // The two times stay as they were found, 640 ms apart; nothing was copied to make them equal.
    EXPECT_EQ(base.at("d.txt").lm, T0 + 100640);
    EXPECT_EQ(ReadText(PhoneFile("b.txt")), "4444");
    EXPECT_EQ(ReadText(PhoneFile("c.txt")), "6666");
    // Four names plus the conflict copies of b and c.
    EXPECT_EQ(FilesBelow(Temp / "phone/Docs").size(), 6u);
    EXPECT_EQ(FilesBelow(Temp / "local").size(), 6u);
}

TEST_F(PairSync, DeletionsEachWayGoToTheTrash) {
    PutPhone("gone here.txt", "x", T0);
    PutPhone("gone there.txt", "yy", T0);
    PutPhone("kept.txt", "z", T0);
    ASSERT_TRUE(Sync().ok);
    std::filesystem::remove(LocalFile("gone here.txt"));
    std::filesystem::remove(PhoneFile("gone there.txt"));
    const TRunResult run = Sync();
    ASSERT_TRUE(run.ok) << run.Texts();
    EXPECT_FALSE(PhoneHas("gone here.txt"));
    EXPECT_FALSE(LocalHas("gone there.txt"));
    EXPECT_TRUE(run.HasEvent("Moved to Recently Deleted on the iPhone: gone here.txt"))
        << run.Texts();
    EXPECT_TRUE(run.HasEvent("Moved to the Trash: gone there.txt")) << run.Texts();
    // Both still exist in a trash.
    EXPECT_EQ(FilesBelow(Temp / "phonestate/Recently Deleted").size(), 1u);
    // The desktop trash is looked for under the temporary home folder.
    EXPECT_TRUE(std::filesystem::exists(Temp / "home/.local/share/Trash/files/gone there.txt"));
    EXPECT_TRUE(run.changedLocal);
    const TBase base = Store->LoadBase(PairId);
    // Both deleted names leave the base along with their files, so the next run has nothing left
    // to delete for them.
    EXPECT_EQ(base.size(), 1u);
    EXPECT_TRUE(base.count("kept.txt"));
}

TEST_F(PairSync, MassDeletionWaitsForConfirmationThenRunsOnce) {
    for (int i = 0; i < 20; ++i) PutPhone("f" + std::to_string(i) + ".txt", "data", T0);
    ASSERT_TRUE(Sync().ok);
    for (int i = 0; i < 11; ++i) {
        std::filesystem::remove(LocalFile("f" + std::to_string(i) + ".txt"));
    }
    PutPhone("new.txt", "other work still runs", T0);

    const TRunResult held = Sync();
    ASSERT_TRUE(held.ok);
    EXPECT_EQ(held.state.status, "11 deletions wait for confirmation");
    EXPECT_EQ(held.state.pendingDeletes, 11);
    // The held ones by name, for the pair's detail view.
    std::vector<std::string> names = held.state.heldDeletes;
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected;
    for (int i = 0; i < 11; ++i) expected.push_back("f" + std::to_string(i) + ".txt");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    EXPECT_TRUE(held.HasEvent("11 files were deleted on one side. Nothing is deleted until you "
                              "confirm (right-click the pair > Allow deletions)."));
    EXPECT_EQ(held.Count("delete"), 0);
    EXPECT_EQ(FilesBelow(Temp / "phone/Docs").size(), 21u);
    EXPECT_TRUE(LocalHas("new.txt"));

    Store->SetAllowDeletes(PairId, 11);
    const TRunResult allowed = Sync();
    ASSERT_TRUE(allowed.ok);
    EXPECT_EQ(allowed.Count("delete"), 11);
    EXPECT_EQ(FilesBelow(Temp / "phone/Docs").size(), 10u);
    EXPECT_EQ(allowed.state.pendingDeletes, 0);
    EXPECT_TRUE(allowed.state.heldDeletes.empty());
    EXPECT_EQ(allowed.state.status.rfind("Synced at ", 0), 0u);
    EXPECT_EQ(CurrentPair().allowDeletes, 0); // a confirmation serves one run
}

TEST_F(PairSync, FolderDeletedHereWhileThePhoneAddedToItIsRestored) {
    PutPhone("album/old.jpg", "old", T0);
    ASSERT_TRUE(Sync().ok);
    std::filesystem::remove_all(LocalFile("album"));
    // Added after the first run, so it has no base entry and counts as new on the phone, not as
    // deleted here.
    PutPhone("album/new.jpg", "new", T0 + 5000);
    const TRunResult run = Sync();
    ASSERT_TRUE(run.ok) << run.Texts();
    EXPECT_TRUE(PhoneHas("album/new.jpg"));
    EXPECT_EQ(ReadText(LocalFile("album/new.jpg")), "new");
    // The file deleted here with its folder is still deleted on the phone.
    EXPECT_FALSE(PhoneHas("album/old.jpg"));
    // The one delete is for old.jpg by itself; deleting "album" as a whole would take new.jpg with
    // it.
    EXPECT_EQ(run.Count("delete"), 1);
}

TEST_F(PairSync, FolderDeletedHereIsOneDeleteOnThePhone) {
    for (int i = 0; i < 5; ++i) PutPhone("dir/sub/f" + std::to_string(i), "x", T0);
    // A space sorts before "/", so this name falls between "dir" and "dir/sub". It must neither be
    // taken for something inside "dir" nor split the folder's entries into several deletes.
    PutPhone("dir b.txt", "between", T0);
    ASSERT_TRUE(Sync().ok);
    std::filesystem::remove_all(LocalFile("dir"));
    const TRunResult run = Sync();
    ASSERT_TRUE(run.ok);
    // One request covers the folder, its subfolder and the five files.
    EXPECT_EQ(run.Count("delete"), 1) << run.Texts();
    EXPECT_FALSE(PhoneHas("dir"));
    EXPECT_TRUE(PhoneHas("dir b.txt"));
    EXPECT_TRUE(run.HasEvent("Moved to Recently Deleted on the iPhone: dir"));
    // The seven entries of "dir" are gone from the base, leaving "dir b.txt".
    EXPECT_EQ(Store->LoadBase(PairId).size(), 1u);
}

TEST_F(PairSync, MissingFoldersNeverBecomeDeletions) {
    PutPhone("a.txt", "a", T0);
    ASSERT_TRUE(Sync().ok);

    // Renamed and not removed, so that it can be put back for the second half of the test.
    std::filesystem::rename(Temp / "local", Temp / "elsewhere");
    TRunResult run = Sync();
    // A missing folder ends the run early without counting as a failure; the status carries the
    // news.
    EXPECT_TRUE(run.ok);
    EXPECT_EQ(run.state.status, "Folder on this computer not found");
    EXPECT_TRUE(run.HasEvent("Folder on this computer not found: " + Temp / "local" +
                             ". Nothing is deleted on the iPhone."));
    // The local folder is checked before the phone is asked anything.
    EXPECT_TRUE(run.requests.empty());
    std::filesystem::rename(Temp / "elsewhere", Temp / "local");

    // The phone's folder gone, and not found by its id either.
    std::filesystem::rename(Temp / "phone/Docs", Temp / "phonestate/hidden");
    run = Sync();
    EXPECT_TRUE(run.ok);
    EXPECT_EQ(run.state.status, "Folder on the iPhone not found");
    EXPECT_TRUE(run.HasEvent("Folder on the iPhone not found: Docs. Nothing is deleted on this "
                             "computer."));
    // An absent phone folder must not be read as an empty one, which would make a.txt look deleted
    // there.
    EXPECT_EQ(run.Count("delete"), 0);
    EXPECT_TRUE(LocalHas("a.txt"));
}

TEST_F(PairSync, PhoneFolderMovedIsFollowedByItsId) {
    PutPhone("a.txt", "a", T0);
    ASSERT_TRUE(Sync().ok);
    std::filesystem::create_directories(Temp / "phone/Archive");
    // Both the parent and the folder's own name change, so the old path gives no hint and the id
    // has to lead there.
    std::filesystem::rename(Temp / "phone/Docs", Temp / "phone/Archive/Docs 2024");
    WriteText(Temp / "phone/Archive/Docs 2024/b.txt", "b");
    const TRunResult run = Sync();
    ASSERT_TRUE(run.ok);
    EXPECT_TRUE(run.HasEvent("The folder on the iPhone moved to Archive/Docs 2024. Following it."))
        << run.Texts();
    // The new path is saved in the pair, so later runs start from it.
    EXPECT_EQ(CurrentPair().phonePath, "Archive/Docs 2024");
    EXPECT_EQ(ReadText(LocalFile("b.txt")), "b");
    EXPECT_TRUE(LocalHas("a.txt"));
    // Paths in the base are relative to the pair's folder, so a.txt still matches its entry after
    // the move.
    EXPECT_EQ(run.Count("delete"), 0);
}

} // namespace
} // namespace Ls::Test
