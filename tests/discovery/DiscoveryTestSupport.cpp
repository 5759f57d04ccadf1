/*
 * Lets the discovery tests probe the Avahi daemon, browse until a predicate holds, and run child
 * processes tied to an object's lifetime. Both probes open a short session and close it before
 * returning. Browse results go to the caller's predicate and can then be searched by exact name.
 */
#include "DiscoveryTestSupport.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include "discovery/LsAvahiApi_linux.h"

extern char** environ;

namespace Ls::Test {

namespace {
// The probes act only on what OpenSession returns, so state changes need no reaction.
void OnClient(AvahiClient*, AvahiClientState, void*) {}
} // namespace

::testing::AssertionResult DaemonRunning() {
    if (!DiscoveryAvailable()) {
        return ::testing::AssertionFailure() << "the Avahi client libraries could not be opened";
    }
    Discovery::TAvahiSession session;
    if (!Discovery::OpenSession(session, false, OnClient, nullptr)) {
        return ::testing::AssertionFailure()
               << "avahi-daemon is not reachable on the system bus; these tests need a daemon "
                  "(scripts/test starts the test daemon: . scripts/services; ls_services_start "
                  "$PWD/tests/discovery/avahi-daemon.conf)";
    }
    Discovery::CloseSession(session);
    return ::testing::AssertionSuccess();
}

std::string DaemonHostName() {
    if (!DiscoveryAvailable() || !Discovery::AvahiApi().ClientHostName) return {};
    Discovery::TAvahiSession session;
    if (!Discovery::OpenSession(session, false, OnClient, nullptr)) return {};
    const char* name = Discovery::AvahiApi().ClientHostName(session.client);
    // The text belongs to the Avahi client, so it is copied before the session closes.
    std::string host = name ? name : "";
    Discovery::CloseSession(session);
    return host;
}

std::string UniqueInstance(const std::string& label, const std::string& type) {
    // The pid separates processes and the counter separates calls: label "a" in process 4242 first
    // gives "Lstest-a-4242-1." plus the type.
    static std::atomic<int> counter{0};
    return "Lstest-" + label + "-" + std::to_string(getpid()) + "-" + std::to_string(++counter) +
           "." + type;
}

std::vector<TService> BrowseUntil(const std::string& type,
                                  const std::function<bool(const std::vector<TService>&)>& done,
                                  std::int64_t boundMs, const TDiscoveryTiming& timing) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    std::vector<TService> services;
    // Browsing comes before the clock check, so even a bound of 0 gives one real result.
    do {
        services = Browse(type, 1000, nullptr, timing);
        if (done(services)) break;
    } while (std::chrono::steady_clock::now() < until);
    return services;
}

// The pointer refers into `services` and is valid only while that vector stays alive and
// unchanged.
const TService* FindService(const std::vector<TService>& services, const std::string& name) {
    for (const TService& service : services) {
        if (service.name == name) return &service;
    }
    return nullptr;
}

int CountService(const std::vector<TService>& services, const std::string& name) {
    int count = 0;
    for (const TService& service : services) count += service.name == name ? 1 : 0;
    return count;
}

TChild::TChild(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    if (posix_spawnp(&FPid, args[0], nullptr, nullptr, args.data(), environ) != 0) FPid = -1;
}

TChild::~TChild() {
    // Without a child, kill(-1) would signal every process this user may reach.
    if (FPid <= 0) return;
    kill(FPid, SIGTERM);
    int status = 0;
    // Reaps the child, so no zombie stays behind.
    waitpid(FPid, &status, 0);
}

} // namespace Ls::Test
