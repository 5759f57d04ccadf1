// The server's life cycle and the loop that hands each request of a session
// to Handle. The accept loop and the way up to the session (admission, the
// responder's handshake, linking by code) are LsServerLink.cpp.

#include "server/LsServer.h"

#include <chrono>

#include "crypto/LsJson.h"
#include "discovery/LsDiscoveryConst.h"
#include "files/LsWatch.h"
#include "link/LsListen.h"
#include "link/LsResponder.h"
#include "sync/LsSyncRules.h"

namespace Ls {

namespace {

// Milliseconds since 1970 UTC, for the "Synced at hh:nn" of a session's end.
std::int64_t WallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool ChangesFiles(const std::string& op) {
    return op == "write" || op == "read" || op == "delete" || op == "move";
}

} // namespace

TSyncServer::TSyncServer(TStore& store, TLocalFs& fs) : Store(store), FFs(fs) {}

TSyncServer::~TSyncServer() {
    Stop();
    // A connection thread that outlived Stop's bound still uses this object;
    // its link is aborted, so its next network call fails and it ends.
    std::unique_lock lock(FMutex);
    while (FServing.load() > 0) {
        for (TLink* link : FLinks) link->Abort();
        FServingEnded.wait_for(lock, std::chrono::milliseconds(Timing.stopRoundMs));
    }
}

void TSyncServer::Start() {
    if (!FStopped.load()) return;
    FStopEvent.Reset();
    if (!OpenListener()) return;
    FOwnPort.Set(FListenPort.load());
    FStopped = false;
    StartAdvertising();
    FAcceptThread = std::thread([this] { AcceptLoop(); });
    FNotifyThread = std::thread([this] { NotifyLoop(); });
    UpdateWatches();
    // Every computer that pairs with this one hears at once that this
    // computer may have changed while the server was not running.
    std::int64_t first = ServerTick() + Timing.startOffsetMs;
    {
        std::lock_guard lock(FMutex);
        for (const auto& phone : Store.Phones()) {
            if (phone.isComputer && !phone.shared.empty()) FBook.NotifyDue[phone.id] = first;
        }
    }
    Wake();
}

bool TSyncServer::OpenListener() {
    FListenPort = 0;
    for (int port = ServerFirstPort; port <= ServerLastPort; ++port) {
        const TSocket listener = ListenAt(port, ServerBacklog);
        if (listener == InvalidSocket) continue;
        FListenSocket = listener;
        FListenPort = port;
        return true;
    }
    return false;
}

TLinkTiming TSyncServer::OwnLinkTiming() const {
    TLinkTiming timing = Timing.link;
    timing.OwnPort = FOwnPort;
    return timing;
}

void TSyncServer::StartAdvertising() {
    TX25519 key(Store.ComputerKey());
    std::string id = DeviceId(key.Public());
    if (id.size() < 16) return;
    std::map<std::string, std::string> txt = {
        {DiscoveryConst::TxtVersion, "1"},       {DiscoveryConst::TxtId, id.substr(0, 16)},
        {DiscoveryConst::TxtKind, "pc"},         {DiscoveryConst::TxtName, Store.ComputerName()},
        {DiscoveryConst::TxtModel, ServerModel},
    };
    FAdvertisement = Advertise(std::string(ServerInstancePrefix) + id.substr(0, 8) + "." +
                                   DiscoveryConst::ServiceType,
                               FListenPort.load(), txt);
}

void TSyncServer::AdvertiseIfMissing() {
    if (!FAdvertisement && FListenPort.load() > 0 && !FStopped.load()) StartAdvertising();
}

void TSyncServer::Readvertise() {
    if (FListenPort.load() <= 0 || FStopped.load()) return;
    StopAdvertise(std::move(FAdvertisement));
    StartAdvertising();
}

void TSyncServer::Stop() {
    if (FStopped.exchange(true)) return;
    FStopEvent.Set();
    Wake();
    // Wakes the accept loop's poll; the descriptor is closed after the join
    // so that no other thread can be handed its number meanwhile.
    WakeListener(FListenSocket);
    AbortLinks();
    if (FAcceptThread.joinable()) FAcceptThread.join();
    if (FNotifyThread.joinable()) FNotifyThread.join();
    CloseSocket(FListenSocket);
    FListenSocket = InvalidSocket;
    {
        std::unique_lock lock(FMutex);
        for (int round = 0; round < Timing.stopRounds && FServing.load() > 0; ++round) {
            for (TLink* link : FLinks) link->Abort();
            FServingEnded.wait_for(lock, std::chrono::milliseconds(Timing.stopRoundMs));
        }
    }
    StopAdvertise(std::move(FAdvertisement));
    std::map<std::string, std::unique_ptr<TFolderWatch>> taken;
    {
        std::lock_guard lock(FMutex);
        taken.swap(FWatches);
        FBook.Watchers.clear();
    }
    taken.clear(); // waits for the watch threads, outside the lock
    FOwnPort.Set(0);
    FListenPort = 0;
}

void TSyncServer::AddLink(TLink* link) {
    std::lock_guard lock(FMutex);
    FLinks.insert(link);
}

void TSyncServer::RemoveLink(TLink* link) {
    std::lock_guard lock(FMutex);
    FLinks.erase(link);
}

void TSyncServer::AbortLinks() {
    std::lock_guard lock(FMutex);
    for (TLink* link : FLinks) link->Abort();
}

void TSyncServer::Session(TLink& link, TPhone& caller) {
    {
        std::lock_guard lock(FMutex);
        FBook.BeginSession(caller.id);
    }
    bool filesMoved = false;
    while (!FStopped.load()) {
        std::uint8_t type = 0;
        TJsonPtr request = link.ReceiveJson(type);
        if (!request || type != MessageRequest) break;
        std::string op = JsonStr(request.get(), "op");
        if (op == "bye") break;
        filesMoved = filesMoved || ChangesFiles(op);
        if (!Handle(link, caller, op, *request)) break;
    }
    {
        std::lock_guard lock(FMutex);
        FBook.EndSession(caller.id, ServerTick());
    }
    if (OnStatus && (filesMoved || !caller.shared.empty())) {
        OnStatus(caller.id, SyncedAtText(WallMs()));
    }
}

void TSyncServer::Event(const TPhone& phone, const std::string& text, TEventIcon icon,
                        const std::string& title) {
    if (!OnEvent) return;
    TEvent event;
    event.time = LocalNow();
    event.phoneId = phone.id;
    event.text = text;
    event.kind = icon == IconWarning ? EventWarning : EventInfo;
    event.icon = icon;
    event.title = title;
    OnEvent(event);
}

int TSyncServer::SessionCount(const std::string& deviceId) {
    std::lock_guard lock(FMutex);
    return FBook.SessionCount(deviceId);
}

TServerBook TSyncServer::BookCopy() {
    std::lock_guard lock(FMutex);
    return FBook;
}

std::vector<std::string> TSyncServer::WatchedFolders() {
    std::lock_guard lock(FMutex);
    std::vector<std::string> keys;
    for (const auto& [key, watch] : FWatches) keys.push_back(key);
    return keys;
}

} // namespace Ls
