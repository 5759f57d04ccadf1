// The pure rules behind "folders": the text order, the XDG starting points
// and which mounts count as drives.

#include <gtest/gtest.h>

#include "server/LsServerListing.h"

namespace Ls::Test {

TEST(ServerListing, CompareTextFoldsOnlyAsciiLetters) {
    struct TCase {
        const char* a;
        const char* b;
        int sign;
    };
    const TCase cases[] = {
        {"abc", "ABC", 0},
        {"A", "b", -1},
        {"b", "_x", -1}, // "_" (0x5F) after the upper-case letters
        {"Z", "a", 1},
        {"ab", "abc", -1},
        {"\xC3\xA9", "\xC3\x89", 1}, // é and É: not letters A-Z, compared by code
        {"", "", 0},
    };
    for (const auto& c : cases) {
        int result = CompareText(c.a, c.b);
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " vs " << c.b;
    }
}

TEST(ServerListing, KnownFoldersFromUserDirs) {
    const std::string home = "/home/anna";
    const std::string config = "# comment\n"
                               "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                               "XDG_DOWNLOAD_DIR=\"$HOME/\"\n" // disabled: the home folder itself
                               "XDG_PICTURES_DIR=\"/data/Bilder/\"\n"
                               "XDG_MUSIC_DIR=\"relative/ignored\"\n";
    EXPECT_EQ(
        KnownFolders(home, config),
        (std::vector<std::string>{"/home/anna/Schreibtisch", "/home/anna/Documents", "/data/Bilder",
                                  "/home/anna/Music", "/home/anna/Videos", "/home/anna"}));
    // No file: the conventional names.
    EXPECT_EQ(KnownFolders(home, ""),
              (std::vector<std::string>{"/home/anna/Desktop", "/home/anna/Documents",
                                        "/home/anna/Downloads", "/home/anna/Pictures",
                                        "/home/anna/Music", "/home/anna/Videos", "/home/anna"}));
}

TEST(ServerListing, DriveMountsAreLocalFileSystemsAtTheUsualPlaces) {
    std::vector<TMount> mounts = {
        {"/", "ext4"},
        {"/proc", "proc"},
        {"/home", "ext4"},
        {"/tmp", "tmpfs"},
        {"/media/usb", "vfat"},
        {"/media/usb/inner", "ext4"}, // deeper than one level
        {"/run/media/anna/Stick", "exfat"},
        {"/run/media/anna", "tmpfs"},
        {"/mnt/nas", "nfs4"}, // network: not a drive
        {"/mnt/data", "ext4"},
        {"/mnt/data", "tmpfs"}, // mounted over it: hides the disk
        {"/srv/x", "ext4"},
    };
    std::vector<std::string> points;
    for (const auto& mount : DriveMounts(mounts)) points.push_back(mount.Point);
    EXPECT_EQ(points,
              (std::vector<std::string>{"/", "/home", "/media/usb", "/run/media/anna/Stick"}));
    EXPECT_EQ(DriveName("", "/"), "Local Disk (/)");
    EXPECT_EQ(DriveName("Stick", "/run/media/anna/Stick"), "Stick (/run/media/anna/Stick)");
}

} // namespace Ls::Test
