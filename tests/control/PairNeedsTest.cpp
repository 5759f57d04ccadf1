// Everything that needs the user in a pair, read from the model: the engine's
// conflict text read back into its parts (against the engine's own text, so
// the two cannot drift apart), and the needs of a pair from its state and its
// events.

#include <gtest/gtest.h>

#include "app/control/LsPairNeeds.h"
#include "sync/LsSyncTexts.h"

namespace Ls::Test {
namespace {

TEST(PairNeeds, ConflictTextReadsBackIntoItsParts) {
    struct TCase {
        std::string path, them, leaf;
    };
    const TCase cases[] = {
        {"notes.txt", "the iPhone", "notes (conflict iPhone 2024-05-01 1014).txt"},
        {"a/b c/d.txt", "Studio PC", "d (conflict Studio PC 2024-05-01 1014).txt"},
        // A title or a path that holds the marker's words.
        {"x is now \"y\".txt", "the iPhone is now", "x (conflict).txt"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.path);
        TConflict conflict;
        ASSERT_TRUE(ParseConflictText(ConflictText(c.path, c.them, c.leaf), conflict));
        EXPECT_EQ(conflict.Path, c.path);
        EXPECT_EQ(conflict.Them, c.them);
        EXPECT_EQ(conflict.Other, c.leaf);
    }
    for (const std::string other : std::vector<std::string>{
             "", "\"a\" was changed", CopiedFromText("the iPhone", "a.txt"),
             "\"a\" was changed on both sides. Both versions are kept: the version from x is now "
             "\"",
             "\"\" was changed on both sides. Both versions are kept: the version from x is now "
             "\"b\"."}) {
        TConflict conflict;
        EXPECT_FALSE(ParseConflictText(other, conflict)) << other;
    }
}

TEST(PairNeeds, EverythingOfOnePairFromItsStateAndEvents) {
    TAppModel model;
    TPair pair;
    pair.id = "{P1}";
    EXPECT_FALSE(PairNeeds(model, pair).Any()) << "not synced yet is no need";

    TPairState state;
    state.status = HeldStatus(3);
    state.pendingDeletes = 3;
    state.heldDeletes = {"a", "b", "c"};
    state.badNames = {{"P/a:b", "P/a_b", ""}};
    model.PairStates[pair.id] = state;
    const auto event = [&](const std::string& pairId, const std::string& text, double time) {
        TEvent e;
        e.pairId = pairId;
        e.text = text;
        e.time = time;
        AddEvent(model.Events, e);
    };
    event("{P1}", ConflictText("x.txt", "the iPhone", "x (1).txt"), 1);
    event("{P2}", ConflictText("y.txt", "the iPhone", "y (1).txt"), 2);
    event("{P1}", CopiedFromText("the iPhone", "z.txt"), 3);
    event("{P1}", ConflictText("x.txt", "the iPhone", "x (2).txt"), 4);
    const TPairNeeds needs = PairNeeds(model, pair);
    EXPECT_TRUE(needs.Any());
    EXPECT_EQ(needs.HeldDeletes, 3);
    EXPECT_EQ(needs.HeldNames, state.heldDeletes);
    EXPECT_EQ(needs.BadNames, state.badNames);
    ASSERT_EQ(needs.Conflicts.size(), 1u) << "one per path, the other pair's not";
    EXPECT_EQ(needs.Conflicts[0].Other, "x (2).txt") << "the newest";
    EXPECT_EQ(needs.LastError, "") << "the held status is no error";

    // The last error: any status of a run that did not sync.
    for (const auto& [status, error] : std::vector<std::pair<std::string, std::string>>{
             {"Synced at 10:00", ""},
             {"Synced with warnings at 10:00", ""},
             {"Folder on the iPhone not found", "Folder on the iPhone not found"},
             {"Connection failed", "Connection failed"}}) {
        model.PairStates[pair.id] = TPairState{status};
        EXPECT_EQ(PairNeeds(model, pair).LastError, error) << status;
    }
}

} // namespace
} // namespace Ls::Test
