// Advertising and browsing against a running avahi-daemon: the test daemon
// on loopback (host name "lstest", IPv4 only) that scripts/test starts, or a
// desktop's own. Other processes may advertise at the same time, so every
// check looks for its own unique instance names. Without a daemon the tests
// are skipped with the reason.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>

#include "DiscoveryTestSupport.h"
#include "discovery/LsDiscoveryConst.h"
#include "discovery/LsDiscoveryInternal.h"

namespace Ls::Test {
namespace {

using TClock = std::chrono::steady_clock;
const std::string GType = DiscoveryConst::ServiceType;

class DiscoveryDaemon : public ::testing::Test {
protected:
    void SetUp() override {
        if (const ::testing::AssertionResult running = DaemonRunning(); !running) {
            GTEST_SKIP() << running.message();
        }
    }
};

auto Finds(const std::vector<std::string>& names) {
    return [names](const std::vector<TService>& services) {
        for (const std::string& name : names) {
            if (!FindService(services, name)) return false;
        }
        return true;
    };
}

TEST_F(DiscoveryDaemon, AdvertisedInstanceResolvesWithHostAddressPortAndTxt) {
    std::string name = UniqueInstance("pc");
    std::map<std::string, std::string> txt = {{"id", "0123456789abcdef"},
                                              {"k", "pc"},
                                              {"n", "Anna's PC \xC3\xAB"},
                                              {"p", ""},
                                              {"v", "1"}};
    TAdvertisementHandle ad = Advertise(name, 52611, txt);
    ASSERT_NE(ad, nullptr);
    std::vector<TService> services = BrowseUntil(GType, Finds({name}));
    const TService* found = FindService(services, name);
    ASSERT_NE(found, nullptr) << "the advertised instance was not found";
    // The host is the daemon's own; the test daemon serves loopback only.
    const std::string host = DaemonHostName();
    EXPECT_EQ(found->host, host);
    if (host == "lstest.local") {
        EXPECT_EQ(found->address, "127.0.0.1");
    } else {
        EXPECT_FALSE(found->address.empty());
    }
    EXPECT_EQ(found->port, 52611);
    EXPECT_EQ(found->txt, txt);
    EXPECT_EQ(CountService(services, name), 1);
}

TEST_F(DiscoveryDaemon, TwoInstancesAreBothFoundOnce) {
    std::string first = UniqueInstance("first");
    std::string second = UniqueInstance("second");
    TAdvertisementHandle a = Advertise(first, 52612, {{"id", "1111111111111111"}});
    TAdvertisementHandle b = Advertise(second, 52613, {{"id", "2222222222222222"}});
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    std::vector<TService> services = BrowseUntil(GType, Finds({first, second}));
    ASSERT_NE(FindService(services, first), nullptr);
    ASSERT_NE(FindService(services, second), nullptr);
    EXPECT_EQ(CountService(services, first), 1);
    EXPECT_EQ(CountService(services, second), 1);
    EXPECT_EQ(FindService(services, first)->port, 52612);
    EXPECT_EQ(FindService(services, second)->txt.at("id"), "2222222222222222");
}

TEST_F(DiscoveryDaemon, StopAdvertiseRemovesTheInstance) {
    std::string name = UniqueInstance("gone");
    TAdvertisementHandle ad = Advertise(name, 52614, {{"v", "1"}});
    ASSERT_NE(ad, nullptr);
    ASSERT_NE(FindService(BrowseUntil(GType, Finds({name})), name), nullptr);
    StopAdvertise(std::move(ad));
    EXPECT_EQ(ad, nullptr);
    EXPECT_EQ(FindService(Browse(GType, 1500, nullptr), name), nullptr);
    StopAdvertise(nullptr); // nothing to do, no harm
}

TEST_F(DiscoveryDaemon, OtherServiceTypesAreIgnored) {
    std::string other = UniqueInstance("other", "_lsother._tcp.local");
    TAdvertisementHandle ad = Advertise(other, 52615, {});
    ASSERT_NE(ad, nullptr);
    // It is there for a browse of its own type...
    ASSERT_NE(FindService(BrowseUntil("_lsother._tcp.local", Finds({other})), other), nullptr);
    // ...and not for ours.
    for (const TService& service : Browse(GType, 1000, nullptr)) {
        EXPECT_NE(service.name.find("._lssync._tcp.local"), std::string::npos) << service.name;
    }
}

TEST_F(DiscoveryDaemon, AdvertiseRefusesWhatCannotBePublished) {
    struct TCase {
        const char* why;
        std::string name;
        std::int32_t port;
        std::map<std::string, std::string> txt;
        bool accepted;
    };
    const TCase cases[] = {
        {"valid", UniqueInstance("valid"), 52616, {{"id", "0123456789abcdef"}}, true},
        {"no service type", "Larkspan-1a2b3c4d", 52616, {}, false},
        {"not a service type", "Larkspan-1a2b3c4d.lssync.local", 52616, {}, false},
        {"no instance label", "_lssync._tcp.local", 52616, {}, false},
        {"port 0", UniqueInstance("port0"), 0, {}, false},
        {"port above 65535", UniqueInstance("port70000"), 70000, {}, false},
        {"empty key", UniqueInstance("emptykey"), 52616, {{"", "x"}}, false},
        {"key with =", UniqueInstance("eqkey"), 52616, {{"a=b", "x"}}, false},
        {"entry over 255 bytes",
         UniqueInstance("long"),
         52616,
         {{"n", std::string(300, 'x')}},
         false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(Advertise(c.name, c.port, c.txt) != nullptr, c.accepted);
    }
}

TEST_F(DiscoveryDaemon, StopEventEndsABrowsePromptly) {
    std::string name = UniqueInstance("stop");
    TAdvertisementHandle ad = Advertise(name, 52617, {});
    ASSERT_NE(ad, nullptr);
    ASSERT_NE(FindService(BrowseUntil(GType, Finds({name})), name), nullptr);

    TStopEvent stop;
    auto start = TClock::now();
    auto browse = std::async(std::launch::async, [&stop] { return Browse(GType, 60000, &stop); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop.Set();
    ASSERT_EQ(browse.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the browse did not end when the stop event was set";
    EXPECT_TRUE(browse.get().empty()) << "nothing is resolved after a stop";
    EXPECT_LT(TClock::now() - start, std::chrono::seconds(10));

    // Set before the browse starts: no wait at all.
    start = TClock::now();
    EXPECT_TRUE(Browse(GType, 60000, &stop).empty());
    EXPECT_LT(TClock::now() - start, std::chrono::seconds(5));
}

// An instance of `type` ("_x._tcp") whose host has no address, so that it
// never resolves: announced while `publisher` runs. A type of its own keeps
// it out of other tests' browses.
struct TUnresolvable {
    std::string name;  // the full name, as a browse would return it
    std::string label; // the instance label alone
    std::unique_ptr<TChild> publisher;

    explicit TUnresolvable(const std::string& type)
        : name(UniqueInstance("nohost", type + ".local")),
          label(name.substr(0, name.find("." + type))),
          publisher(std::make_unique<TChild>(std::vector<std::string>{
              "avahi-publish", "-s", "-H", "lsnohost.local", label, type, "52619"})) {}
};

// An instance that never resolves is left out after the resolve time and
// the cancel wait, and the others still come back.
TEST_F(DiscoveryDaemon, UnresolvableInstanceIsLeftOut) {
    const std::string type = "_lsslow._tcp.local";
    std::string good = UniqueInstance("good", type);
    TAdvertisementHandle ad = Advertise(good, 52618, {});
    ASSERT_NE(ad, nullptr);
    const TUnresolvable bad("_lsslow._tcp");
    ASSERT_TRUE(bad.publisher->Started()) << "avahi-publish (avahi-utils) could not be started";
    TDiscoveryTiming quick;
    quick.resolveMs = 200;
    quick.resolveCancelMs = 100;
    auto start = TClock::now();
    // By the time the good one is found the publisher has long registered the
    // slow one, so the next browse sees both and tries to resolve both.
    (void)BrowseUntil(type, Finds({good}), 15000, quick);
    std::vector<TService> services = Browse(type, 1500, nullptr, quick);
    EXPECT_LT(TClock::now() - start, std::chrono::seconds(20));
    EXPECT_NE(FindService(services, good), nullptr);
    EXPECT_EQ(FindService(services, bad.name), nullptr);
}

// Whether avahi-browse, which lists names without resolving them, shows the
// instance `label` of `type` (as "_x._tcp").
bool DaemonLists(const std::string& label, const std::string& type) {
    const std::string command = "avahi-browse -p -t -k " + type + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return false;
    std::string out;
    char chunk[512];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        out.append(chunk, got);
    ::pclose(pipe);
    return out.find(";" + label + ";") != std::string::npos;
}

// An instance withdrawn while the browse waits for it to resolve is left
// out as soon as the withdrawal is seen, instead of running out the wait.
// It is one that never resolves, withdrawn after the browse time.
TEST_F(DiscoveryDaemon, AnInstanceWithdrawnWhileResolvingEndsItsWait) {
    const std::string type = "_lsgone._tcp";
    TUnresolvable bad(type);
    ASSERT_TRUE(bad.publisher->Started()) << "avahi-publish (avahi-utils) could not be started";
    const auto seenBy = TClock::now() + std::chrono::seconds(15);
    while (!DaemonLists(bad.label, type) && TClock::now() < seenBy) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(DaemonLists(bad.label, type)) << "the daemon never announced " << bad.label;

    TDiscoveryTiming patient;
    patient.resolveMs = 20000;
    patient.resolveCancelMs = 100;
    constexpr std::int64_t browseMs = 500;
    std::atomic<bool> browsing{false};
    auto browse = std::async(std::launch::async, [&] {
        browsing = true;
        return Browse(type + ".local", browseMs, nullptr, patient);
    });
    while (!browsing) std::this_thread::yield();
    // Past the browse time and the late answers: the resolve is under way.
    std::this_thread::sleep_for(std::chrono::milliseconds(browseMs + 300 + 700));
    const auto withdrawn = TClock::now();
    bad.publisher.reset();
    ASSERT_EQ(browse.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // The daemon reports the withdrawal about a second later (the goodbye
    // keeps the record that long); its own resolver gives up only 5 s after
    // it started, about 4.3 s after the withdrawal here.
    EXPECT_LT(TClock::now() - withdrawn, std::chrono::seconds(3))
        << "the browse waited for an instance that was gone";
    EXPECT_EQ(FindService(browse.get(), bad.name), nullptr);
}

// A text record written by another publisher: a key without value, an empty
// value and a repeated key.
TEST_F(DiscoveryDaemon, ForeignTxtRecordIsRead) {
    std::string name = UniqueInstance("phone");
    std::string label = name.substr(0, name.find("._lssync"));
    TChild publisher({"avahi-publish", "-s", label, "_lssync._tcp", "52620", "id=0123456789abcdef",
                      "p", "e=", "d=1", "d=2"});
    ASSERT_TRUE(publisher.Started()) << "avahi-publish (avahi-utils) could not be started";
    std::vector<TService> services = BrowseUntil(GType, Finds({name}));
    const TService* found = FindService(services, name);
    ASSERT_NE(found, nullptr);
    std::map<std::string, std::string> expected = {
        {"id", "0123456789abcdef"}, {"p", ""}, {"e", ""}, {"d", "2"}};
    EXPECT_EQ(found->txt, expected);
    EXPECT_EQ(found->port, 52620);
}

} // namespace
} // namespace Ls::Test
