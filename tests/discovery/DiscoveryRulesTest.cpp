// The pure rules of discovery and the stop event; no daemon needed.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "discovery/LsDiscoveryInternal.h"

namespace Ls::Test {
namespace {

using namespace Discovery;

TEST(DiscoveryRules, SplitServiceType) {
    struct TCase {
        const char* input;
        bool valid;
        const char* type;
        const char* domain;
    };
    // The trailing dot is dropped, a missing domain becomes local, and _UDP keeps its case.
    // Refused inputs give no value at all, so their last two columns are not compared.
    const TCase cases[] = {
        // valid
        {"_lssync._tcp.local", true, "_lssync._tcp", "local"},
        {"_lssync._tcp.local.", true, "_lssync._tcp", "local"},
        {"_lssync._tcp", true, "_lssync._tcp", "local"},
        {"_lssync._UDP.example.org", true, "_lssync._UDP", "example.org"},
        // not a service type
        {"", false, "", ""},
        {"lssync._tcp.local", false, "", ""},
        {"_lssync.local", false, "", ""},
        {"_._tcp.local", false, "", ""},
        {"_lssync._tcp..local", false, "", ""},
        {"_lssync._sctp.local", false, "", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.input);
        std::optional<TServiceType> split = SplitServiceType(c.input);
        ASSERT_EQ(split.has_value(), c.valid);
        if (split) {
            EXPECT_EQ(split->type, c.type);
            EXPECT_EQ(split->domain, c.domain);
        }
    }
}

TEST(DiscoveryRules, BrowseAnswersAreMergedAndFiltered) {
    // The suffix is lower-cased and starts with a dot, so that it can be matched against the end
    // of a full instance name.
    std::string suffix = BrowseSuffix("_LSSYNC._tcp.local");
    EXPECT_EQ(suffix, "._lssync._tcp.local");
    std::vector<TBrowsed> list;
    auto seen = [](const char* name) { return TBrowsed{name, "", "", "", {}}; };
    const TSighting lo{1, 0};
    const TSighting eth{2, 0};
    // The same instance on a second interface is one service.
    EXPECT_TRUE(AddBrowsed(list, seen("Larkspan-1a2b3c4d._lssync._tcp.local"), lo, suffix));
    // False means that no entry was added, not that nothing happened: the new sighting is still
    // recorded on the first entry. Repeating it below adds neither, so seenOn ends as lo and eth.
    EXPECT_FALSE(AddBrowsed(list, seen("Larkspan-1a2b3c4d._lssync._tcp.local"), eth, suffix));
    EXPECT_FALSE(AddBrowsed(list, seen("Larkspan-1a2b3c4d._lssync._tcp.local"), eth, suffix));
    // Names are compared exactly; the type without regard to case.
    EXPECT_TRUE(AddBrowsed(list, seen("larkspan-1a2b3c4d._LSSync._tcp.local"), lo, suffix));
    // Another service type is ignored.
    EXPECT_FALSE(AddBrowsed(list, seen("Printer._ipp._tcp.local"), lo, suffix));
    // The protocol is part of the type, so the same label under _udp does not match.
    EXPECT_FALSE(AddBrowsed(list, seen("Larkspan-1._lssync._udp.local"), lo, suffix));
    EXPECT_TRUE(AddBrowsed(list, seen("iPhone._lssync._tcp.local"), lo, suffix));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].fullName, "Larkspan-1a2b3c4d._lssync._tcp.local");
    EXPECT_EQ(list[0].seenOn, (std::vector<TSighting>{lo, eth}));
    EXPECT_EQ(list[1].fullName, "larkspan-1a2b3c4d._LSSync._tcp.local");
    EXPECT_EQ(list[2].fullName, "iPhone._lssync._tcp.local");
}

