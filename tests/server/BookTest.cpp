// Echo suppression, the quiet period and the session hold-back, driven by a
// clock of the test's own.

#include <gtest/gtest.h>

#include "server/LsServerBook.h"
#include "server/LsServerConst.h"

namespace Ls::Test {

namespace {

const TServerTiming Timing; // the program's own constants

struct BookFixture : ::testing::Test {
    void SetUp() override { Book.Watchers["/d/Photos"] = {"A", "B"}; }
    bool Changed(std::vector<std::string> names, std::int64_t now, bool overflow = false) {
        return Book.FolderChanged("/d/Photos", "/d/Photos", names, overflow, now,
                                  Timing.echoWindowMs);
    }
    TServerBook Book;
};

} // namespace

TEST_F(BookFixture, TouchedCoversPathAncestorsAndContents) {
    Book.Touch("A", "/d/Photos/New");
    Book.Touch("A", "/d/Photos/x/a.jpg");
    struct TCase {
        const char* key;
        bool touched;
    };
    const TCase cases[] = {
        {"/d/Photos/New", true},       // the path itself
        {"/d/Photos/New/b.jpg", true}, // inside a folder it created
        {"/d/Photos/x", true},         // a folder above something it wrote
        {"/d/Photos", true},           {"/d/Photos/x/c.jpg", false}, // a sibling it did not touch
        {"/d/Photos/Newer", false},
    };
    for (const auto& c : cases) EXPECT_EQ(Book.Touched("A", c.key), c.touched) << c.key;
    EXPECT_FALSE(Book.Touched("B", "/d/Photos/New"));
}

TEST_F(BookFixture, OwnWritesAreNotEchoedDuringSessionAndWindow) {
    Book.BeginSession("A");
    Book.Touch("A", "/d/Photos/a.jpg");
    EXPECT_TRUE(Changed({"a.jpg"}, 1000));
    // B is told, A is not.
    EXPECT_EQ(Book.NotifyDue.count("A"), 0u);
    EXPECT_EQ(Book.NotifyDue.count("B"), 1u);

    Book.EndSession("A", 2000);
    Book.NotifyDue.clear();
    EXPECT_TRUE(Changed({"a.jpg"}, 2000 + Timing.echoWindowMs - 1));
    EXPECT_TRUE(Book.NotifyDue.count("B")); // B has no session: always told
    EXPECT_EQ(Book.NotifyDue.count("A"), 0u);
    // A change it did not make is announced even within the window.
    EXPECT_TRUE(Changed({"a.jpg", "b.jpg"}, 2500));
    EXPECT_TRUE(Book.NotifyDue.count("A"));
}

TEST_F(BookFixture, AfterTheWindowTheChangeIsAnnouncedAndTouchesCleared) {
    Book.BeginSession("A");
    Book.Touch("A", "/d/Photos/a.jpg");
    Book.EndSession("A", 1000);
    EXPECT_TRUE(Changed({"a.jpg"}, 1000 + 11000));
    EXPECT_TRUE(Book.NotifyDue.count("A"));
    EXPECT_EQ(Book.TouchedPaths.count("A"), 0u);
    EXPECT_EQ(Book.TouchedDirs.count("A"), 0u);
}

TEST_F(BookFixture, OverflowDuringOwnWorkAnnouncesNothingOutsideItDoes) {
    Book.Watchers["/d/Photos"] = {"A"};
    Book.BeginSession("A");
    EXPECT_FALSE(Changed({}, 1000, true));
    Book.EndSession("A", 1000);
    EXPECT_TRUE(Changed({}, 1000 + Timing.echoWindowMs, true));
}

TEST_F(BookFixture, UnwatchedFolderChangesNothing) {
    EXPECT_FALSE(Book.FolderChanged("/e/Other", "/e/Other", {"x"}, false, 5, 10000));
    EXPECT_TRUE(Book.NotifyDue.empty());
}

TEST_F(BookFixture, QuietPeriodAndSessionHoldBack) {
    std::int64_t t = 100000;
    // A change every second for a while: nothing goes out until it settles.
    for (int i = 0; i < 30; ++i, t += 1000) {
        ASSERT_TRUE(Changed({"burst.jpg"}, t));
        EXPECT_TRUE(Book.TakeDue(t, Timing.quietMs).empty());
        EXPECT_TRUE(Book.TakeDue(t + Timing.quietMs - 1, Timing.quietMs).empty());
    }
    std::int64_t last = t - 1000;
    // Two sessions with A: its notice waits for both to end.
    Book.BeginSession("A");
    Book.BeginSession("A");
    EXPECT_EQ(Book.TakeDue(last + Timing.quietMs, Timing.quietMs), std::vector<std::string>{"B"});
    Book.EndSession("A", last + 3000);
    EXPECT_TRUE(Book.TakeDue(last + 3000, Timing.quietMs).empty());
    Book.EndSession("A", last + 4000);
    EXPECT_EQ(Book.TakeDue(last + 4000, Timing.quietMs), std::vector<std::string>{"A"});
    EXPECT_TRUE(Book.NotifyDue.empty());
}

} // namespace Ls::Test
