#pragma once
// DNS service discovery (DNS-SD over multicast DNS): advertising this
// computer's peer server and browsing for peers.
//
// On Linux this talks to avahi-daemon through the Avahi client libraries,
// which are opened at run time: without them, or without a running daemon,
// browsing finds nothing (at once) and advertising gives no handle, and the
// program runs on without discovery.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/LsStopEvent.h"
#include "discovery/LsDiscoveryConst.h"

namespace Ls {

// One resolved service instance.
struct TService {
    // The full instance name as browsed: 'Larkspan-1a2b3c4d._lssync._tcp.local'.
    std::string name;
    // The target host name of the instance ('lstest.local').
    std::string host;
    // Dotted decimal IPv4 address; empty when the resolution gave none.
    // Callers connect to it when it is set and to `host` otherwise.
    std::string address;
    std::int32_t port = 0;
    // The text record; a key without value maps to empty text.
    std::map<std::string, std::string> txt;
};

// The waits of browsing and advertising: the designed ones unless a test
// passes shorter ones.
struct TDiscoveryTiming {
    std::int64_t lateAnswersMs = DiscoveryConst::LateAnswersMs;
    std::int64_t resolveMs = DiscoveryConst::ResolveMs;
    std::int64_t resolveCancelMs = DiscoveryConst::ResolveCancelMs;
    std::int64_t withdrawMs = DiscoveryConst::WithdrawMs;
};

// A registration of this computer's service instance; opaque.
struct TAdvertisement;
struct TAdvertisementDeleter {
    void operator()(TAdvertisement* advertisement) const;
};
// Owns one advertisement; destroying it removes the registration.
using TAdvertisementHandle = std::unique_ptr<TAdvertisement, TAdvertisementDeleter>;

// True when the Avahi client libraries could be opened and browsing works.
// Loads them once per process; a failed load is not retried.
[[nodiscard]] bool DiscoveryAvailable();
// True when, besides that, an avahi-daemon answers now (asked afresh on
// each call; takes a moment, so not for a tight loop).
[[nodiscard]] bool DiscoveryDaemonAnswers();

// Registers the instance `instanceName` (the full name, e.g.
// 'Larkspan-1a2b3c4d._lssync._tcp.local') on `port` with the text record
// `txt` (written in ascending key order, an empty value as "key="). Null when
// discovery is not available, no daemon runs, or the daemon refused the name
// or the record. The registration completes asynchronously and is renewed if
// the daemon restarts while the handle lives.
[[nodiscard]] TAdvertisementHandle Advertise(const std::string& instanceName, std::int32_t port,
                                             const std::map<std::string, std::string>& txt,
                                             const TDiscoveryTiming& timing = {});

// Removes the registration and frees the handle; nothing for null.
void StopAdvertise(TAdvertisementHandle advertisement);

// Browses for instances of `serviceType` ('_lssync._tcp.local') for
// `timeoutMs`, then resolves each. Returns them in the order first seen,
// duplicates merged; instances that do not resolve in time are left out.
// Empty at once when discovery is not available or no daemon runs. Setting
// `stop` (may be null) ends the browse early; nothing further is resolved.
// Takes timeoutMs + 300 ms plus up to 3 s (4 s with the cancel wait) per
// instance that is slow to resolve; one withdrawn before it resolved is left
// out as soon as its withdrawal is seen. Safe to call from several threads.
[[nodiscard]] std::vector<TService> Browse(const std::string& serviceType, std::int64_t timeoutMs,
                                           TStopEvent* stop, const TDiscoveryTiming& timing = {});

} // namespace Ls
