// Advertising this computer's service instance.
//
// The advertisement keeps its own client on its own poll thread for as long
// as it lives. The client is made to wait for the daemon, so when the daemon
// restarts the client reconnects and the instance is registered again.
// Everything below that runs on the poll thread holds the poll lock.

#include <chrono>

#include "discovery/LsAvahiApi_linux.h"
#include "discovery/LsDiscoveryInternal.h"

namespace Ls {

struct TAdvertisement {
    Discovery::TAvahiSession session;
    std::string name;
    std::string type;
    std::string domain;
    std::int32_t port = 0;
    std::map<std::string, std::string> txt;
    std::int64_t withdrawMs = DiscoveryConst::WithdrawMs;
    AvahiEntryGroup* group = nullptr;
    // False until the first registration went through and again while the
    // advertisement is being removed: no registration is renewed then.
    bool live = false;
    // The last state the daemon reported for the registration.
    std::mutex lock;
    std::condition_variable changed;
    AvahiEntryGroupState state = AVAHI_ENTRY_GROUP_UNCOMMITED;
};

namespace {

using namespace Discovery;

AvahiStringList* BuildTxt(const std::map<std::string, std::string>& txt) {
    const TAvahiApi& api = AvahiApi();
    AvahiStringList* list = nullptr;
    // Each entry is put in front, so the record comes out in ascending key
    // order after the final reversal.
    for (const auto& [key, value] : txt) list = api.TxtAddPair(list, key.c_str(), value.c_str());
    return api.TxtReverse(list);
}

void OnGroup(AvahiEntryGroup* group, AvahiEntryGroupState state, void* context);

// Adds the instance to the group (made on first use) and commits it.
bool Register(TAdvertisement& ad, AvahiClient* client) {
    const TAvahiApi& api = AvahiApi();
    if (!ad.group) ad.group = api.GroupNew(client, OnGroup, &ad);
    if (!ad.group) return false;
    AvahiStringList* txt = BuildTxt(ad.txt);
    int added = api.GroupAddService(ad.group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                    AvahiPublishFlags(0), ad.name.c_str(), ad.type.c_str(),
                                    ad.domain.c_str(), nullptr, std::uint16_t(ad.port), txt);
    api.TxtFree(txt);
    return added == 0 && api.GroupCommit(ad.group) == 0;
}

// Another host holds the name: take the next alternative ("name #2") and
// register again, so that the computer stays findable by its text record.
void RenameAfterCollision(TAdvertisement& ad, AvahiEntryGroup* group) {
    const TAvahiApi& api = AvahiApi();
    char* alternative = api.AlternativeName(ad.name.c_str());
    if (!alternative) return;
    ad.name = alternative;
    api.Free(alternative);
    api.GroupReset(group);
    (void)Register(ad, nullptr);
}

void OnGroup(AvahiEntryGroup* group, AvahiEntryGroupState state, void* context) {
    auto& ad = *static_cast<TAdvertisement*>(context);
    {
        std::lock_guard<std::mutex> guard(ad.lock);
        ad.state = state;
        ad.changed.notify_all();
    }
    if (state == AVAHI_ENTRY_GROUP_COLLISION && ad.live) RenameAfterCollision(ad, group);
}

void OnClient(AvahiClient* client, AvahiClientState state, void* context);

// The daemon went away. Its registration is gone; a new client waits for the
// daemon to come back and then registers again (OnClient, running state).
void Reconnect(TAdvertisement& ad, AvahiClient* client) {
    const TAvahiApi& api = AvahiApi();
    if (ad.group) api.GroupFree(ad.group);
    ad.group = nullptr;
    api.ClientFree(client);
    int error = 0;
    ad.session.client =
        api.ClientNew(api.PollGet(ad.session.poll), AVAHI_CLIENT_NO_FAIL, OnClient, &ad, &error);
}

void OnClient(AvahiClient* client, AvahiClientState state, void* context) {
    auto& ad = *static_cast<TAdvertisement*>(context);
    const TAvahiApi& api = AvahiApi();
    if (!ad.live) return;
    switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
        if (!ad.group || api.GroupIsEmpty(ad.group)) (void)Register(ad, client);
        break;
    case AVAHI_CLIENT_S_REGISTERING:
    case AVAHI_CLIENT_S_COLLISION:
        // The daemon renames its host; the instance is added again once it runs.
        if (ad.group) api.GroupReset(ad.group);
        break;
    case AVAHI_CLIENT_CONNECTING:
        // The daemon went away and took the registration with it.
        if (ad.group) api.GroupFree(ad.group);
        ad.group = nullptr;
        break;
    case AVAHI_CLIENT_FAILURE:
        if (api.ClientErrno(client) == AVAHI_ERR_DISCONNECTED) Reconnect(ad, client);
        break;
    }
}

bool SplitInstance(const std::string& instanceName, TAdvertisement& ad) {
    char name[DiscoveryConst::MaxNameBytes + 1];
    char type[DiscoveryConst::MaxNameBytes + 1];
    char domain[DiscoveryConst::MaxNameBytes + 1];
    if (instanceName.size() > DiscoveryConst::MaxNameBytes ||
        AvahiApi().NameSplit(instanceName.c_str(), name, sizeof name, type, sizeof type, domain,
                             sizeof domain) < 0) {
        return false;
    }
    std::optional<TServiceType> split = SplitServiceType(std::string(type) + "." + domain);
    if (!split || name[0] == '\0') return false;
    ad.name = name;
    ad.type = split->type;
    ad.domain = split->domain;
    return true;
}

// Withdraws the registration and waits, within the withdraw time, for the
// daemon to confirm it.
void Withdraw(TAdvertisement& ad) {
    const TAvahiApi& api = AvahiApi();
    bool pending = false;
    {
        TPollLock lock(ad.session);
        ad.live = false;
        if (ad.group) {
            std::lock_guard<std::mutex> guard(ad.lock);
            pending = ad.state == AVAHI_ENTRY_GROUP_REGISTERING ||
                      ad.state == AVAHI_ENTRY_GROUP_ESTABLISHED;
        }
        if (pending) pending = api.GroupReset(ad.group) == 0;
    }
    if (pending) {
        std::unique_lock<std::mutex> guard(ad.lock);
        ad.changed.wait_for(guard, std::chrono::milliseconds(ad.withdrawMs),
                            [&ad] { return ad.state == AVAHI_ENTRY_GROUP_UNCOMMITED; });
    }
    TPollLock lock(ad.session);
    if (ad.group) api.GroupFree(ad.group);
    ad.group = nullptr;
}

} // namespace

