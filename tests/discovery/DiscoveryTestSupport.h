#pragma once
// Helpers of the discovery tests: a check that the test daemon runs, browsing
// with a bound until an expectation holds, and child processes (avahi-publish,
// a bare dbus-daemon) stopped by their pid.

#include <gtest/gtest.h>

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "discovery/LsDiscovery.h"

namespace Ls::Test {

// Whether avahi-daemon answers, with the reason when it does not.
::testing::AssertionResult DaemonRunning();
// The daemon's host name ('lstest.local' for the test daemon, the
// machine's own name for a desktop's daemon); empty when none answers.
std::string DaemonHostName();

// A name no other test process uses at the same time.
std::string UniqueInstance(const std::string& label,
                           const std::string& type = "_lssync._tcp.local");

// Browses `type` again and again (1 s each) until `done` holds for the
// result or `boundMs` passed; the last result.
std::vector<TService> BrowseUntil(const std::string& type,
                                  const std::function<bool(const std::vector<TService>&)>& done,
                                  std::int64_t boundMs = 15000,
                                  const TDiscoveryTiming& timing = {});

// The service named `name` in `services`, or null; and how often it occurs.
const TService* FindService(const std::vector<TService>& services, const std::string& name);
int CountService(const std::vector<TService>& services, const std::string& name);

// A child process, ended with SIGTERM when this goes out of scope.
class TChild {
public:
    explicit TChild(const std::vector<std::string>& argv);
    ~TChild();
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;
    [[nodiscard]] bool Started() const { return FPid > 0; }

private:
    pid_t FPid = -1;
};

} // namespace Ls::Test
