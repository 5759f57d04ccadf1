// The device listing as outside input, and the scan of the local folder.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <filesystem>

#include "SyncTestUtil.h"
#include "files/LsLocalFs.h"
#include "files/LsPaths.h"
#include "support/LsFaultFs.h"
#include "sync/LsListings.h"
#include "sync/LsMoves.h"
#include "sync/LsSyncClock.h"

namespace Ls::Test {
namespace {

TTreeItem Item(const std::string& p, bool d = false, std::int64_t s = 0) {
    TTreeItem item;
    item.p = p;
    item.d = d;
    item.s = s;
    item.m = 1000;
    item.i = 7;
    return item;
}

std::vector<std::string> Keys(const TListing& listing) {
    std::vector<std::string> keys;
    for (const auto& [key, item] : listing) keys.push_back(key);
    return keys;
}

TEST(DeviceListing, LetterCaseClashKeepsTheFirst) {
    const TDeviceListing out =
        ReadDeviceItems({Item("Report.txt", false, 3), Item("report.txt", false, 4)}, "/Docs");
    EXPECT_EQ(Keys(out.items), std::vector<std::string>{"Report.txt"});
    EXPECT_EQ(out.items.at("Report.txt").size, 3);
    ASSERT_EQ(out.badNames.size(), 1u);
    EXPECT_EQ(out.badNames[0], (TBadName{"/Docs/report.txt", "/Docs/report 2.txt",
                                         "Differs from \"Report.txt\" only in letter case"}));
    EXPECT_EQ(out.badPaths, std::vector<std::string>{"report.txt"});
}

// Enough items that the index of lower-cased keys grows several times:
// every twin is still found, whichever item came first.
TEST(DeviceListing, LetterCaseClashesInALargeListing) {
    std::vector<TTreeItem> items{Item("Folder", true)};
    for (int i = 0; i < 5000; ++i) items.push_back(Item("Folder/File " + std::to_string(i)));
    for (int i = 0; i < 5000; i += 499) items.push_back(Item("folder/FILE " + std::to_string(i)));
    items.push_back(Item("FOLDER", true)); // the twin of the first item
    const TDeviceListing out = ReadDeviceItems(items, "/Docs");
    EXPECT_EQ(out.items.size(), 5001u);
    std::vector<std::string> expected;
    for (int i = 0; i < 5000; i += 499) expected.push_back("folder/FILE " + std::to_string(i));
    expected.push_back("FOLDER");
    EXPECT_EQ(out.badPaths, expected);
    EXPECT_EQ(out.badNames.back().reason, "Differs from \"Folder\" only in letter case");
}

TEST(DeviceListing, WindowsNamesAndTheirSubtrees) {
    const TDeviceListing out = ReadDeviceItems(
        {Item("aux", true), Item("aux/inner.txt"), Item("aux/deep", true), Item("aux/deep/x"),
         Item("ok", true), Item("ok/a:b.txt"), Item("ok/fine.txt")},
        "");
    EXPECT_EQ(Keys(out.items), (std::vector<std::string>{"ok", "ok/fine.txt"}));
    ASSERT_EQ(out.badNames.size(), 2u);
    EXPECT_EQ(out.badNames[0], (TBadName{"aux", "aux_", "Windows does not accept this name"}));
    EXPECT_EQ(out.badNames[1],
              (TBadName{"ok/a:b.txt", "ok/a_b.txt", "Windows does not accept this name"}));
}

TEST(DeviceListing, PathsThatCouldLeaveThePairFolderAreReported) {
    const std::vector<std::string> escapes = {
        "../evil.txt", "a/../../evil.txt", "/etc/passwd",          "a//b", "./a",
        "a/.",         "a\\..\\b",         std::string("a\0b", 3), "a/"};
    for (const std::string& p : escapes) {
        const TDeviceListing out = ReadDeviceItems({Item(p)}, "/F");
        EXPECT_TRUE(out.items.empty()) << p;
        ASSERT_EQ(out.badNames.size(), 1u) << p;
        EXPECT_EQ(out.badNames[0].reason, "Windows does not accept this name") << p;
        const std::string& suggested = out.badNames[0].newPath;
        ASSERT_EQ(suggested.rfind("/F/", 0), 0u) << suggested;
        EXPECT_TRUE(IsSafeRelativePath(suggested.substr(3))) << suggested;
    }
    // A reported folder takes its subtree along.
    const TDeviceListing folder = ReadDeviceItems({Item("../up", true), Item("../up/x")}, "");
    EXPECT_TRUE(folder.items.empty());
    EXPECT_EQ(folder.badNames.size(), 1u);
}

TEST(DeviceListing, IgnoredNamesAreSkippedSilently) {
    const TDeviceListing out = ReadDeviceItems(
        {Item(""), Item(".DS_Store"), Item("x.part"), Item("~$doc.docx"), Item(".git", true),
         Item(".git/config"), Item("Thumbs.db"), Item("kept.txt")},
        "");
    EXPECT_EQ(Keys(out.items), std::vector<std::string>{"kept.txt"});
    EXPECT_TRUE(out.badNames.empty());
}

TEST(DeviceListing, FieldsAndNormalisedKeys) {
    TTreeItem item = Item("cafe\xCC\x81.txt", false, 42); // decomposed é
    item.b = true;
    const TDeviceListing out = ReadDeviceItems({item}, "F/");
    const auto it = out.items.find("caf\xC3\xA9.txt");
    ASSERT_NE(it, out.items.end());
    EXPECT_EQ(it->second.path, "cafe\xCC\x81.txt"); // the device's own spelling is kept
    EXPECT_EQ(it->second.size, 42);
    EXPECT_EQ(it->second.mtime, 1000);
    EXPECT_EQ(it->second.id, 7);
    EXPECT_TRUE(it->second.busy);
    EXPECT_EQ(JoinPhonePath("F/", "x"), "F/x");
    EXPECT_EQ(JoinPhonePath("F", "x"), "F/x");
    EXPECT_EQ(JoinPhonePath("", "x"), "x");
}

TEST(DeviceListing, BadNamesDropTheirBaseAndLocalEntries) {
    TBase base;
    for (const char* key : {"aux", "aux/x", "aux b", "report.txt", "other"}) base[key].pp = key;
    TListing local;
    for (const char* key : {"aux", "aux/x", "report.txt", "other"}) local[key].path = key;
    DropBadNames({"aux", "report.txt"}, base, local);
    std::vector<std::string> baseKeys;
    for (const auto& [key, entry] : base) baseKeys.push_back(key);
    EXPECT_EQ(baseKeys, (std::vector<std::string>{"aux b", "other"}));
    EXPECT_EQ(Keys(local), std::vector<std::string>{"other"});
}

TEST(LocalScan, ListsWhatIsSyncedAndCleansOldTemporaries) {
    TTempDir dir;
    WriteText(dir / "a.txt", "hello");
    WriteText(dir / "sub/b.txt", "xy");
    WriteText(dir / "sub/deeper/c.txt", "");
    WriteText(dir / "movie.mp4", "part of it");
    WriteText(dir / "movie.mp4.crdownload", "more");
    WriteText(dir / "song.mp3.part", "...");
    WriteText(dir / ".hidden", "x");
    WriteText(dir / "~$owner.docx", "x");
    WriteText(dir / "sub/.lssync-0123456789abcdef-5-1.tmp", "old");
    WriteText(dir / "sub/.lssync-fedcba9876543210-5-1.tmp", "new");
    std::filesystem::create_symlink(dir / "a.txt", dir / "link.txt");
    std::filesystem::create_directory_symlink(dir / "sub", dir / "linkdir");
    SetMtime(dir / "a.txt", 1700000000123);
    const std::int64_t now = NowMs();
    SetMtime(dir / "sub/.lssync-0123456789abcdef-5-1.tmp", now - 4 * 86400000LL);
    SetMtime(dir / "sub/.lssync-fedcba9876543210-5-1.tmp", now - 1 * 86400000LL);

    TListing out;
    ASSERT_TRUE(ScanLocal(dir.Path, "", out, now));
    EXPECT_EQ(Keys(out), (std::vector<std::string>{"a.txt", "movie.mp4", "sub", "sub/b.txt",
                                                   "sub/deeper", "sub/deeper/c.txt"}));
    EXPECT_EQ(out.at("a.txt").size, 5);
    EXPECT_EQ(out.at("a.txt").mtime, 1700000000123);
    EXPECT_TRUE(out.at("sub").isDir);
    EXPECT_EQ(out.at("sub").size, 0);
    EXPECT_EQ(out.at("sub").mtime, 0);
    EXPECT_TRUE(out.at("movie.mp4").busy);
    EXPECT_FALSE(out.at("a.txt").busy);
    EXPECT_FALSE(PathExists(SystemFs(), dir / "sub/.lssync-0123456789abcdef-5-1.tmp"));
    EXPECT_TRUE(PathExists(SystemFs(), dir / "sub/.lssync-fedcba9876543210-5-1.tmp"));
}

// A folder that can be read but not searched gives its names without their
// facts. Its files must not drop out of the listing (they would look deleted
// here); the folder is busy instead. Run as another user when the tests run
// as root, who may search any folder.
TEST(LocalScan, FolderWhoseEntriesCannotBeLookedAtIsBusy) {
    TTempDir dir;
    WriteText(dir / "top/a.txt", "a");
    WriteText(dir / "top/sub/kept.txt", "k");
    WriteText(dir / "top/sub/more.txt", "m");
    ASSERT_EQ(::chmod(dir.Path.c_str(), 0755), 0);
    ASSERT_EQ(::chmod((dir / "top").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((dir / "top/sub").c_str(), 0444), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        TListing out;
        if (!ScanLocal(dir / "top", "", out, NowMs())) ::_exit(4);
        if (!out.count("a.txt") || !out.count("sub")) ::_exit(5);
        ::_exit(out.at("sub").busy ? 0 : 6);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod((dir / "top/sub").c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "6: the folder read as holding nothing";
}

// Only names of the engine's own form are taken for abandoned temporaries;
// another hidden file that happens to begin alike is someone else's.
TEST(LocalScan, OldFilesThatOnlyLookLikeTemporariesAreKept) {
    struct TCase {
        const char* name;
        bool removed;
    };
    const TCase cases[] = {
        {".lssync-0123456789abcdef-5-1700000000000.tmp", true},
        {".lssync-0123456789abcdef-0--5000.tmp", true},
        {".lssync-notes.txt", false},
        {".lssync-0123456789abcdef-5-1.tmp.txt", false},
        {".lssync-0123456789ABCDEF-5-1.tmp", false},
        {".lssync-0123456789abcde-5-1.tmp", false},
        {".lssync-0123456789abcdef-5-.tmp", false},
        {".lssync-0123456789abcdef-x-1.tmp", false},
        {".lssync-0123456789abcdef-5-1-2.tmp", false},
    };
    TTempDir dir;
    const std::int64_t now = NowMs();
    for (const TCase& c : cases) {
        WriteText(dir / c.name, "data");
        SetMtime(dir / c.name, now - 4 * 86400000LL);
    }
    TListing out;
    ASSERT_TRUE(ScanLocal(dir.Path, "", out, now));
    EXPECT_TRUE(out.empty());
    for (const TCase& c : cases) {
        EXPECT_EQ(PathExists(SystemFs(), dir / c.name), !c.removed) << c.name;
    }
}

// The scan as it was first written: each folder's rows in the order read,
// a subfolder's rows right after its own, the whole put in key order at the
// end, where of equal keys the later read is kept. A download marks the file
// its name ends in, as kept. `targets`: the keys downloads end in.
void ScanInReadOrder(const std::string& root, const std::string& rel,
                     std::deque<TListing::value_type>& out, std::vector<std::string>& targets) {
    std::vector<TDirEntry> entries;
    ASSERT_TRUE(SystemFs().OpenRoot(rel.empty() ? root : root + "/" + rel).List(entries));
    for (const TDirEntry& entry : entries) {
        const std::string path = rel.empty() ? entry.name : rel + "/" + entry.name;
        const bool isDir = entry.facts.IsFolder();
        if (!isDir && !DownloadTarget(entry.name).empty()) {
            const std::string target = DownloadTarget(entry.name);
            targets.push_back(NormalKey(rel.empty() ? target : rel + "/" + target));
        }
        if (IsIgnored(entry.name, 0)) continue;
        TItem item;
        item.path = path;
        item.isDir = isDir;
        item.size = isDir ? 0 : entry.facts.size;
        out.emplace_back(NormalKey(path), std::move(item));
        if (isDir) ScanInReadOrder(root, path, out, targets);
    }
}

// Names that sort between a folder and what lies below it ("a", "a.txt",
// "a/b", "a0"), and names with one key in two spellings (composed and
// decomposed), some with rows of their own below, some alike in their first
// eight bytes: the listing is the one the scan in read order gives.
TEST(LocalScan, NeighboursOfAFolderAndTwinsListAsInReadOrder) {
    TTempDir dir;
    const std::string composed = "caf\xC3\xA9", decomposed = "cafe\xCC\x81";
    const char* files[] = {"a/b.txt", "a/c/d.txt", "a/c.txt", "a.txt", "a (1).txt", "a-b",
                           "a0/e.txt", "a!", "ab/f.txt", "b.part", "b"};
    int size = 1;
    for (const char* file : files) WriteText(dir / file, std::string(size++, 'x'));
    for (const std::string& twin : {composed, decomposed}) {
        WriteText(dir / (twin + "/x.txt"), std::string(size++, 'x'));
        WriteText(dir / (twin + "/" + twin + ".txt"), std::string(size++, 'x'));
        WriteText(dir / (twin + ".txt"), std::string(size++, 'x'));
    }
    for (const std::string& twin : {composed, decomposed}) { // alike in their first bytes
        WriteText(dir / ("IMG_2024 " + twin + ".jpg"), std::string(size++, 'x'));
    }
    WriteText(dir / "IMG_2024 cafe.jpg", "c");
    WriteText(dir / (composed + "/y.txt"), "y");
    WriteText(dir / (decomposed + ".txt.crdownload"), "z");

    std::deque<TListing::value_type> stage;
    std::vector<std::string> targets;
    ScanInReadOrder(dir.Path, "", stage, targets);
    TListing expected = TListing::Build(stage);
    for (const std::string& key : targets) {
        if (const auto it = expected.find(key); it != expected.end() && !it->second.isDir) {
            it->second.busy = true;
        }
    }
    // The rows the last scan found make room ahead: none known, too few, enough.
    for (const std::size_t room : {0, 3, 100}) {
        TListing out;
        ASSERT_TRUE(ScanLocal(dir.Path, "", out, NowMs(), room));
        ASSERT_EQ(Keys(out), Keys(expected)) << room;
        for (const auto& [key, item] : expected) {
            const TItem& got = out.at(key);
            EXPECT_EQ(got.path, item.path) << key;
            EXPECT_EQ(got.isDir, item.isDir) << key;
            EXPECT_EQ(got.size, item.size) << key;
            EXPECT_EQ(got.busy, item.busy) << key;
        }
        EXPECT_TRUE(out.at("b").busy);
        EXPECT_TRUE(out.at(composed + ".txt").busy);
        EXPECT_EQ(out.size(), 21u);
    }
}

// Removes a tree too deep for whole paths, one folder at a time.
void RemoveDeep(int parent, const std::string& name) {
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd >= 0) {
        std::vector<std::string> children;
        if (DIR* dir = ::fdopendir(::dup(fd))) {
            while (const dirent* entry = ::readdir(dir)) {
                if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") {
                    children.push_back(entry->d_name);
                }
            }
            ::closedir(dir);
        }
        for (const std::string& child : children) {
            if (::unlinkat(fd, child.c_str(), 0) != 0) RemoveDeep(fd, child);
        }
        ::close(fd);
    }
    ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

TEST(LocalScan, FolderThatCannotBeReadIsBusyNotEmpty) {
    TTempDir dir;
    // Paths beyond PATH_MAX cannot be opened whole, even by root: a stand-in
    // for any folder this user may not read.
    const std::string name(250, 'n');
    WriteText(dir / "top/kept.txt", "x");
    int fd = ::open((dir / "top").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::mkdirat(fd, "deep", 0755), 0);
    int at = ::openat(fd, "deep", O_RDONLY | O_DIRECTORY);
    std::string rel = "top/deep";
    for (int depth = 0; depth < 17; ++depth) {
        ASSERT_EQ(::mkdirat(at, name.c_str(), 0755), 0);
        const int next = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(at);
        at = next;
        rel += "/" + name;
    }
    ::close(at);
    TListing out;
    bool ok = ScanLocal(dir.Path, "", out, NowMs());
    EXPECT_TRUE(ok);
    EXPECT_TRUE(out.count("top/kept.txt"));
    // The deepest folder is listed by its parent, but cannot be listed itself.
    ASSERT_TRUE(out.count(rel));
    EXPECT_TRUE(out.at(rel).isDir);
    EXPECT_TRUE(out.at(rel).busy);
    int busy = 0;
    for (const auto& [key, item] : out) busy += item.busy;
    EXPECT_EQ(busy, 1);
    // The folder itself unreadable: the scan says so.
    TListing none;
    EXPECT_FALSE(ScanLocal(dir / rel, "", none, NowMs()));
    EXPECT_FALSE(ScanLocal(dir / "missing", "", none, NowMs()));
    RemoveDeep(fd, "deep");
    ::close(fd);
}

// Through the folder's handle no path length stands in the way, and what
// cannot be read is told by a rule of the fault wrapper: a subfolder that
// cannot be listed is listed busy, with nothing below it taken for deleted;
// the top folder unlisted fails the scan.
TEST(LocalScan, SubfolderThatCannotBeListedIsBusyThroughTheHandle) {
    TTempDir dir;
    WriteText(dir / "top/kept.txt", "x");
    WriteText(dir / "top/sub/in.txt", "y");
    TFaultFs faults;
    faults.Fail(TFsOp::List, "*/top/sub");
    TListing out;
    ASSERT_TRUE(ScanLocal(faults.OpenRoot(dir / "top"), "", out, NowMs()));
    EXPECT_TRUE(out.count("kept.txt"));
    ASSERT_TRUE(out.count("sub"));
    EXPECT_TRUE(out.at("sub").busy);
    EXPECT_FALSE(out.count("sub/in.txt"));
    faults.Fail(TFsOp::List, "*/top");
    TListing none;
    EXPECT_FALSE(ScanLocal(faults.OpenRoot(dir / "top"), "", none, NowMs()));
}

TEST(Rekeying, SubtreesFollowAMove) {
    TListing listing;
    for (const char* path : {"a", "a/x", "a/y/z", "a b", "ab"}) listing[path].path = path;
    MoveItems(listing, "a", "new/A");
    EXPECT_EQ(Keys(listing),
              (std::vector<std::string>{"a b", "ab", "new/A", "new/A/x", "new/A/y/z"}));
    EXPECT_EQ(listing.at("new/A/y/z").path, "new/A/y/z");

    TBase base;
    base["d"] = {true, "d", "D", 0, 0, 0, 0, 11, 12};
    base["d/f"] = {false, "d/f", "D/f", 5, 6, 7, 8, 13, 14};
    base["d2"] = {false, "d2", "d2", 1, 1, 1, 1, 1, 1};
    MoveBase(base, "d", "e/d", "e/d");
    ASSERT_EQ(base.size(), 3u);
    EXPECT_EQ(base.at("e/d/f"), (TBaseEntry{false, "e/d/f", "e/d/f", 5, 6, 7, 8, 13, 14}));
    EXPECT_EQ(base.at("e/d").pi, 11);
    EXPECT_TRUE(base.count("d2"));
}

} // namespace
} // namespace Ls::Test
