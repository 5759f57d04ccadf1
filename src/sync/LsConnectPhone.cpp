// Finding and connecting a linked device: the stored address, the default
// port on the same host, then discovery by the "id" of its advertisement.

#include <map>

#include "discovery/LsDiscoveryConst.h"
#include "sync/LsSyncThread.h"

namespace Ls {

namespace {

class TFinder {
public:
    TFinder(TLink& link, TStore& store, const TX25519& key, const TPhone& device,
            TPhoneHello& hello)
        : FLink(link), FStore(store), FKey(key), FDevice(device), FHello(hello),
          FName(store.ComputerName()) {}

    // One address, tried at most once per call; its status is remembered.
    TLinkStatus Try(const std::string& host, int port, int timeoutMs) {
        const std::string where = LowerCase(host) + ":" + std::to_string(port);
        // Failures are remembered too: when the stored port equals the default port, the second
        // try returns the first one's status at once, whatever its timeout.
        if (const auto found = FTried.find(where); found != FTried.end()) return found->second;
        const TLinkStatus status = Attempt(host, port, timeoutMs);
        FTried[where] = status;
        return status;
    }

private:
    TLinkStatus Attempt(const std::string& host, int port, int timeoutMs) {
        if (FLink.IsSelf(host, port)) return LinkNotFound;
        if (!FLink.Connect(host, port, timeoutMs)) return LinkNotFound;
        FHello = TPhoneHello{};
        const TLinkStatus status =
            FLink.Handshake(FKey, FName, TLinkMode::Known, {}, FDevice.key, FHello);
        if (status != LinkOk) {
            FLink.Close();
            return status;
        }
        if (host != FDevice.host || port != FDevice.port) {
            (void)FStore.SetPhoneAddress(FDevice.id, host, port);
        }
        // A device that was renamed is shown by its new name from now on.
        (void)FStore.SetPhoneName(FDevice.id, FHello.name);
        return LinkOk;
    }

    TLink& FLink;
    TStore& FStore;
    const TX25519& FKey;
    const TPhone& FDevice;
    TPhoneHello& FHello;
    const std::string FName;
    std::map<std::string, TLinkStatus> FTried;
};

bool Stopped(TStopEvent* stop) { return stop != nullptr && stop->IsSet(); }

} // namespace

TLinkStatus ConnectPhone(TLink& link, TStore& store, const TX25519& key, const TPhone& device,
                         TPhoneHello& hello, TStopEvent* stop, const TSyncTiming& timing) {
    TFinder finder(link, store, key, device, hello);
    TLinkStatus remembered = LinkNotFound;
    if (!device.host.empty()) {
        if (!Stopped(stop) && device.port > 0) {
            const TLinkStatus status = finder.Try(device.host, device.port, timing.ConnectStoredMs);
            if (status == LinkOk) return LinkOk;
            // Another device at the stored address says nothing about this one, so it counts as
            // not found.
            remembered = status == LinkOtherDevice ? LinkNotFound : status;
        }
        const int defaultPort = timing.DefaultPort;
        if (!Stopped(stop)) {
            const TLinkStatus status = finder.Try(device.host, defaultPort, timing.ConnectStoredMs);
            if (status == LinkOk) return LinkOk;
            // A reply on the default port speaks for the device only when that
            // is where it was stored.
            if (remembered == LinkNotFound && status != LinkOtherDevice &&
                (device.port <= 0 || device.port == defaultPort)) {
                remembered = status;
            }
        }
    }
    // Advertisements are matched on at most the first 16 characters of the id; an empty id skips
    // discovery.
    const std::string id = device.id.substr(0, 16);
    if (Stopped(stop) || id.empty()) return remembered;
    for (const TService& service :
         Browse(DiscoveryConst::ServiceType, timing.ConnectBrowseMs, stop)) {
        if (Stopped(stop)) break;
        const auto txt = service.txt.find(DiscoveryConst::TxtId);
        if (txt == service.txt.end() || txt->second != id) continue;
        const std::string& host = service.address.empty() ? service.host : service.address;
        const TLinkStatus status = finder.Try(host, service.port, timing.ConnectFoundMs);
        // Not found or another device moves on to the next matching service; any other status,
        // failures included, ends the search.
        if (status != LinkNotFound && status != LinkOtherDevice) return status;
    }
    // Discovery gave no answer, so the stored host's status stands.
    return remembered;
}

} // namespace Ls
