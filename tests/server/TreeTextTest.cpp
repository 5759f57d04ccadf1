// The "tree" answers written as the folders are walked (the server's and the
// phone simulator's) against the same answers built as JSON values: byte for
// byte the same text over random trees with every kind of entry.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/LsJson.h"
#include "phonesim/LsPhoneSimOps.h"
#include "server/LsServerListing.h"
#include "support/LsTempDir.h"

namespace Ls::Test {
namespace {

// Names a walk must take as they are: plain, cased twins, quotes and
// backslashes, non-ASCII, bytes that are not UTF-8, downloads in progress
// and their targets, names alike in their first eight bytes, ignored names
// and the engine's temporaries.
const char* const Names[] = {
    "a",
    "A",
    "b.txt",
    "B.TXT",
    "caf\xC3\xA9",
    "e\xCC\x81",
    "\xF0\x9F\x98\x80",
    "bad\xFF",
    "q\"uote",
    "back\\slash",
    "tab\tname",
    "x.part",
    "x",
    "Y.PART",
    "y",
    "z.crdownload",
    "z",
    ".hidden",
    "~$lock.docx",
    "Thumbs.db",
    "n.tmp",
    "file 1",
    "zz",
    "IMG_2024",
    "IMG_20240101.jpg",
    "IMG_20240101.JPG",
    "IMG_2024\xC3\xA9.jpg",
    "\x7F"
    "del",
    ".lssync-0123456789abcdef-5-1700000000000.tmp",
};

void MakeTree(std::mt19937& random, const std::string& folder, int depth) {
    const int count = static_cast<int>(random() % 8);
    for (int i = 0; i < count; ++i) {
        const std::string name = Names[random() % std::size(Names)];
        const std::string path = folder + "/" + name;
        struct stat taken {};
        if (::lstat(path.c_str(), &taken) == 0) continue; // never write into a pipe made before
        switch (random() % 6) {
        case 0:
        case 1:
            if (depth < 4 && ::mkdir(path.c_str(), 0755) == 0) MakeTree(random, path, depth + 1);
            break;
        case 2: (void)::symlink(".", path.c_str()); break;
        case 3: (void)::mkfifo(path.c_str(), 0644); break;
        default: {
            std::ofstream(path) << std::string(random() % 50, 'x');
            const timespec times[2] = {{0, UTIME_OMIT},
                                       {static_cast<time_t>(1600000000 + random() % 100000000),
                                        static_cast<long>(random() % 1000000000)}};
            (void)::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
        }
        }
    }
}

TEST(TreeText, WalkedAnswersMatchTheJsonValuesOverRandomTrees) {
    for (unsigned seed = 1; seed <= 300; ++seed) {
        TTempDir dir;
        ASSERT_FALSE(dir.Path.empty());
        std::mt19937 random(seed);
        const std::string root = dir / "root";
        ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
        MakeTree(random, root, 0);

        TJson items = TJson::array();
        ListTree(root, "", items);
        std::string walked;
        WriteTreeItems(root, walked);
        ASSERT_EQ(walked, JsonText(items)) << "server, seed " << seed;

        PhoneSim::TContext context;
        context.root = dir.Path;
        context.seams.freeSpace = 12345;
        ASSERT_EQ(PhoneSim::TreeAnswerText(context, "root"),
                  JsonText(PhoneSim::TreeAnswer(context, "root")))
            << "phone, seed " << seed;
    }
}

TEST(TreeText, DeepTreesAndErrorsMatchToo) {
    TTempDir dir;
    std::string path = dir / "deep";
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    const std::string root = path;
    for (int depth = 0; depth < 160; ++depth) { // past the depth where handles are let go
        std::ofstream(path + "/f") << depth;
        path += "/d";
        ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    }
    TJson items = TJson::array();
    ListTree(root, "", items);
    std::string walked;
    WriteTreeItems(root, walked);
    EXPECT_EQ(items.size(), 320u);
    EXPECT_EQ(walked, JsonText(items));

    walked.clear();
    WriteTreeItems(dir / "missing", walked);
    EXPECT_EQ(walked, "[]");

    PhoneSim::TContext context;
    context.root = dir.Path;
    context.seams.freeSpace = 0;
    for (const std::string request : {"deep", "missing", "../x", "deep/f", ""}) {
        EXPECT_EQ(PhoneSim::TreeAnswerText(context, request),
                  JsonText(PhoneSim::TreeAnswer(context, request)))
            << request;
    }
}

} // namespace
} // namespace Ls::Test
