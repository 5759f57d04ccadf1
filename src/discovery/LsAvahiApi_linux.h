#pragma once
// The Avahi client functions, looked up at run time so that the program
// starts without the libraries. Include only from discovery's own sources.

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/domain.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

namespace Ls::Discovery {

struct TAvahiApi {
    // Needed for browsing (and for anything at all).
    decltype(&avahi_threaded_poll_new) PollNew = nullptr;
    decltype(&avahi_threaded_poll_get) PollGet = nullptr;
    decltype(&avahi_threaded_poll_start) PollStart = nullptr;
    decltype(&avahi_threaded_poll_stop) PollStop = nullptr;
    decltype(&avahi_threaded_poll_free) PollFree = nullptr;
    decltype(&avahi_threaded_poll_lock) PollLock = nullptr;
    decltype(&avahi_threaded_poll_unlock) PollUnlock = nullptr;
    decltype(&avahi_service_name_join) NameJoin = nullptr;
    decltype(&avahi_string_list_get_next) TxtNext = nullptr;
    decltype(&avahi_string_list_get_pair) TxtPair = nullptr;
    decltype(&avahi_free) Free = nullptr;
    decltype(&avahi_client_new) ClientNew = nullptr;
    decltype(&avahi_client_free) ClientFree = nullptr;
    decltype(&avahi_client_get_state) ClientState = nullptr;
    decltype(&avahi_client_errno) ClientErrno = nullptr;
    // Optional: the daemon's own host name (diagnostics and tests).
    decltype(&avahi_client_get_host_name_fqdn) ClientHostName = nullptr;
    decltype(&avahi_service_browser_new) BrowserNew = nullptr;
    decltype(&avahi_service_browser_free) BrowserFree = nullptr;
    decltype(&avahi_service_resolver_new) ResolverNew = nullptr;
    decltype(&avahi_service_resolver_free) ResolverFree = nullptr;
    // Needed for advertising.
    decltype(&avahi_service_name_split) NameSplit = nullptr;
    decltype(&avahi_alternative_service_name) AlternativeName = nullptr;
    decltype(&avahi_string_list_add_pair) TxtAddPair = nullptr;
    decltype(&avahi_string_list_reverse) TxtReverse = nullptr;
    decltype(&avahi_string_list_free) TxtFree = nullptr;
    decltype(&avahi_entry_group_new) GroupNew = nullptr;
    decltype(&avahi_entry_group_free) GroupFree = nullptr;
    decltype(&avahi_entry_group_add_service_strlst) GroupAddService = nullptr;
    decltype(&avahi_entry_group_commit) GroupCommit = nullptr;
    decltype(&avahi_entry_group_reset) GroupReset = nullptr;
    decltype(&avahi_entry_group_is_empty) GroupIsEmpty = nullptr;

    bool canBrowse = false;
    bool canAdvertise = false;
};

// The functions, loaded on first use and kept until the process ends.
[[nodiscard]] const TAvahiApi& AvahiApi();

// A threaded poll and a client connected through it. While the poll runs,
// every Avahi call on the client goes under TPollLock.
struct TAvahiSession {
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    bool running = false;
};
// Connects to the daemon; false (nothing left open) without one. With
// `waitForDaemon` the client survives a daemon restart, but a daemon that
// is absent now still counts as a failure.
[[nodiscard]] bool OpenSession(TAvahiSession& session, bool waitForDaemon,
                               AvahiClientCallback callback, void* context);
// Starts the poll thread; the session's callbacks arrive on it from now on.
[[nodiscard]] bool StartSession(TAvahiSession& session);
// Stops the poll thread and frees the client and the poll. Must not run on
// the poll thread.
void CloseSession(TAvahiSession& session);

class TPollLock {
public:
    explicit TPollLock(const TAvahiSession& session);
    ~TPollLock();
    TPollLock(const TPollLock&) = delete;
    TPollLock& operator=(const TPollLock&) = delete;

private:
    AvahiThreadedPoll* FPoll;
};

} // namespace Ls::Discovery
