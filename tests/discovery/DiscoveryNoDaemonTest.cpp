// Discovery on a machine without the daemon or without the libraries: each
// case runs in a fresh child process (a death test that exits), so that the
// shared test daemon keeps running for the other tests and the library
// lookup, done once per process, can be made to fail.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "DiscoveryTestSupport.h"
#include "discovery/LsDiscoveryConst.h"
#include "discovery/LsDiscoveryInternal.h"
#include "support/LsScopedEnv.h"

namespace Ls::Test {
namespace {

using TClock = std::chrono::steady_clock;

// Runs in the child: a long browse must come back empty at once and
// advertising must give null. Exits 0 when all held.
[[noreturn]] void ExpectNothingFound(bool available) {
    int failures = 0;
    if (DiscoveryAvailable() != available) {
        std::fprintf(stderr, "DiscoveryAvailable() is %d\n", int(!available));
        ++failures;
    }
    auto start = TClock::now();
    std::vector<TService> services = Browse(DiscoveryConst::ServiceType, 20000, nullptr);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - start).count();
    if (!services.empty() || ms > 5000) {
        std::fprintf(stderr, "browse gave %zu services after %lld ms\n", services.size(),
                     (long long)ms);
        ++failures;
    }
    if (Advertise("Larkspan-1a2b3c4d._lssync._tcp.local", 52611, {{"v", "1"}}) != nullptr) {
        std::fprintf(stderr, "Advertise gave a handle\n");
        ++failures;
    }
    std::fflush(stderr);
    std::_Exit(failures == 0 ? 0 : 1);
}

class DiscoveryWithout : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(DiscoveryWithout, SystemBus) {
    EXPECT_EXIT(
        {
            setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/larkspan-test-bus", 1);
            ExpectNothingFound(true);
        },
        ::testing::ExitedWithCode(0), "");
}

// A bus is there but avahi-daemon is not on it. The death test's child runs
// this body again from the start; it finds the parent's bus in the
// environment instead of starting another one (which would hold the death
// test's pipe open).
TEST_F(DiscoveryWithout, Daemon) {
    const char* inherited = std::getenv("LS_TEST_BARE_BUS");
    std::string socket = inherited ? inherited : "";
    std::filesystem::path dir;
    std::unique_ptr<TChild> bus;
    std::optional<Ls::Test::TScopedEnv> bareBus;
    if (!inherited) {
        dir = std::filesystem::temp_directory_path() / ("lsdisc-bus-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        socket = (dir / "bus").string();
        bus = std::make_unique<TChild>(std::vector<std::string>{"dbus-daemon", "--session",
                                                                "--nofork", "--nopidfile",
                                                                "--address=unix:path=" + socket});
        ASSERT_TRUE(bus->Started()) << "dbus-daemon could not be started";
        auto until = TClock::now() + std::chrono::seconds(10);
        while (!std::filesystem::exists(socket) && TClock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(std::filesystem::exists(socket)) << "the bare bus did not come up";
        bareBus.emplace("LS_TEST_BARE_BUS", socket);
    }
    EXPECT_EXIT(
        {
            setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + socket).c_str(), 1);
            ExpectNothingFound(true);
        },
        ::testing::ExitedWithCode(0), "");
    bareBus.reset();
    bus.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

TEST_F(DiscoveryWithout, Libraries) {
    EXPECT_EXIT(
        {
            Discovery::SetLibraryNames("libavahi-common-absent.so.3",
                                       "libavahi-client-absent.so.3");
            ExpectNothingFound(false);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace Ls::Test