TAdvertisementHandle Advertise(const std::string& instanceName, std::int32_t port,
                               const std::map<std::string, std::string>& txt,
                               const TDiscoveryTiming& timing) {
    if (!DiscoveryAvailable() || !AvahiApi().canAdvertise) return nullptr;
    if (port <= 0 || port > 65535 || !TxtValid(txt)) return nullptr;
    TAdvertisementHandle ad(new TAdvertisement);
    if (!SplitInstance(instanceName, *ad)) return nullptr;
    ad->port = port;
    ad->txt = txt;
    ad->withdrawMs = timing.withdrawMs;
    if (!OpenSession(ad->session, true, OnClient, ad.get())) return nullptr;
    // The poll thread is not running yet, so the first registration needs no
    // lock and its refusal can still be answered with null.
    if (!Register(*ad, ad->session.client) || !StartSession(ad->session)) return nullptr;
    {
        TPollLock lock(ad->session);
        ad->live = true;
    }
    return ad;
}

void StopAdvertise(TAdvertisementHandle advertisement) { advertisement.reset(); }

void TAdvertisementDeleter::operator()(TAdvertisement* advertisement) const {
    if (!advertisement) return;
    if (advertisement->session.running) {
        Withdraw(*advertisement);
    } else if (advertisement->group) {
        Discovery::AvahiApi().GroupFree(advertisement->group);
    }
    advertisement->group = nullptr;
    Discovery::CloseSession(advertisement->session);
    delete advertisement;
}

} // namespace Ls
