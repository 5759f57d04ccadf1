// Opening the Avahi client libraries at run time, and client sessions on a
// threaded poll.

#include "discovery/LsAvahiApi_linux.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "discovery/LsDiscoveryInternal.h"

namespace Ls::Discovery {
namespace {

// Looks up the Avahi functions once into a shared table, through which the sessions here and the
// other discovery sources make their calls. OpenSession connects a client before any poll thread
// exists, StartSession starts that thread, and CloseSession takes down whatever of the two was
// made. The session's running flag ties them together: it tells CloseSession whether there is a
// thread to stop and TPollLock whether there is anything to lock.
std::string GCommonLibrary = DiscoveryConst::AvahiCommonLibrary;
std::string GClientLibrary = DiscoveryConst::AvahiClientLibrary;

template <typename F>
bool Find(void* library, const char* name, F& function) {
    // The cast takes its type from the table field, so nothing checks that the name given belongs
    // to that field; a mismatched pair still compiles.
    function = reinterpret_cast<F>(dlsym(library, name));
    return function != nullptr;
}

bool FindBrowse(void* common, void* client, TAvahiApi& api) {
    bool ok = true;
    // With &= instead of && each lookup runs even after one has failed.
    ok &= Find(common, "avahi_threaded_poll_new", api.PollNew);
    ok &= Find(common, "avahi_threaded_poll_get", api.PollGet);
    ok &= Find(common, "avahi_threaded_poll_start", api.PollStart);
    ok &= Find(common, "avahi_threaded_poll_stop", api.PollStop);
    ok &= Find(common, "avahi_threaded_poll_free", api.PollFree);
    ok &= Find(common, "avahi_threaded_poll_lock", api.PollLock);
    ok &= Find(common, "avahi_threaded_poll_unlock", api.PollUnlock);
    ok &= Find(common, "avahi_service_name_join", api.NameJoin);
    ok &= Find(common, "avahi_string_list_get_next", api.TxtNext);
    ok &= Find(common, "avahi_string_list_get_pair", api.TxtPair);
    ok &= Find(common, "avahi_free", api.Free);
    ok &= Find(client, "avahi_client_new", api.ClientNew);
    ok &= Find(client, "avahi_client_free", api.ClientFree);
    ok &= Find(client, "avahi_client_get_state", api.ClientState);
    ok &= Find(client, "avahi_client_errno", api.ClientErrno);
    (void)Find(client, "avahi_client_get_host_name_fqdn", api.ClientHostName);
    ok &= Find(client, "avahi_service_browser_new", api.BrowserNew);
    ok &= Find(client, "avahi_service_browser_free", api.BrowserFree);
    ok &= Find(client, "avahi_service_resolver_new", api.ResolverNew);
    ok &= Find(client, "avahi_service_resolver_free", api.ResolverFree);
    return ok;
}

bool FindAdvertise(void* common, void* client, TAvahiApi& api) {
    bool ok = true;
    ok &= Find(common, "avahi_service_name_split", api.NameSplit);
    ok &= Find(common, "avahi_alternative_service_name", api.AlternativeName);
    ok &= Find(common, "avahi_string_list_add_pair", api.TxtAddPair);
    ok &= Find(common, "avahi_string_list_reverse", api.TxtReverse);
    ok &= Find(common, "avahi_string_list_free", api.TxtFree);
    ok &= Find(client, "avahi_entry_group_new", api.GroupNew);
    ok &= Find(client, "avahi_entry_group_free", api.GroupFree);
    ok &= Find(client, "avahi_entry_group_add_service_strlst", api.GroupAddService);
    ok &= Find(client, "avahi_entry_group_commit", api.GroupCommit);
    ok &= Find(client, "avahi_entry_group_reset", api.GroupReset);
    ok &= Find(client, "avahi_entry_group_is_empty", api.GroupIsEmpty);
    return ok;
}

// The libraries stay open for the life of the process: callbacks and
// function pointers into them may be in use until the very end.
TAvahiApi LoadApi() {
    TAvahiApi api;
    // RTLD_NOW makes a library with unresolvable symbols fail here instead of at some later call.
    void* common = dlopen(GCommonLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
    void* client = common ? dlopen(GClientLibrary.c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr;
    // Both flags are still false in this table, which callers read as no discovery.
    if (!common || !client) return api;
    api.canBrowse = FindBrowse(common, client, api);
    // Advertising also needs the poll and client functions, so canAdvertise implies canBrowse.
    api.canAdvertise = api.canBrowse && FindAdvertise(common, client, api);
    return api;
}

} // namespace

// Has an effect only before the first AvahiApi() call, which reads the names once.
void SetLibraryNames(std::string common, std::string client) {
    GCommonLibrary = std::move(common);
    GClientLibrary = std::move(client);
}

const TAvahiApi& AvahiApi() {
    static std::once_flag once;
    static TAvahiApi api;
    // A failed load is kept too: libraries installed later are not noticed until the process
    // restarts.
    std::call_once(once, [] { api = LoadApi(); });
    return api;
}

bool OpenSession(TAvahiSession& session, bool waitForDaemon, AvahiClientCallback callback,
                 void* context) {
    const TAvahiApi& api = AvahiApi();
    if (!api.canBrowse) return false;
    session.poll = api.PollNew();
    if (!session.poll) return false;
    int error = 0;
    AvahiClientFlags flags = waitForDaemon ? AVAHI_CLIENT_NO_FAIL : AvahiClientFlags(0);
    // Avahi may run the callback inside this call, before session.client is set.
    session.client = api.ClientNew(api.PollGet(session.poll), flags, callback, context, &error);
    // With AVAHI_CLIENT_NO_FAIL a client is returned even when no daemon runs, in the connecting
    // state, so a non-null pointer alone does not prove a connection.
    bool connected = session.client && api.ClientState(session.client) != AVAHI_CLIENT_CONNECTING &&
                     api.ClientState(session.client) != AVAHI_CLIENT_FAILURE;
    if (!connected) {
        CloseSession(session);
        return false;
    }
    return true;
}

bool StartSession(TAvahiSession& session) {
    session.running = AvahiApi().PollStart(session.poll) == 0;
    return session.running;
}

void CloseSession(TAvahiSession& session) {
    const TAvahiApi& api = AvahiApi();
    // The thread stops first, so no callback can run during the frees and they need no lock. The
    // client goes before the poll it is attached to. Cleared pointers make a second call harmless.
    if (session.running) api.PollStop(session.poll);
    session.running = false;
    if (session.client) api.ClientFree(session.client);
    session.client = nullptr;
    if (session.poll) api.PollFree(session.poll);
    session.poll = nullptr;
}

// The choice is made once and kept in FPoll, so the unlock always matches the lock. Don't use it
// in an Avahi callback, where the poll thread already holds this lock.
TPollLock::TPollLock(const TAvahiSession& session)
    : FPoll(session.running ? session.poll : nullptr) {
    if (FPoll) AvahiApi().PollLock(FPoll);
}

TPollLock::~TPollLock() {
    if (FPoll) AvahiApi().PollUnlock(FPoll);
}

} // namespace Ls::Discovery

namespace Ls {

bool DiscoveryAvailable() { return Discovery::AvahiApi().canBrowse; }

bool DiscoveryDaemonAnswers() {
    if (!DiscoveryAvailable()) return false;
    Discovery::TAvahiSession session;
    const AvahiClientCallback quiet = [](AvahiClient*, AvahiClientState, void*) {};
    // The poll thread is never started, so the result only tells whether the daemon answered at
    // this moment.
    if (!Discovery::OpenSession(session, false, quiet, nullptr)) return false;
    Discovery::CloseSession(session);
    return true;
}

} // namespace Ls
