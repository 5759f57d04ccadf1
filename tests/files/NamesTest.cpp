// Table tests of the pure path and name rules.

#include <string>

#include <gtest/gtest.h>

#include "files/LsMounts.h"
#include "files/LsPaths.h"

namespace Ls::Test {
namespace {

// Expected repairs: each forbidden or control character becomes one underscore, trailing dots and
// spaces go, and a reserved device name gets an underscore before its first dot. "Com9." combines
// two of them: without its dot it is the reserved "Com9", so the result is "Com9_". A name with
// nothing left becomes "_".
TEST(WindowsNameTest, RepairsWhatWindowsRefuses) {
    struct TCase {
        std::string Name;
        std::string Usable;
        // The expected return value: true when the name was usable as it stood.
        bool Unchanged;
    };
    // The row with the tab passes its length of 10, because a plain literal would end at the NUL
    // and that character would go untested.
    const TCase cases[] = {
        // usable as they are
        {"auxiliary.txt", "auxiliary.txt", true},
        {"photo 1.jpg", "photo 1.jpg", true},
        {"Ünïcödé €.txt", "Ünïcödé €.txt", true},
        {".hidden", ".hidden", true},
        {"COM10", "COM10", true},
        {"CONSOLE.log", "CONSOLE.log", true},
        {"cat.txt", "cat.txt", true}, // as long as a reserved name, and not one
        {"Con1", "Con1", true},
        // forbidden characters and trailing dots or spaces
        {"a:b?.txt ", "a_b_.txt", false},
        {"<>:/\\|?*\"", "_________", false},
        {std::string("tab\there\x01\0", 10), "tab_here__", false}, // NUL too
        {"name. . .", "name", false},
        // reserved device names, before the first dot, any letter case
        {"aux", "aux_", false},
        {"con.txt", "con_.txt", false},
        {"LPT1", "LPT1_", false},
        {"nul.tar.gz", "nul_.tar.gz", false},
        {"Com9.", "Com9_", false},
        {"prn .txt", "prn .txt", true},
        // nothing left
        {"...", "_", false},
        {"", "_", false},
        {"   ", "_", false},
    };
    for (const TCase& c : cases) {
        // Starts with other text to prove that the output is written even when the name needs no
        // repair.
        std::string out = "stale";
        EXPECT_EQ(Ls::WindowsName(c.Name, out), c.Unchanged) << c.Name;
        EXPECT_EQ(out, c.Usable) << c.Name;
    }
}

// A name or an attribute alone is enough to ignore a file. Near misses stand beside the hits, so
// that a rule made too wide fails as well as one made too narrow.
TEST(IsIgnoredTest, SevenRulesInOrder) {
    struct TCase {
        std::string Name;
        // Windows attribute bits: hidden (0x2) or system (0x4) is enough, while read-only (0x1)
        // together with archive (0x20) is not.
        std::uint32_t Attributes;
        bool Ignored;
    };
    // "a.TMP" has exactly five characters, the shortest name rule 6 takes; a bare "tmp" has three
    // and stays.
    const TCase cases[] = {
        // 1 empty, 2 dot names, 3 office owner files (case-sensitive prefix)
        {"", 0, true},
        {".lssync-123", 0, true},
        {".Larkspan Trash", 0, true},
        {".part", 0, true},
        {"~$report.docx", 0, true},
        {"~report.docx", 0, false},
        {"$~report.docx", 0, false},
        // 4 downloads in progress, only with something before the suffix
        {"report.part", 0, true},
        {"Movie.MP4.CRDOWNLOAD", 0, true},
        {"a.partial", 0, true},
        {"a.opdownload", 0, true},
        {"a.download", 0, true},
        {"Part", 0, false},
        {"download", 0, false},
        {"a.parts", 0, false},
        // 5 system files of Windows
        {"Thumbs.db", 0, true},
        {"DESKTOP.INI", 0, true},
        {"thumbs.db.bak", 0, false},
        // outside ASCII, the name lowered as a whole: U+0130 lowers to "i"
        {"DESKTOP.\xC4\xB0N\xC4\xB0", 0, true},
        {"R\xC3\xA9sum\xC3\xA9.PART", 0, true},
        {"R\xC3\xA9sum\xC3\xA9.txt", 0, false},
        // 6 temporaries of at least 5 characters
        {"a.TMP", 0, true},
        {"x.tmp", 0, true},
        {"tmp", 0, false},
        {"a.tmpl", 0, false},
        // 7 hidden or system attributes from a Windows peer
        {"report.docx", 0x2, true},
        {"report.docx", 0x4, true},
        {"report.docx", 0x1 | 0x20, false},
        {"report.docx", 0, false},
    };
    for (const TCase& c : cases) {
        // "report.docx" occurs in four rows, so the attributes are printed to tell them apart.
        EXPECT_EQ(Ls::IsIgnored(c.Name, c.Attributes), c.Ignored)
            << c.Name << " attrs " << c.Attributes;
    }
}

// The target is the name without its download suffix, in any letter case, and empty when there is
// none or nothing stands before it. Only one suffix comes off: "x.crdownload.part" gives
// "x.crdownload", not "x". "a.partial" has no target although IsIgnored skips it.
TEST(DownloadTargetTest, PartBeforeCrdownload) {
    const std::pair<std::string, std::string> cases[] = {
        {"Movie.MP4.crdownload", "Movie.MP4"},
        {"setup.exe.PART", "setup.exe"},
        {"x.crdownload.part", "x.crdownload"},
        {"notes.txt", ""},
        {".part", ""},
        {".crdownload", ""},
        {"a.partial", ""},
    };
    for (const auto& [name, target] : cases) EXPECT_EQ(Ls::DownloadTarget(name), target) << name;
}

// Up to 240 units a path stays plain; beyond that it gets the prefix that lifts the Windows length
// limit.
TEST(LongPathTest, PrefixOnlyBeyond240Units) {
    // The drive part is 3 units, so 237 letters reach exactly 240, and the "b" added below makes
    // the first length that needs the prefix.
    const std::string tail240 = "C:\\" + std::string(237, 'a');
    ASSERT_EQ(tail240.size(), 240u);
    EXPECT_EQ(Ls::LongPath(tail240), tail240);
    EXPECT_EQ(Ls::LongPath(tail240 + "b"), "\\\\?\\" + tail240 + "b");

    // 15 units of server and share plus 285 make 300. A network path gives up its two leading
    // backslashes for the UNC form of the prefix instead of getting the plain one in front.
    const std::string unc = "\\\\server\\share\\" + std::string(285, 'x');
    EXPECT_EQ(Ls::LongPath(unc), "\\\\?\\UNC\\server\\share\\" + std::string(285, 'x'));

    // Already prefixed, so a second call must not add the prefix again, however long the path is.
    const std::string prefixed = "\\\\?\\C:\\" + std::string(300, 'y');
    EXPECT_EQ(Ls::LongPath(prefixed), prefixed);

    // Counted in UTF-16 units: 120 two-byte letters are 120 units, not 240.
    std::string wide = "C:\\";
    // With the drive part this is 243 bytes but only 123 units, so a count of bytes would add the
    // prefix wrongly.
    for (int i = 0; i < 120; ++i) wide += "é";
    EXPECT_EQ(Ls::LongPath(wide), wide);
    // A character outside the BMP counts as two units.
    std::string astral = "C:\\" + std::string(236, 'a') + "\xF0\x9F\x98\x80";
    // 3 + 236 + 2 makes 241 units; counting the last character once would give 240 and no prefix.
    EXPECT_EQ(Ls::LongPath(astral), "\\\\?\\" + astral);
}

// Dots are refused only as a whole component, so "..hidden" and "a..b" pass while "docs/.." fails
// even though it would end inside the folder. A leading, doubled or trailing slash leaves an empty
// component, which is refused too.
TEST(IsSafeRelativePathTest, RefusesEscapesAndOddComponents) {
    // The last row gives its length of 3 so that the NUL is part of the path; C calls would see
    // only "a".
    const std::pair<std::string, bool> cases[] = {
        // valid
        {"a.txt", true},
        {"docs/2024/report.pdf", true},
        {"..hidden/x", true},
        {"a..b/c...", true},
        {"space /x", true},
        // escape attempts
        {"..", false},
        {"../etc/passwd", false},
        {"docs/../../x", false},
        {"docs/..", false},
        {"/etc/passwd", false},
        {"docs\\..\\x", false},
        // empty or current-folder components
        {"", false},
        {".", false},
        {"./a", false},
        {"a/./b", false},
        {"a//b", false},
        {"a/", false},
        {std::string("a\0b", 3), false},
    };
    for (const auto& [path, safe] : cases) EXPECT_EQ(Ls::IsSafeRelativePath(path), safe) << path;
}

// A path ending in a slash has an empty leaf, not the name of its last folder.
TEST(LeafNameTest, TextAfterLastSlash) {
    EXPECT_EQ(Ls::LeafName("a/b/c.txt"), "c.txt");
    EXPECT_EQ(Ls::LeafName("c.txt"), "c.txt");
    EXPECT_EQ(Ls::LeafName("a/b/"), "");
    EXPECT_EQ(Ls::LeafName(""), "");
}

TEST(PathTranslationTest, IdentityOnThisPlatform) {
    EXPECT_EQ(Ls::WireToLocal("/home/anna/Photos/a b.jpg"), "/home/anna/Photos/a b.jpg");
    EXPECT_EQ(Ls::LocalToWire("docs/a.txt"), "docs/a.txt");
}

// The unit is chosen from the byte count before rounding, so one byte below 1 GB still reads
// "1024.0 MB". KB are cut to whole numbers, while MB and GB are rounded to one decimal. GB is the
// largest unit, even for 1024 of them.
TEST(SizeTextTest, UnitsAndRounding) {
    // 1500 / 1024 is 1.46 and shows as 1 KB; 1000 bytes stay below one and show as 0 KB.
    const std::pair<std::int64_t, std::string> cases[] = {
        {0, "0 KB"},
        {1000, "0 KB"},
        {1500, "1 KB"},
        {1048575, "1023 KB"},
        {1048576, "1.0 MB"},
        {1572864, "1.5 MB"},
        {1101005, "1.1 MB"}, // 1.05000019 MiB rounds up
        {1100956, "1.0 MB"}, // 1.04995 MiB rounds down
        {1073741823, "1024.0 MB"},
        {1073741824, "1.0 GB"},
        {5LL * 1073741824 + 483183820, "5.4 GB"}, // just below 5.45
        {5LL * 1073741824 + 483183821, "5.5 GB"},
        {1099511627776LL, "1024.0 GB"},
    };
    // The decimal mark is passed in, so these rows do not depend on the locale.
    for (const auto& [bytes, text] : cases) EXPECT_EQ(Ls::SizeText(bytes, "."), text) << bytes;
    EXPECT_EQ(Ls::SizeText(1572864, ","), "1,5 MB");
    // The C locale's separator is ".".
    EXPECT_EQ(Ls::SizeText(1572864), "1.5 MB");
}

// Codes 1, 2, 3 and -3 are worded differently for a phone and a computer; 0, 4 and -2 read the
// same for both. A code without a text of its own, such as 7 or -9, falls back to "Connection
// failed".
TEST(StateTextTest, PhoneAndComputerTexts) {
    struct TCase {
        int Status;
        bool Computer;
        std::string Text;
    };
    const TCase cases[] = {
        {0, false, "Connected"},
        {1, false, "Busy with another computer"},
        {2, false, "Update Larkspan on the iPhone and on this computer"},
        {3, false, "This iPhone no longer knows this computer. Link it again."},
        {4, false, "Locked with a passcode or another user"},
        {-3, false, "Not found. Open Larkspan on the iPhone."},
        {-2, false, "Another iPhone answered at its address"},
        {-1, false, "Connection failed"},
        {7, false, "Connection failed"},
        {-9, false, "Connection failed"},
        {1, true, "Busy, will try again"},
        {2, true, "Update Larkspan on both computers"},
        {3, true, "This computer no longer knows this one. Link it again."},
        {-3, true, "Not in the network now"},
        {0, true, "Connected"},
        {4, true, "Locked with a passcode or another user"},
        {-2, true, "Another iPhone answered at its address"},
        {7, true, "Connection failed"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(Ls::DeviceStateText(c.Status, c.Computer), c.Text)
            << c.Status << " " << c.Computer;
    }
    EXPECT_EQ(Ls::PhoneStateText(7), "Connection failed");
}

// A mount point holds a path only up to a whole component: "/mnt/nasty/x" is not below "/mnt/nas",
// and "/media/My Diskette" falls back to "/".
TEST(MountInfoTest, LongestMountPointHoldsThePath) {
    // The rows have none, one or two optional fields before the lone hyphen, so the type has to be
    // found from the hyphen and not at a fixed column.
    const std::string text =
        "22 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
        "30 22 0:26 / /mnt/nas rw,relatime - nfs4 server:/export rw\n"
        "31 30 0:27 / /mnt/nas/local rw - ext4 /dev/vdb rw\n"
        "32 22 0:28 / /media/My\\040Disk rw master:2 shared:5 - fuse.sshfs user@host: rw\n"
        "broken line\n"
        "33 22 0:29 / /mnt/nasty rw - cifs //host/share rw\n";
    const std::vector<Ls::TMount> mounts = Ls::ParseMountInfo(text);
    // Six lines give five mounts, as the broken one is skipped without ending the parse. The check
    // stops the test before index 3 is read from a shorter list.
    ASSERT_EQ(mounts.size(), 5u);
    // The file writes a space as the octal escape \040, which has to be decoded or no real path
    // would match.
    EXPECT_EQ(mounts[3].Point, "/media/My Disk");
    EXPECT_EQ(mounts[3].Type, "fuse.sshfs");

    // "/mnt/nas/local/x" lies below "/", "/mnt/nas" and "/mnt/nas/local"; the longest wins.
    const std::pair<std::string, std::string> cases[] = {
        {"/home/anna", "/"},
        {"/mnt/nas", "/mnt/nas"},
        {"/mnt/nas/photos/a.jpg", "/mnt/nas"},
        {"/mnt/nas/local/x", "/mnt/nas/local"},
        {"/mnt/nasty/x", "/mnt/nasty"},
        {"/media/My Disk/a", "/media/My Disk"},
        {"/media/My Diskette", "/"},
    };
    for (const auto& [path, point] : cases) {
        const auto mount = Ls::MountOf(mounts, path);
        // Ends the test here, since the next line reads through the optional.
        ASSERT_TRUE(mount.has_value()) << path;
        EXPECT_EQ(mount->Point, point) << path;
    }
}

// Types are compared whole: "fuse.sshfs" is a network type but plain "fuse" is not, and "nfsd"
// does not pass for "nfs".
TEST(MountInfoTest, NetworkTypes) {
    for (const char* type : {"nfs", "nfs4", "cifs", "smb3", "smbfs", "sshfs", "fuse.sshfs", "9p",
                             "afs", "ceph", "glusterfs", "davfs"}) {
        EXPECT_TRUE(Ls::IsNetworkFsType(type)) << type;
    }
    for (const char* type : {"ext4", "btrfs", "tmpfs", "overlay", "fuse", "vfat", "nfsd", ""}) {
        EXPECT_FALSE(Ls::IsNetworkFsType(type)) << type;
    }
}

} // namespace
} // namespace Ls::Test
