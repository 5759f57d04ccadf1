// What is paused, in "settings.json": a file without "paused" (every file
// written before pausing existed) has nothing paused and is written as it
// always was; what is paused comes back after a restart; what names a
// device or pair that is gone pauses nothing.

#include <gtest/gtest.h>

#include "CoreFixture.h"
#include "core/LsStore.h"

namespace Ls::Test {
namespace {

constexpr const char* PhoneId = "aaaa";
constexpr const char* PairId = "{11111111-2222-4333-8444-555555555555}";

// Puts one device and one pair that belongs to it into the store, so that both PhoneId and PairId
// name something held. A failed ASSERT here ends only this helper, since it returns void, and the
// calling test runs on, already marked as failed.
void Seed(TStore& store) {
    TPhone phone;
    phone.id = PhoneId;
    phone.name = "Anna's iPhone";
    phone.key = TBytes(32, 1);
    ASSERT_TRUE(store.PutPhone(phone));
    TPair pair;
    pair.id = PairId;
    pair.phone = PhoneId;
    pair.phonePath = "Photos";
    pair.local = "/home/anna/Photos";
    ASSERT_TRUE(store.PutPair(pair));
}

TEST(Pauses, NothingPausedWritesTheFileAsBeforeAndAPauseHoldsAcrossALoad) {
    TTempFolder folder;
    TStore store(folder.Path);
    Seed(store);
    // Taken after seeding and before any pause, as the last check compares the whole file with it
    // byte for byte.
    const std::string before = ReadAll(folder.Path + "/settings.json");
    EXPECT_EQ(before.find("paused"), std::string::npos);
    EXPECT_TRUE(store.Pauses().Empty());

    ASSERT_TRUE(store.SetPauses({true, {PhoneId}, {PairId}}));
    const std::string written = ReadAll(folder.Path + "/settings.json");
    // The text searched for stops inside the pair's id. It pins the member order (all, devices,
    // pairs) and the writing without spaces.
    EXPECT_NE(written.find("\"paused\":{\"all\":true,\"devices\":[\"aaaa\"],\"pairs\":[\"{1111"),
              std::string::npos)
        << written;
    // A second store on the same folder can know of the pauses only through the file.
    TStore again(folder.Path);
    again.Load();
    EXPECT_EQ(again.Pauses(), (TPauses{true, {PhoneId}, {PairId}}));

    // Nothing paused any more: the file is as it was before the first pause.
    ASSERT_TRUE(again.SetPauses({}));
    EXPECT_EQ(ReadAll(folder.Path + "/settings.json"), before);
}

TEST(Pauses, OnlyDevicesAndPairsTheStoreHoldsArePaused) {
    TTempFolder folder;
    {
        // The seeding store is gone before the file is edited by hand below.
        TStore store(folder.Path);
        Seed(store);
    }
    const std::string path = folder.Path + "/settings.json";
    std::string text = ReadAll(path);
    // Each row is a "paused" value and what must be left of it. Row 1: the repeated "aaaa" counts
    // once, while the unknown "gone" and the number 7 are dropped. Row 2: "all" is not a boolean
    // and reads as false, yet the pair still counts. Row 3: an array in place of the object pauses
    // nothing. Row 4: "devices" is not an array and is passed over, but "all" holds.
    const struct {
        const char* paused;
        TPauses loaded;
    } rows[] = {
        {R"({"all":false,"devices":["aaaa","aaaa","gone",7],"pairs":["{gone}"]})",
         {false, {PhoneId}, {}}},
        {R"({"all":"yes","pairs":[")" "{11111111-2222-4333-8444-555555555555}" R"("]})",
         {false, {}, {PairId}}},
        {R"(["aaaa"])", {}},
        {R"({"all":true,"devices":"aaaa"})", {true, {}, {}}},
    };
    // The last brace closes the outer object, so cutting there lets "paused" be added as its final
    // member. Each row starts from the same seeded text, so rows do not add up.
    const std::size_t end = text.rfind('}');
    for (const auto& row : rows) {
        WriteAll(path, text.substr(0, end) + ",\"paused\":" + row.paused + "}\r\n");
        TStore store(folder.Path);
        store.Load();
        EXPECT_EQ(store.Pauses(), row.loaded) << row.paused;
    }
    TStore store(folder.Path);
    store.Load();
    // Unknown names are dropped here as on loading, and the call still succeeds.
    ASSERT_TRUE(store.SetPauses({false, {"gone", PhoneId}, {"{gone}"}}));
    EXPECT_EQ(store.Pauses(), (TPauses{false, {PhoneId}, {}}));
}

TEST(Pauses, ARemovedPairOrDeviceTakesItsPauseWithIt) {
    TTempFolder folder;
    TStore store(folder.Path);
    Seed(store);
    ASSERT_TRUE(store.SetPauses({false, {PhoneId}, {PairId}}));
    // The pair goes first, to show that its removal leaves the device's own pause alone.
    ASSERT_TRUE(store.RemovePair(PairId));
    EXPECT_EQ(store.Pauses(), (TPauses{false, {PhoneId}, {}}));
    ASSERT_TRUE(store.RemovePhone(PhoneId));
    EXPECT_TRUE(store.Pauses().Empty());
    EXPECT_EQ(ReadAll(folder.Path + "/settings.json").find("paused"), std::string::npos);
}

TEST(Pauses, APairIsPausedByItselfItsDeviceOrEverything) {
    TPair pair;
    pair.id = PairId;
    pair.phone = PhoneId;
    // A device's pause covers its pairs, but a pair's pause does not reach up to its device: the
    // fourth row expects true for the pair and false for the device.
    const struct {
        TPauses pauses;
        bool pair, device;
    } rows[] = {
        {{}, false, false},
        {{true, {}, {}}, true, true},
        {{false, {PhoneId}, {}}, true, true},
        {{false, {}, {PairId}}, true, false},
        {{false, {"bbbb"}, {"{other}"}}, false, false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.pauses.PairPaused(pair), row.pair);
        EXPECT_EQ(row.pauses.DevicePaused(PhoneId), row.device);
    }
}

} // namespace
} // namespace Ls::Test