TEST(DiscoveryRules, WithdrawnInstancesLeaveTheList) {
    std::string suffix = BrowseSuffix("_lssync._tcp.local");
    const TSighting lo{1, 0};
    const TSighting eth{2, 0};
    std::vector<TBrowsed> list;
    (void)AddBrowsed(list, {"A._lssync._tcp.local", "A", "", "", {}}, lo, suffix);
    (void)AddBrowsed(list, {"A._lssync._tcp.local", "A", "", "", {}}, eth, suffix);
    (void)AddBrowsed(list, {"B._lssync._tcp.local", "B", "", "", {}}, lo, suffix);
    // Still announced on another interface: kept, resolved there.
    RemoveBrowsed(list, "A._lssync._tcp.local", lo);
    // A was seen on lo and eth; only the lo sighting is taken away, so the entry stays with eth
    // alone.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].seenOn, (std::vector<TSighting>{eth}));
    // Unknown names and sightings change nothing.
    RemoveBrowsed(list, "C._lssync._tcp.local", lo);
    // B was seen on lo only, so removing it for eth must not drop the entry.
    RemoveBrowsed(list, "B._lssync._tcp.local", eth);
    ASSERT_EQ(list.size(), 2u);
    // Gone everywhere: dropped; seen again later, it comes back at the end.
    RemoveBrowsed(list, "A._lssync._tcp.local", eth);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].fullName, "B._lssync._tcp.local");
    EXPECT_TRUE(AddBrowsed(list, {"A._lssync._tcp.local", "A", "", "", {}}, lo, suffix));
    EXPECT_EQ(list[1].fullName, "A._lssync._tcp.local");
}

TEST(DiscoveryRules, FormatIPv4TakesBytesInNetworkOrder) {
    const unsigned char loopback[4] = {127, 0, 0, 1};
    const unsigned char high[4] = {255, 254, 169, 10};
    std::uint32_t value = 0;
    // Copying the bytes keeps their order in memory, so the expected text is the same on
    // little-endian and big-endian machines; with a literal number it would not be.
    std::memcpy(&value, loopback, 4);
    EXPECT_EQ(FormatIPv4(value), "127.0.0.1");
    std::memcpy(&value, high, 4);
    EXPECT_EQ(FormatIPv4(value), "255.254.169.10");
    EXPECT_EQ(FormatIPv4(0), "0.0.0.0");
}

TEST(DiscoveryRules, TxtMap) {
    // A key without a value and a key with an empty one both end as an empty string, so the map
    // cannot tell them apart.
    std::map<std::string, std::string> txt = TxtMap({
        {"id", "0123456789abcdef"},
        {"p", std::nullopt}, // key without value
        {"e", ""},           // key with empty value
        {"d", "1"},
        {"d", "2"},     // repeated key: the last wins
        {"", "orphan"}, // no key: skipped
    });
    std::map<std::string, std::string> expected = {
        {"id", "0123456789abcdef"}, {"p", ""}, {"e", ""}, {"d", "2"}};
    EXPECT_EQ(txt, expected);
}

TEST(DiscoveryRules, TxtValid) {
    struct TCase {
        std::map<std::string, std::string> txt;
        bool valid;
    };
    // A text record entry has a one-byte length, so key, equals sign and value share 255 bytes: 1
    // + 1 + 253 fits and 1 + 1 + 254 does not. A key holding = could not be read back, as a=b with
    // value c would split into a and b=c.
    const TCase cases[] = {
        {{}, true},
        {{{"id", "0123456789abcdef"}, {"p", ""}}, true},
        {{{"n", std::string(253, 'x')}}, true}, // 255 bytes with "n="
        {{{"n", std::string(254, 'x')}}, false},
        {{{"", "value"}}, false},
        {{{"a=b", "c"}}, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.txt));
        EXPECT_EQ(TxtValid(c.txt), c.valid);
    }
}

TEST(StopEvent, WaitEndsWhenSetFromAnotherThread) {
    TStopEvent event;
    EXPECT_FALSE(event.Wait(0));
    EXPECT_FALSE(event.Wait(20));
    std::thread setter([&event] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        event.Set();
    });
    EXPECT_TRUE(event.Wait(60000)); // returns on Set, far before the bound
    // A std::thread must be joined before it is destroyed, or the program terminates.
    setter.join();
    EXPECT_TRUE(event.IsSet());
    // A wait does not use up the event; it stays set until Reset.
    EXPECT_TRUE(event.Wait(0));
    event.Reset();
    EXPECT_FALSE(event.IsSet());
}

TEST(StopEvent, WakersAreCalledOnlyWhileHeld) {
    TStopEvent event;
    int calls = 0;
    {
        // The registration lasts as long as the returned object, so it must be kept in a variable;
        // the end of this block drops it.
        auto waker = event.OnSet([&calls] { ++calls; });
        event.Set();
        // Setting an event that is already set calls the waker again.
        event.Set();
        EXPECT_EQ(calls, 2);
    }
    event.Set();
    EXPECT_EQ(calls, 2);
}

} // namespace
} // namespace Ls::Test
