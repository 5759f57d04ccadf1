// The desktop Trash and the network trash on real folders. HOME and
// XDG_DATA_HOME point into a temporary folder, so the user's own Trash is
// never touched.

#include <chrono>
#include <ctime>
#include <filesystem>
#include <regex>
#include <set>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "FilesTestUtil.h"
#include "files/LsMounts.h"
#include "files/LsTrash.h"
#include "files/LsTrashInternal.h"

namespace Ls::Test {
namespace {

namespace fs = std::filesystem;

// The lines of a .trashinfo file after its group header, by key.
std::map<std::string, std::string> InfoKeys(const std::string& text) {
    std::map<std::string, std::string> keys;
    std::istringstream lines(text);
    std::string line;
    // The header is taken off before the loop. A wrong one is reported with EXPECT, since the
    // ASSERT macros can't be used in a function that returns a value.
    std::getline(lines, line);
    EXPECT_EQ(line, "[Trash Info]");
    while (std::getline(lines, line)) {
        // The split is at the first "=", so a value that contains one stays whole.
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return keys;
}

// The names directly inside a folder, hidden ones included. With the error code a missing folder
// gives an empty set instead of an exception.
std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// The order of the members matters. The folders come first because the guards take their paths,
// and destruction runs the other way, so the variables have their old values back before the
// folders are removed.
class RecycleBinTest : public ::testing::Test {
protected:
    TTempDir Home;
    TTempDir Work;
    TEnvGuard HomeVar{"HOME", Home.Path};
    TEnvGuard DataVar{"XDG_DATA_HOME", Home / "data"};
    // Only the path is set here; creating the folder is left to the code under test, which lets
    // the tests check its mode and its absence.
    std::string Trash = Home / "data/Trash";
};

TEST_F(RecycleBinTest, EntryGoesToHomeTrashWithRestorableInfo) {
    const std::string file = Work / "docs/a b%ë.txt";
    WriteFile(file, "content");
    const std::time_t before = std::time(nullptr);
    ASSERT_TRUE(Ls::MoveToRecycleBin(file));
    EXPECT_FALSE(Exists(file));
    EXPECT_EQ(ReadFile(Trash + "/files/a b%ë.txt"), "content");

    const auto keys = InfoKeys(ReadFile(Trash + "/info/a b%ë.txt.trashinfo"));
    char real[PATH_MAX];
    // The info file records the resolved path, so the expected one has to be resolved too in case
    // the temporary folder is reached through a link.
    ASSERT_NE(realpath(Work.Path.c_str(), real), nullptr);
    // The folder part goes through the code's own encoder because it varies from run to run. The
    // name is spelled out by hand, so the encoding itself is checked: space is %20, "%" is %25,
    // and "ë" becomes its two UTF-8 bytes %C3%AB.
    EXPECT_EQ(keys.at("Path"), Ls::TrashDetail::TrashPathEncode(std::string(real) + "/docs/") +
                                   "a%20b%25%C3%AB.txt");
    EXPECT_EQ(keys.at("Path").front(), '/');
    const std::string date = keys.at("DeletionDate");
    ASSERT_TRUE(std::regex_match(date, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)"))) << date;
    std::tm tm{};
    strptime(date.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
    // DeletionDate is local time without a zone. With -1 mktime works out itself whether summer
    // time applies; 0 would be an hour off in summer.
    tm.tm_isdst = -1;
    const std::time_t when = std::mktime(&tm);
    EXPECT_LE(std::abs(static_cast<long>(when - before)), 5L);

    struct stat st {};
    ASSERT_EQ(stat(Trash.c_str(), &st), 0);
    // The trash shows what its owner deleted, so group and others get no access.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(RecycleBinTest, SecondDeletionOfTheSameNameKeepsTheFirst) {
    WriteFile(Work / "a.txt", "first");
    ASSERT_TRUE(Ls::MoveToRecycleBin(Work / "a.txt"));
    WriteFile(Work / "a.txt", "second");
    ASSERT_TRUE(Ls::MoveToRecycleBin(Work / "a.txt"));
    // Numbers follow the names already in the trash, not the folder a file came from, so this file
    // from another folder becomes "a (3).txt".
    WriteFile(Work / "other/a.txt", "third");
    ASSERT_TRUE(Ls::MoveToRecycleBin(Work / "other/a.txt"));

    EXPECT_EQ(ReadFile(Trash + "/files/a.txt"), "first");
    EXPECT_EQ(ReadFile(Trash + "/files/a (2).txt"), "second");
    EXPECT_EQ(ReadFile(Trash + "/files/a (3).txt"), "third");
    // An info file carries the full name of its entry, number included, since that name is all
    // that ties the two together.
    EXPECT_EQ(
        Names(Trash + "/info"),
        (std::set<std::string>{"a.txt.trashinfo", "a (2).txt.trashinfo", "a (3).txt.trashinfo"}));
    const std::string path3 = InfoKeys(ReadFile(Trash + "/info/a (3).txt.trashinfo")).at("Path");
    // "/other/a.txt" has 12 characters. Only the tail is compared, as the rest depends on the
    // temporary folder.
    EXPECT_EQ(path3.substr(path3.size() - 12), "/other/a.txt");
}

TEST_F(RecycleBinTest, OrphanFileInTrashIsNotOverwritten) {
    // A files/ entry without its info (left by another program) keeps its name.
    WriteFile(Trash + "/files/b.txt", "orphan");
    fs::create_directories(Trash + "/info");
    WriteFile(Work / "b.txt", "new");
    ASSERT_TRUE(Ls::MoveToRecycleBin(Work / "b.txt"));
    // The new entry needs a name that is free in files/ as well as in info/; a free info name
    // alone is not enough.
    EXPECT_EQ(ReadFile(Trash + "/files/b.txt"), "orphan");
    EXPECT_EQ(ReadFile(Trash + "/files/b (2).txt"), "new");
    // An info file left under this name would pair the orphan with a deletion it doesn't belong
    // to.
    EXPECT_FALSE(Exists(Trash + "/info/b.txt.trashinfo"));
}

// A deletion killed between its info file and its move leaves an info file
// that names nothing, and the locked marker that named it. The next deletion
// into that trash removes such orphans of its own making, and nothing else:
// not the info of a deletion still running (its marker is locked), not an
// info whose entry arrived, not an info that no marker of ours names.
TEST_F(RecycleBinTest, InfoLeftByAKilledDeletionIsRemovedByTheNext) {
    // This deletion sets up the trash folders and leaves a finished pair without a marker, which
    // the later clean-up has to keep.
    WriteFile(Work / "first.txt", "x");
    ASSERT_TRUE(Ls::MoveToRecycleBin(Work / "first.txt"));
    // A marker's content is the name of the entry it stands for, without ".trashinfo"; its own
    // file name only has to be distinct.
    const auto marker = [&](const std::string& name, const std::string& names) {
        WriteFile(Trash + "/.larkspan-" + name + ".pending", names);
    };
    // The killed deletion: info present, nothing in files/, marker unlocked. Both the info and the
    // marker must go.
    WriteFile(Trash + "/info/dead.txt.trashinfo", "[Trash Info]\n");
    marker("00dead", "dead.txt");
    WriteFile(Trash + "/info/moved.txt.trashinfo", "[Trash Info]\n");
    // The entry did arrive, so here the marker alone is out of date. Removing the info as well
    // would lose the path to restore to.
    WriteFile(Trash + "/files/moved.txt", "arrived");
    marker("01moved", "moved.txt");
    WriteFile(Trash + "/info/running.txt.trashinfo", "[Trash Info]\n");
    marker("02running", "running.txt");
    const int held = ::open((Trash + "/.larkspan-02running.pending").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    // A flock belongs to the open file and not to the process, so this lock also holds against
    // another open of the marker within the same test. That lets the test play a second, running
    // deletion.
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    WriteFile(Trash + "/info/foreign.txt.trashinfo", "[Trash Info]\n");
    // A marker that names nothing is removed without touching an info file.
    marker("03empty", "");

    WriteFile(Work / "next.txt", "y");
    ASSERT_TRUE(Ls::MoveToRecycleBin(Work / "next.txt"));
    EXPECT_EQ(Names(Trash + "/info"),
              (std::set<std::string>{"first.txt.trashinfo", "moved.txt.trashinfo",
                                     "running.txt.trashinfo", "foreign.txt.trashinfo",
                                     "next.txt.trashinfo"}));
    std::set<std::string> top = Names(Trash);
    // The locked marker is the one left. The marker of the deletion just made is gone too, because
    // it finished.
    EXPECT_EQ(top, (std::set<std::string>{"files", "info", ".larkspan-02running.pending"}));
    ::close(held);
    // Closing the descriptor released the lock, so "running" now looks like a killed deletion, and
    // the next one clears its info and its marker.
    WriteFile(Work / "last.txt", "z");
    ASSERT_TRUE(Ls::MoveToRecycleBin(Work / "last.txt"));
    EXPECT_FALSE(Exists(Trash + "/info/running.txt.trashinfo"));
    EXPECT_EQ(Names(Trash), (std::set<std::string>{"files", "info"}));
}

TEST_F(RecycleBinTest, FoldersAndLinksMoveWhole) {
    WriteFile(Work / "album/sub/p.jpg", "jpg");
    fs::create_symlink(Work / "album", Work / "link");
    // The link itself goes to the trash and the folder it points to stays. The link has to go
    // first, while its target still exists to prove that.
    ASSERT_TRUE(Ls::MoveToRecycleBin(Work / "link"));
    EXPECT_TRUE(fs::is_symlink(Trash + "/files/link"));
    EXPECT_TRUE(Exists(Work / "album/sub/p.jpg"));
    // The trailing slash must not count as part of the path, or the entry would have an empty
    // name.
    ASSERT_TRUE(Ls::MoveToRecycleBin(Work / "album/"));
    EXPECT_EQ(ReadFile(Trash + "/files/album/sub/p.jpg"), "jpg");
    EXPECT_FALSE(Exists(Work / "album"));
}

TEST_F(RecycleBinTest, RefusalsLeaveTheEntryInPlace) {
    EXPECT_FALSE(Ls::MoveToRecycleBin(Work / "missing.txt"));
    EXPECT_FALSE(Ls::MoveToRecycleBin(""));
    // The shell's limit of 259 characters stays.
    std::string deep = Work.Path;
    while (deep.size() < 280) deep += "/abcdefghijklmnopqrst";
    // The loop adds 21 characters at a time and stops at 280 or more, well beyond the limit of
    // 259.
    WriteFile(deep + "/f.txt", "x");
    EXPECT_FALSE(Ls::MoveToRecycleBin(deep + "/f.txt"));
    EXPECT_TRUE(Exists(deep + "/f.txt"));
    // The refusals come before the trash is set up, so they leave no half-made folders behind.
    EXPECT_FALSE(Exists(Trash + "/info"));
}

TEST_F(RecycleBinTest, MemoryFileSystemHasNoTrash) {
    struct statfs info {};
    if (statfs("/dev/shm", &info) != 0 || access("/dev/shm", W_OK) != 0) {
        GTEST_SKIP() << "no writable /dev/shm";
    }
    const auto mount = Ls::MountOfPath("/dev/shm");
    // Without a real tmpfs the test would prove nothing, so it is skipped and not failed.
    if (!mount || mount->Type != "tmpfs") GTEST_SKIP() << "/dev/shm is not tmpfs here";
    TTempDir shm("/dev/shm");
    WriteFile(shm / "keep.txt", "data");
    // The machine may already have this folder from other use, so the test compares before and
    // after instead of expecting it to be absent.
    const bool hadTrash = Exists("/dev/shm/.Trash-" + std::to_string(getuid()));
    EXPECT_FALSE(Ls::MoveToRecycleBin(shm / "keep.txt"));
    EXPECT_EQ(ReadFile(shm / "keep.txt"), "data");
    EXPECT_EQ(Exists("/dev/shm/.Trash-" + std::to_string(getuid())), hadTrash);
}

TEST_F(RecycleBinTest, MoveToTrashOfLocalRootUsesTheTrash) {
    WriteFile(Work / "x.txt", "x");
    // The second argument is the root of the synchronised folder. A local root leads to the
    // desktop trash, and no trash folder appears inside the root.
    ASSERT_TRUE(Ls::MoveToTrash(Work / "x.txt", Work.Path));
    EXPECT_EQ(ReadFile(Trash + "/files/x.txt"), "x");
    EXPECT_FALSE(Exists(Work / ".Larkspan Trash"));
}

// TopdirTrash both chooses and creates the trash of a mounted volume, and an empty result means
// that there is none to use. The blocks go through the choice from the plain case to the refusals,
// each with a fresh top folder so that no earlier result is found again.
TEST(TopdirTrashTest, SharedStickyFolderOrOwnFolder) {
    const std::string uid = std::to_string(getuid());
    { // no shared folder: "$topdir/.Trash-$uid", private
        TTempDir top;
        EXPECT_EQ(Ls::TrashDetail::TopdirTrash(top.Path, getuid()), top / (".Trash-" + uid));
        struct stat st {};
        ASSERT_EQ(stat((top / (".Trash-" + uid)).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_TRUE(fs::is_directory(top / (".Trash-" + uid + "/files")));
        EXPECT_TRUE(fs::is_directory(top / (".Trash-" + uid + "/info")));
    }
    { // a sticky shared folder: "$topdir/.Trash/$uid"
        TTempDir top;
        fs::create_directory(top / ".Trash");
        // The mode is set separately because the one given at creation is cut by the umask. The
        // leading 1 is the sticky bit, which keeps users from removing or renaming each other's
        // entries in a folder all may write to.
        chmod((top / ".Trash").c_str(), 01777);
        EXPECT_EQ(Ls::TrashDetail::TopdirTrash(top.Path, getuid()), top / (".Trash/" + uid));
        EXPECT_TRUE(fs::is_directory(top / (".Trash/" + uid + "/info")));
    }
    { // not sticky: not trusted
        TTempDir top;
        fs::create_directory(top / ".Trash");
        chmod((top / ".Trash").c_str(), 0777);
        // A shared folder that doesn't qualify is no failure: the user's own folder beside it is
        // used, and nothing is created in the shared one.
        EXPECT_EQ(Ls::TrashDetail::TopdirTrash(top.Path, getuid()), top / (".Trash-" + uid));
        EXPECT_FALSE(Exists(top / (".Trash/" + uid)));
    }
    { // a link to a sticky folder: not trusted either
        TTempDir top;
        TTempDir elsewhere;
        // The target of the link is sticky, so a check that followed links would accept it. The
        // case passes only if the link itself is looked at.
        chmod(elsewhere.Path.c_str(), 01777);
        fs::create_directory_symlink(elsewhere.Path, top / ".Trash");
        EXPECT_EQ(Ls::TrashDetail::TopdirTrash(top.Path, getuid()), top / (".Trash-" + uid));
        EXPECT_FALSE(Exists(elsewhere / uid));
    }
    { // "$topdir/.Trash-$uid" planted as a link elsewhere: refused
        TTempDir top;
        TTempDir elsewhere;
        fs::create_directory_symlink(elsewhere.Path, top / (".Trash-" + uid));
        // Here no fallback is left, since this name is already the fallback, so the result is
        // empty.
        EXPECT_EQ(Ls::TrashDetail::TopdirTrash(top.Path, getuid()), "");
    }
}

TEST(TopdirTrashTest, InfoPathIsRelativeToTheTop) {
    TTempDir top;
    WriteFile(top / "photos/2024/p 1.jpg", "jpg");
    const std::string trash = Ls::TrashDetail::TopdirTrash(top.Path, getuid());
    ASSERT_FALSE(trash.empty());
    // The third argument is what the info file records. A path relative to the top still fits when
    // the volume is mounted somewhere else. Slashes stay as they are and the space becomes %20,
    // while files/ gets just the last component.
    ASSERT_EQ(
        Ls::TrashDetail::PutInTrash(trash, top / "photos/2024/p 1.jpg", "photos/2024/p 1.jpg"),
        Ls::TrashDetail::TPutResult::Moved);
    EXPECT_EQ(ReadFile(trash + "/files/p 1.jpg"), "jpg");
    EXPECT_EQ(InfoKeys(ReadFile(trash + "/info/p 1.jpg.trashinfo")).at("Path"),
              "photos/2024/p%201.jpg");
}

TEST(TopdirTrashTest, TrashlessTypes) {
    // These types hold their content in memory or present kernel data, so a trash on them would
    // not keep a file for later.
    for (const char* type : {"tmpfs", "ramfs", "proc", "sysfs", "devtmpfs"}) {
        EXPECT_TRUE(Ls::TrashDetail::IsTrashlessFsType(type)) << type;
    }
    for (const char* type :
         {"ext4", "btrfs", "xfs", "vfat", "exfat", "ntfs3", "fuseblk", "overlay"}) {
        EXPECT_FALSE(Ls::TrashDetail::IsTrashlessFsType(type)) << type;
    }
}

// The network trash with a fixed "today": 2024-03-15 12:00 local time.
class NetworkTrashTest : public ::testing::Test {
protected:
    // tm_year counts from 1900 and tm_mon from 0, so 2 is March. The clock reads Now at each call,
    // which lets a test move time by changing the member.
    void SetUp() override {
        std::tm tm{};
        tm.tm_year = 2024 - 1900;
        tm.tm_mon = 2;
        tm.tm_mday = 15;
        tm.tm_hour = 12;
        tm.tm_isdst = -1;
        Now = std::chrono::system_clock::from_time_t(std::mktime(&tm));
        Ls::SetTrashClock([this] { return Now; });
    }
    // The clock refers to this fixture, so it has to be taken out before the fixture is destroyed.
    void TearDown() override { Ls::SetTrashClock({}); }

    std::chrono::system_clock::time_point Now;
    TTempDir Root;
    std::string Trash = Root / ".Larkspan Trash";
};

TEST_F(NetworkTrashTest, DayFolderWithRelativePathAndNumberedNames) {
    WriteFile(Root / "docs/a.txt", "one");
    // The root is given once with a trailing slash and later without; both must lead to the same
    // day folder, or the numbering below would not come out.
    ASSERT_TRUE(Ls::MoveIntoNetworkTrash(Root.Path + "/", Root / "docs/a.txt"));
    WriteFile(Root / "docs/a.txt", "two");
    ASSERT_TRUE(Ls::MoveIntoNetworkTrash(Root.Path, Root / "docs/a.txt"));
    WriteFile(Root / "docs/a.txt", "three");
    ASSERT_TRUE(Ls::MoveIntoNetworkTrash(Root.Path, Root / "docs/a.txt"));
    const std::string day = Trash + "/2024-03-15/docs";
    EXPECT_EQ(ReadFile(day + "/a.txt"), "one");
    EXPECT_EQ(ReadFile(day + "/a (2).txt"), "two");
    EXPECT_EQ(ReadFile(day + "/a (3).txt"), "three");
    EXPECT_FALSE(Exists(Root / "docs/a.txt"));
}

TEST_F(NetworkTrashTest, NamesWithoutExtensionAndFolders) {
    for (int i = 0; i < 2; ++i) {
        WriteFile(Root / "README", "r");
        ASSERT_TRUE(Ls::MoveIntoNetworkTrash(Root.Path, Root / "README"));
        WriteFile(Root / "v1.0/album/p.jpg", "p");
        ASSERT_TRUE(Ls::MoveIntoNetworkTrash(Root.Path, Root / "v1.0"));
    }
    // Folders are numbered by the same rule as files: "v1.0" counts ".0" as its extension and
    // becomes "v1 (2).0", while "README" has none and gets the number at its end.
    EXPECT_EQ(Names(Trash + "/2024-03-15"),
              (std::set<std::string>{"README", "README (2)", "v1.0", "v1 (2).0"}));
    EXPECT_EQ(ReadFile(Trash + "/2024-03-15/v1 (2).0/album/p.jpg"), "p");
}

TEST_F(NetworkTrashTest, PathsOutsideTheRootAreRefused) {
    TTempDir other;
    WriteFile(other / "x.txt", "x");
    WriteFile(Root.Path + "-sibling/y.txt", "y");
    WriteFile(Root / "in.txt", "in");
    // The sibling begins with the root's text but not with the root and a slash. The path with
    // ".." begins with both and still leads out. "./in.txt" names a file inside the root and is
    // refused all the same, because its "." component is not accepted. The root itself can't go
    // into a trash that lies within it.
    const std::string cases[] = {
        other / "x.txt",
        Root.Path + "-sibling/y.txt",
        Root / "../" + fs::path(other.Path).filename().string() + "/x.txt",
        Root / "./in.txt",
        Root.Path,
        Root.Path + "/",
        "",
    };
    for (const std::string& path : cases) {
        EXPECT_FALSE(Ls::MoveIntoNetworkTrash(Root.Path, path)) << path;
    }
    EXPECT_TRUE(Exists(other / "x.txt"));
    EXPECT_TRUE(Exists(Root.Path + "-sibling/y.txt"));
    EXPECT_TRUE(Exists(Root / "in.txt"));
    EXPECT_FALSE(Ls::MoveIntoNetworkTrash(Root.Path, Root / "missing.txt"));
    EXPECT_FALSE(Ls::MoveIntoNetworkTrash("", Root / "in.txt"));
    // This folder lies beside the temporary one, so the automatic removal doesn't reach it.
    fs::remove_all(Root.Path + "-sibling");
}

TEST_F(NetworkTrashTest, PurgeRemovesDaysOlderThan30OncePerDay) {
    // Counted back from 2024-03-15 in a leap year, 2024-02-14 is 30 days old and stays, while
    // 2024-02-13 is 31 days old and goes. The 30th of February, the one-digit month and the letter
    // in the year are no dates, so those folders are left alone.
    for (const char* name : {"2024-02-13", "2024-02-14", "2024-03-15", "2023-12-01", "2024-02-30",
                             "2024-2-10", "old-stuff", "20x4-01-01"}) {
        WriteFile(Trash + "/" + name + "/f.txt", "f");
    }
    // A name that is an old enough date is not sufficient; the entry must be a folder too.
    WriteFile(Trash + "/2024-01-01", "a file with a day's name");

    Ls::PurgeNetworkTrash(Root.Path + "/");
    EXPECT_EQ(Names(Trash),
              (std::set<std::string>{"2024-02-14", "2024-03-15", "2024-02-30", "2024-2-10",
                                     "old-stuff", "20x4-01-01", "2024-01-01"}));

    // Twice in a day cleans only once, however old the folder.
    WriteFile(Trash + "/2024-01-02/f.txt", "f");
    // By now it is the next calendar day, yet nothing is cleaned: the pause is measured in elapsed
    // hours and not by the date. The root also comes without its slash this time, so both
    // spellings have to share one record of the last clean-up.
    Now += std::chrono::hours(23);
    Ls::PurgeNetworkTrash(Root.Path);
    EXPECT_TRUE(Exists(Trash + "/2024-01-02"));

    // A day after the last clean-up it runs again; now 2024-02-14 is 31 days old.
    Now += std::chrono::hours(1);
    // Exactly 24 hours have passed since the first clean-up, which is already enough. The call in
    // between did no work and must not have restarted the count.
    Ls::PurgeNetworkTrash(Root.Path);
    EXPECT_FALSE(Exists(Trash + "/2024-01-02"));
    EXPECT_FALSE(Exists(Trash + "/2024-02-14"));
    EXPECT_TRUE(Exists(Trash + "/2024-03-15"));
}

TEST_F(NetworkTrashTest, PurgeWithoutTrashDoesNothing) {
    Ls::PurgeNetworkTrash(Root.Path);
    // Looking for old days must not create the trash folder as a side effect.
    EXPECT_FALSE(Exists(Trash));
}

// The number goes before the last dot of the last component, so "a.tar.gz" becomes "a.tar (3).gz"
// and the dot in the folder "t.d" is ignored. A leading dot counts as the start of an extension
// too, which turns ".bashrc" into " (2).bashrc".
TEST(NumberedNameTest, BeforeTheExtensionOfTheLastComponent) {
    const std::tuple<std::string, int, std::string> cases[] = {
        {"/r/t/a.txt", 2, "/r/t/a (2).txt"},
        {"/r/t/a.tar.gz", 3, "/r/t/a.tar (3).gz"},
        {"/r/t.d/README", 2, "/r/t.d/README (2)"},
        {"/r/t/.bashrc", 2, "/r/t/ (2).bashrc"},
        {"a.txt", 10, "a (10).txt"},
    };
    for (const auto& [path, n, numbered] : cases) {
        EXPECT_EQ(Ls::TrashDetail::NumberedName(path, n), numbered) << path;
    }
}

} // namespace
} // namespace Ls::Test
