// The path rules that decide what a linked computer may touch, over real
// temporary folders and symbolic links.

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "server/LsServerPaths.h"

namespace Ls::Test {

namespace fs = std::filesystem;

TEST(ServerPaths, NormalPathResolvesByText) {
    struct TCase {
        const char* in;
        const char* out;
    };
    const TCase cases[] = {
        {"/a/b", "/a/b"},   {"/a/b/", "/a/b"},     {"/a//b///", "/a/b"},
        {"/a/./b", "/a/b"}, {"/a/b/../c", "/a/c"}, {"/a/../../..", "/"},
        {"/", "/"},         {"//", "/"},           {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(NormalPath(c.in), c.out) << c.in;
    // Relative paths are taken from the working folder.
    EXPECT_EQ(NormalPath("x/../y"), NormalPath(fs::current_path().string() + "/y"));
}

TEST(ServerPaths, ContainmentByText) {
    struct TCase {
        const char* path;
        const char* folder;
        bool inside;
    };
    const TCase cases[] = {
        // inside
        {"/d/Photos", "/d/Photos", true},
        {"/d/Photos/a.jpg", "/d/Photos", true},
        {"/d/Photos/x/y", "/d/Photos", true},
        {"/anything", "/", true},
        // outside
        {"/d/Photos2/a.jpg", "/d/Photos", false},
        {"/d/photos/a.jpg", "/d/Photos", false}, // letter case counts on Linux
        {"/d", "/d/Photos", false},
        {"", "/d/Photos", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(InsideFolder(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
    }
}

TEST(ServerPaths, EventTexts) {
    // Nested shared folders: the name comes from the first that holds the
    // path, the relative path from the first that gives a rest.
    std::vector<std::string> folders = {"/d/Photos/Trip", "/d/Photos"};
    EXPECT_EQ(SharedRelative(folders, "/d/Photos/Trip/img 1.jpg"), "img 1.jpg");
    EXPECT_EQ(SharedFolderName(folders, "/d/Photos/Trip/img 1.jpg"), "Trip");
    EXPECT_EQ(SharedRelative(folders, "/d/Photos/Trip"), "Trip");
    EXPECT_EQ(SharedRelative(folders, "/d/Photos/a/b.jpg"), "a/b.jpg");
    EXPECT_EQ(SharedFolderName(folders, "/d/Photos/a/b.jpg"), "Photos");
    EXPECT_EQ(SharedRelative(folders, "/e/other.txt"), "other.txt");
    EXPECT_EQ(SharedFolderName(folders, "/e/other.txt"), "");
}

TEST(ServerPaths, TempFileNameDependsOnPathSizeAndTime) {
    std::string name = TempFileName("/d/Photos/a.jpg", 3000, 1700000000000);
    EXPECT_EQ(name.rfind(".lssync-", 0), 0u);
    EXPECT_EQ(name.size(), 8 + 16 + std::string("-3000-1700000000000.tmp").size());
    EXPECT_NE(name.find("-3000-1700000000000.tmp"), std::string::npos);
    EXPECT_EQ(name, TempFileName("/d/Photos/a.jpg", 3000, 1700000000000));
    EXPECT_NE(name, TempFileName("/d/Photos/b.jpg", 3000, 1700000000000));
    EXPECT_NE(name, TempFileName("/d/Photos/a.jpg", 3000, 1700000000001));
}

TEST(ServerPaths, AncestorsStopAboveTheRoot) {
    EXPECT_EQ(Ancestors("/d/Photos/New/b.jpg"),
              (std::vector<std::string>{"/d/Photos/New", "/d/Photos", "/d"}));
    EXPECT_TRUE(Ancestors("/d").empty());
    EXPECT_TRUE(Ancestors("/").empty());
}

class ServerPathsOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        Root = fs::temp_directory_path() /
               ("ls-paths-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(Root);
        fs::create_directories(Root / "Shared" / "inner");
        fs::create_directories(Root / "Outside");
        std::ofstream(Root / "Outside" / "secret.txt") << "secret";
        std::ofstream(Root / "Shared" / "a.txt") << "a";
        fs::create_directory_symlink(Root / "Outside", Root / "Shared" / "escape");
        fs::create_symlink(Root / "Outside" / "secret.txt", Root / "Shared" / "secret-link");
        fs::create_symlink(Root / "Outside" / "missing.txt", Root / "Shared" / "dangling");
        fs::create_symlink(Root / "Shared" / "a.txt", Root / "Shared" / "inner-link");
        fs::create_directory_symlink(Root / "Shared", Root / "SharedAlias");
    }
    void TearDown() override { fs::remove_all(Root); }

    std::string P(const std::string& relative) const {
        return NormalPath((Root / relative).string());
    }
    fs::path Root;
};

TEST_F(ServerPathsOnDisk, AllowedInsideSharedFoldersOnly) {
    std::vector<std::string> shared = {P("Shared")};
    struct TCase {
        std::string path;
        bool allowed;
    };
    const TCase cases[] = {
        // inside
        {P("Shared"), true},
        {P("Shared/a.txt"), true},
        {P("Shared/inner"), true},
        {P("Shared/new/deeper/file.txt"), true}, // not there yet: judged by its parent
        {P("Shared/inner-link"), true},          // a link that stays inside
        {P("Shared/a.txt/x"), true},             // fails later as "notFound", not here
        // escape attempts
        {P("Shared/../Outside/secret.txt"), false},
        {P("Shared/escape/secret.txt"), false},
        {P("Shared/escape/new.txt"), false},
        {P("Shared/escape"), false},
        {P("Shared/secret-link"), false},
        {P("Shared/dangling"), false},
        {P("Shared/dangling/x"), false},
        {P("Outside/secret.txt"), false},
        {P("Shared2"), false},
        {"", false},
        {P("Shared") + std::string("/a.txt\0/../..", 13), false},
    };
    for (const auto& c : cases) EXPECT_EQ(PathAllowed(shared, c.path), c.allowed) << c.path;
}

TEST_F(ServerPathsOnDisk, SharedFolderThatIsItselfALink) {
    // The user may pair a folder reached through a link; its contents count
    // as inside, and the links inside it are judged against its target.
    std::vector<std::string> shared = {P("SharedAlias")};
    EXPECT_TRUE(PathAllowed(shared, P("SharedAlias/a.txt")));
    EXPECT_TRUE(PathAllowed(shared, P("SharedAlias/new.txt")));
    EXPECT_FALSE(PathAllowed(shared, P("SharedAlias/escape/secret.txt")));
    EXPECT_FALSE(PathAllowed(shared, P("Shared/a.txt"))); // not the text of a shared folder
}

TEST_F(ServerPathsOnDisk, MissingSharedFolderAllowsNothing) {
    std::vector<std::string> shared = {P("Gone")};
    EXPECT_FALSE(PathAllowed(shared, P("Gone")));
    EXPECT_FALSE(PathAllowed(shared, P("Gone/a.txt")));
}

} // namespace Ls::Test
