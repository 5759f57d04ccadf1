// File facts of the real file system (SystemFs) on real files in a
// temporary folder.

#include <filesystem>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "FilesTestUtil.h"
#include "files/LsLocalFs.h"
#include "files/LsMounts.h"

namespace Ls::Test {
namespace {

// The file identity by path (a last link followed), 0 on failure.
std::uint64_t NodeOf(const std::string& path) {
    TFileFacts facts;
    return SystemFs().PathFacts(path, facts, true) ? facts.node : 0;
}

// Size and last write by path; the outputs untouched on failure.
bool StatOf(const std::string& path, std::int64_t& size, std::int64_t& mtime) {
    TFileFacts facts;
    if (!SystemFs().PathFacts(path, facts, true)) return false;
    size = facts.size;
    mtime = facts.mtime;
    return true;
}

bool SetTimeOf(const std::string& path, std::int64_t ms) {
    return SetTimePath(SystemFs(), path, ms).Ok();
}

TEST(FileFactsTest, NodeSurvivesRenameAndDiffersBetweenFiles) {
    TTempDir dir;
    WriteFile(dir / "a.txt", "a");
    WriteFile(dir / "b.txt", "b");
    std::filesystem::create_directory(dir / "folder");
    const std::uint64_t node = NodeOf(dir / "a.txt");
    EXPECT_NE(node, 0u);
    EXPECT_NE(NodeOf(dir / "b.txt"), node);
    EXPECT_NE(NodeOf(dir / "folder"), 0u);
    std::filesystem::rename(dir / "a.txt", dir / "folder/moved.txt");
    EXPECT_EQ(NodeOf(dir / "folder/moved.txt"), node);
    EXPECT_EQ(NodeOf(dir / "a.txt"), 0u);
    EXPECT_EQ(NodeOf(""), 0u);
}

TEST(FileFactsTest, StatReportsSizeAndTimeOrLeavesOutputsAlone) {
    TTempDir dir;
    WriteFile(dir / "five.bin", "12345");
    ASSERT_TRUE(SetTimeOf(dir / "five.bin", 1700000000123));
    std::int64_t size = -1;
    std::int64_t mtime = -1;
    ASSERT_TRUE(StatOf(dir / "five.bin", size, mtime));
    EXPECT_EQ(size, 5);
    EXPECT_EQ(mtime, 1700000000123);

    // Folders have no size, as on Windows.
    ASSERT_TRUE(StatOf(dir.Path, size, mtime));
    EXPECT_EQ(size, 0);

    size = 77;
    mtime = 88;
    EXPECT_FALSE(StatOf(dir / "missing", size, mtime));
    EXPECT_EQ(size, 77);
    EXPECT_EQ(mtime, 88);
}

TEST(FileFactsTest, TimeSetChangesOnlyTheLastWriteTime) {
    TTempDir dir;
    WriteFile(dir / "f", "x");
    struct stat before {};
    ASSERT_EQ(stat((dir / "f").c_str(), &before), 0);
    // Times before 1970 keep their millisecond part instead of moving forward.
    for (const std::int64_t ms : {0LL, -1LL, -1500LL, 86400000LL * 365 * 60 + 999}) {
        ASSERT_TRUE(SetTimeOf(dir / "f", ms)) << ms;
        std::int64_t size = 0;
        std::int64_t mtime = 0;
        ASSERT_TRUE(StatOf(dir / "f", size, mtime));
        EXPECT_EQ(mtime, ms);
    }
    struct stat after {};
    ASSERT_EQ(stat((dir / "f").c_str(), &after), 0);
    EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec);
    EXPECT_EQ(after.st_atim.tv_nsec, before.st_atim.tv_nsec);
    EXPECT_FALSE(SetTimeOf(dir / "missing", 0));
}

TEST(FileFactsTest, FreeBytesAndNetworkTestOnLocalFolders) {
    TTempDir dir;
    EXPECT_GT(SystemFs().FreeBytes(dir.Path), 0);
    EXPECT_EQ(SystemFs().FreeBytes(dir / "missing"), -1);
    EXPECT_FALSE(SystemFs().IsNetworkPath(dir.Path));
    EXPECT_FALSE(SystemFs().IsNetworkPath(dir / "not/yet/there"));
    EXPECT_FALSE(SystemFs().IsNetworkPath("relative/path"));
    EXPECT_FALSE(SystemFs().IsNetworkPath(""));
    // A path that does not exist yet belongs to the mount of its nearest
    // existing folder.
    const auto mount = Ls::MountOfPath(dir / "not/yet/there");
    ASSERT_TRUE(mount.has_value());
    EXPECT_EQ(mount->Point, Ls::MountOfPath(dir.Path)->Point);
}

TEST(FileFactsTest, MoveNoReplaceNeverOverwrites) {
    TTempDir dir;
    WriteFile(dir / "a", "first");
    WriteFile(dir / "b", "second");
    EXPECT_EQ(RenamePath(SystemFs(), dir / "a", dir / "b", false).error, TFsError::Exists);
    EXPECT_EQ(ReadFile(dir / "b"), "second");
    EXPECT_TRUE(RenamePath(SystemFs(), dir / "a", dir / "c", false).Ok());
    EXPECT_EQ(ReadFile(dir / "c"), "first");
    EXPECT_EQ(RenamePath(SystemFs(), dir / "a", dir / "d", false).error, TFsError::NotFound);
}

} // namespace
} // namespace Ls::Test
