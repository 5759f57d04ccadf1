// The real file system below an open folder, both ways it resolves a
// relative path (by the kernel, and the walk a component at a time that
// stands in where the kernel cannot): no call follows a symbolic link on
// the way or leaves the folder, and a link itself is what a call on its
// name touches.

#include <filesystem>

#include <gtest/gtest.h>

#include "FilesTestUtil.h"
#include "files/LsLocalFs.h"
#include "files/LsLocalFs_linux.h"

namespace Ls::Test {
namespace {

namespace fs = std::filesystem;

class LocalFsBelow : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        fs::create_directories(Dir / "top/real/inner");
        fs::create_directories(Dir / "outside");
        WriteFile(Dir / "top/real/file.txt", "inside");
        WriteFile(Dir / "outside/secret.txt", "outside");
        fs::create_directory_symlink(Dir / "outside", Dir / "top/link");
        fs::create_directory_symlink(Dir / "top/real", Dir / "top/inner-link");
        Root = Fs().OpenRoot(Dir / "top");
        ASSERT_TRUE(Root.IsOpen());
    }
    TLocalFs& Fs() const { return GetParam() ? SystemFs() : LinuxFs::WalkOnlySystemFs(); }

    TTempDir Dir;
    TFolder Root;
};

TEST_P(LocalFsBelow, NoCallFollowsALinkOnTheWay) {
    struct TCase {
        const char* rel;
        bool opens; // as a folder
    };
    const TCase folders[] = {
        {"", true},
        {"real", true},
        {"real/inner", true},
        {"link", false},
        {"inner-link", false}, // a link that stays inside is not followed either
        {"inner-link/inner", false},
        {"link/../real", false},
        {"./real", false},
        {"real//inner", false},
        {"/tmp", false},
        {"missing", false},
    };
    for (const TCase& c : folders) {
        TFsResult why;
        EXPECT_EQ(Root.Open(c.rel, &why).IsOpen(), c.opens) << c.rel;
        if (std::string(c.rel) == "link") EXPECT_EQ(why.error, TFsError::Link);
    }
    TFileFacts facts;
    ASSERT_TRUE(Root.Facts("link", facts));
    EXPECT_TRUE(facts.IsLink()); // the link itself, not its folder
    EXPECT_FALSE(Root.Facts("link/secret.txt", facts));
    TFsResult why;
    EXPECT_FALSE(Root.OpenFile("link/secret.txt", {}, &why).IsOpen());
    EXPECT_EQ(why.error, TFsError::Link);
    TOpenOptions create;
    create.write = create.create = true;
    EXPECT_FALSE(Root.OpenFile("link/new.txt", create).IsOpen());
    EXPECT_FALSE(Root.MakeFolder("link/made").Ok());
    EXPECT_FALSE(MakeFolders(Root, "link/made/deeper"));
    EXPECT_FALSE(Root.SetTime("link/secret.txt", 0).Ok());
    EXPECT_FALSE(Root.Rename("link/secret.txt", Root, "stolen.txt", false).Ok());
    EXPECT_FALSE(Root.Rename("real/file.txt", Root, "link/planted.txt", false).Ok());
    EXPECT_FALSE(Root.MoveToTrash("link/secret.txt"));
    EXPECT_FALSE(Root.RemoveTree("link/secret.txt").Ok());
    // A name that is a link is removed as the link.
    EXPECT_TRUE(Root.Remove("link").Ok());
    EXPECT_EQ(ReadFile(Dir / "outside/secret.txt"), "outside");
    EXPECT_EQ(fs::directory_iterator(Dir / "outside")->path().filename(), "secret.txt");
}

TEST_P(LocalFsBelow, CallsBelowAFolderReachWhatIsThere) {
    TOpenOptions create;
    create.write = create.create = true;
    TLocalFile file = Root.OpenFile("real/inner/made.txt", create);
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(file.WriteAt("abc", 3, 0), 3);
    ASSERT_TRUE(file.SetTime(1700000000123));
    file.Close();
    TFileFacts facts;
    ASSERT_TRUE(Root.Facts("real/inner/made.txt", facts));
    EXPECT_TRUE(facts.IsFile());
    EXPECT_EQ(facts.size, 3);
    EXPECT_EQ(facts.mtime, 1700000000123);
    EXPECT_TRUE(MakeFolders(Root, "real/a/b"));
    EXPECT_TRUE(Root.Rename("real/inner/made.txt", Root, "real/a/b/moved.txt", false).Ok());
    EXPECT_EQ(Root.Rename("real/file.txt", Root, "real/a/b/moved.txt", false).error,
              TFsError::Exists);
    std::vector<TDirEntry> entries;
    ASSERT_TRUE(Root.Open("real/a/b").List(entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "moved.txt");
    EXPECT_TRUE(Root.RemoveTree("real/a").Ok());
    EXPECT_FALSE(fs::exists(Dir / "top/real/a"));
}

INSTANTIATE_TEST_SUITE_P(Resolve, LocalFsBelow, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Kernel" : "Walk"; });

} // namespace
} // namespace Ls::Test
