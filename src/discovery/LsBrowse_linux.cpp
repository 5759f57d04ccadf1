// Browsing for service instances and resolving each one.
//
// Avahi calls back on the session's poll thread with the poll lock held; the
// callbacks write into the browse state under its own mutex and wake the
// browsing thread. A browser or resolver freed under the poll lock never
// calls back again, so the state outlives every callback that can touch it.

#include <algorithm>
#include <chrono>

#include "discovery/LsAvahiApi_linux.h"
#include "discovery/LsDiscoveryInternal.h"

namespace Ls {
namespace {

using namespace Discovery;
using TClock = std::chrono::steady_clock;

struct TBrowseState {
    std::mutex lock;
    std::condition_variable changed;
    TStopEvent* stop = nullptr;
    std::string suffix;
    std::vector<TBrowsed> found;
    // Names are collected only during the browse time; withdrawals are
    // followed until the last resolve ended.
    bool listening = true;
    // The one resolve in flight.
    bool resolveDone = false;
    bool resolved = false;
    TService pending;
};

bool Stopped(const TBrowseState& state) { return state.stop && state.stop->IsSet(); }

// Whether the instance is still announced somewhere; called with the lock held.
bool Listed(const TBrowseState& state, const std::string& fullName) {
    return std::any_of(state.found.begin(), state.found.end(),
                       [&](const TBrowsed& known) { return known.fullName == fullName; });
}

// Waits until `done` holds or the stop event is set or `ms` passed; true
// when `done` holds.
template <typename F>
bool WaitFor(TBrowseState& state, std::int64_t ms, F done) {
    std::unique_lock<std::mutex> guard(state.lock);
    auto until = TClock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    state.changed.wait_until(guard, until, [&] { return done() || Stopped(state); });
    return done();
}

void OnBrowse(AvahiServiceBrowser*, AvahiIfIndex interfaceIndex, AvahiProtocol protocol,
              AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
              AvahiLookupResultFlags, void* context) {
    bool added = event == AVAHI_BROWSER_NEW;
    if ((!added && event != AVAHI_BROWSER_REMOVE) || !name || !type || !domain) return;
    auto& state = *static_cast<TBrowseState*>(context);
    char full[DiscoveryConst::MaxNameBytes + 1];
    if (AvahiApi().NameJoin(full, sizeof full, name, type, domain) < 0) return;
    TSighting where{interfaceIndex, protocol};
    std::lock_guard<std::mutex> guard(state.lock);
    if (added) {
        if (state.listening) {
            AddBrowsed(state.found, TBrowsed{full, name, type, domain, {}}, where, state.suffix);
        }
    } else {
        RemoveBrowsed(state.found, full, where);
        state.changed.notify_all(); // a resolve of what is gone need not wait
    }
}

std::map<std::string, std::string> ReadTxt(AvahiStringList* list) {
    const TAvahiApi& api = AvahiApi();
    std::vector<std::pair<std::string, std::optional<std::string>>> entries;
    for (; list; list = api.TxtNext(list)) {
        char* key = nullptr;
        char* value = nullptr;
        std::size_t size = 0;
        if (api.TxtPair(list, &key, &value, &size) < 0) continue;
        std::optional<std::string> text;
        if (value) text.emplace(value, size);
        if (key) entries.emplace_back(key, std::move(text));
        api.Free(key);
        api.Free(value);
    }
    return TxtMap(entries);
}

void OnResolve(AvahiServiceResolver*, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
               const char*, const char*, const char*, const char* host, const AvahiAddress* address,
               uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags, void* context) {
    auto& state = *static_cast<TBrowseState*>(context);
    TService service;
    bool found = event == AVAHI_RESOLVER_FOUND;
    if (found) {
        service.host = host ? host : "";
        if (address && address->proto == AVAHI_PROTO_INET) {
            service.address = FormatIPv4(address->data.ipv4.address);
        }
        service.port = port;
        service.txt = ReadTxt(txt);
    }
    std::lock_guard<std::mutex> guard(state.lock);
    // A resolver keeps watching the instance; only its first answer counts.
    if (state.resolveDone) return;
    state.resolveDone = true;
    state.resolved = found;
    state.pending = std::move(service);
    state.changed.notify_all();
}

// Resolves one browsed instance within the resolve time (and the cancel
// wait); false when it did not resolve, was withdrawn before it did, or the
// browse was stopped.
bool Resolve(TAvahiSession& session, TBrowseState& state, const TBrowsed& browsed,
             const TDiscoveryTiming& timing, TService& out) {
    const TAvahiApi& api = AvahiApi();
    {
        std::lock_guard<std::mutex> guard(state.lock);
        if (!Listed(state, browsed.fullName)) return false;
        state.resolveDone = false;
        state.resolved = false;
    }
    AvahiServiceResolver* resolver = nullptr;
    {
        TPollLock lock(session);
        resolver = api.ResolverNew(session.client, browsed.seenOn.front().interfaceIndex,
                                   browsed.seenOn.front().protocol, browsed.name.c_str(),
                                   browsed.type.c_str(), browsed.domain.c_str(), AVAHI_PROTO_INET,
                                   AvahiLookupFlags(0), OnResolve, &state);
    }
    if (!resolver) return false;
    // An instance withdrawn meanwhile would only run out the waits.
    auto done = [&] { return state.resolveDone || !Listed(state, browsed.fullName); };
    if (!WaitFor(state, timing.resolveMs, done) && !Stopped(state)) {
        WaitFor(state, timing.resolveCancelMs, done);
    }
    {
        TPollLock lock(session);
        api.ResolverFree(resolver);
    }
    std::lock_guard<std::mutex> guard(state.lock);
    if (!state.resolveDone || !state.resolved) return false;
    out = std::move(state.pending);
    out.name = browsed.fullName;
    return true;
}

// Listens for `timeoutMs` plus the late-answer time; the names seen, or
// nothing when the browse could not start or was stopped. The browser is
// left open in `browser` for the caller to free after resolving.
std::vector<TBrowsed> Collect(TAvahiSession& session, TBrowseState& state, const TServiceType& type,
                              std::int64_t timeoutMs, const TDiscoveryTiming& timing,
                              AvahiServiceBrowser*& browser) {
    const TAvahiApi& api = AvahiApi();
    {
        TPollLock lock(session);
        browser =
            api.BrowserNew(session.client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.type.c_str(),
                           type.domain.c_str(), AvahiLookupFlags(0), OnBrowse, &state);
    }
    if (!browser) return {};
    auto never = [] { return false; };
    WaitFor(state, timeoutMs, never);
    if (!Stopped(state)) WaitFor(state, timing.lateAnswersMs, never);
    std::lock_guard<std::mutex> guard(state.lock);
    state.listening = false;
    return Stopped(state) ? std::vector<TBrowsed>() : state.found;
}

void OnClient(AvahiClient*, AvahiClientState, void*) {}

} // namespace

std::vector<TService> Browse(const std::string& serviceType, std::int64_t timeoutMs,
                             TStopEvent* stop, const TDiscoveryTiming& timing) {
    std::optional<TServiceType> type = SplitServiceType(serviceType);
    if (!type || !DiscoveryAvailable() || (stop && stop->IsSet())) return {};
    TBrowseState state;
    state.stop = stop;
    state.suffix = BrowseSuffix(serviceType);
    TAvahiSession session;
    if (!OpenSession(session, false, OnClient, nullptr)) return {};
    std::vector<TService> services;
    if (StartSession(session)) {
        std::unique_ptr<TStopEvent::TWaker> waker;
        if (stop) {
            waker = stop->OnSet([&state] {
                std::lock_guard<std::mutex> guard(state.lock);
                state.changed.notify_all();
            });
        }
        AvahiServiceBrowser* browser = nullptr;
        for (const TBrowsed& browsed : Collect(session, state, *type, timeoutMs, timing, browser)) {
            TService service;
            if (Stopped(state)) break;
            if (Resolve(session, state, browsed, timing, service)) {
                services.push_back(std::move(service));
            }
        }
        if (browser) {
            TPollLock lock(session);
            AvahiApi().BrowserFree(browser);
        }
    }
    CloseSession(session);
    return services;
}

} // namespace Ls
