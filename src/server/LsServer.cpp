// The server's life cycle, its accept loop and the per-connection work up to
// the session: the responder side of the computer handshake, linking a new
// computer by code, and the loop that hands each request to Handle.

#include "server/LsServer.h"

#include <arpa/inet.h>
#include <ctime>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "crypto/LsJson.h"
#include "discovery/LsDiscoveryConst.h"
#include "files/LsWatch.h"
#include "link/LsResponder.h"

namespace Ls {

namespace {

// "hh:nn" of the current local time, 24-hour.
std::string ClockText() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[8];
    std::snprintf(text, sizeof text, "%02d:%02d", local.tm_hour, local.tm_min);
    return text;
}

bool ChangesFiles(const std::string& op) {
    return op == "write" || op == "read" || op == "delete" || op == "move";
}

} // namespace

TSyncServer::TSyncServer(TStore& store) : Store(store) {}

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
    SetServerPort(FListenPort.load());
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
        TSocket listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener < 0) return false;
        // Linux never lets two sockets listen on one port; this only lets a
        // restart reuse a port whose old connections linger in TIME_WAIT.
        // It also lets two servers starting at once bind the same port, and
        // then only the first listen succeeds: the other goes on to the next
        // port, with a new socket, as a bound one cannot be bound again.
        int on = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(listener, ServerBacklog) == 0) {
            FListenSocket = listener;
            FListenPort = port;
            return true;
        }
        ::close(listener);
    }
    return false;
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
    if (FListenSocket != InvalidSocket) ::shutdown(FListenSocket, SHUT_RDWR);
    AbortLinks();
    if (FAcceptThread.joinable()) FAcceptThread.join();
    if (FNotifyThread.joinable()) FNotifyThread.join();
    if (FListenSocket != InvalidSocket) ::close(FListenSocket);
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
    SetServerPort(0);
    FListenPort = 0;
}

void TSyncServer::AcceptLoop() {
    while (!FStopped.load()) {
        pollfd waiting{FListenSocket, POLLIN, 0};
        int ready = ::poll(&waiting, 1, Timing.acceptWaitMs);
        if (FStopped.load()) break;
        if (ready <= 0) continue;
        sockaddr_in peer{};
        socklen_t peerSize = sizeof peer;
        TSocket socket =
            ::accept4(FListenSocket, reinterpret_cast<sockaddr*>(&peer), &peerSize, SOCK_CLOEXEC);
        if (socket < 0) continue;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        if (!AdmitPending(text)) {
            ::close(socket);
            continue;
        }
        ++FServing;
        std::thread([this, socket, address = std::string(text)] {
            Serve(socket, address);
            std::lock_guard lock(FMutex);
            --FServing;
            FServingEnded.notify_all();
        }).detach();
    }
}

// A connection first waits for its first frame without a serving slot
// (bounded in all and per address), then takes one: strangers only while
// room is left for linked computers. A connection that proved who it is no
// longer counts against its address.
bool TSyncServer::AdmitPending(const std::string& address) {
    std::lock_guard lock(FMutex);
    if (FPending >= ServerMaxPending || FUnproven[address] >= ServerUnprovenPerAddress) {
        return false;
    }
    ++FPending;
    ++FUnproven[address];
    return true;
}

bool TSyncServer::Promote(const std::string& address, TStage& stage, TStage to) {
    std::lock_guard lock(FMutex);
    if (stage != TStage::Pending) return false;
    if (FServed >= ServerMaxServing ||
        (to == TStage::Stranger && FStrangers >= ServerMaxStrangers)) {
        return false;
    }
    --FPending;
    ++FServed;
    if (to == TStage::Stranger) ++FStrangers;
    stage = to;
    (void)address;
    return true;
}

void TSyncServer::Leave(const std::string& address, TStage& stage, TStage to) {
    std::lock_guard lock(FMutex);
    const bool unproven = stage != TStage::Proven && stage != TStage::Gone;
    if (stage == TStage::Pending) --FPending;
    if (stage == TStage::Stranger) --FStrangers;
    if (stage != TStage::Pending && stage != TStage::Gone && to == TStage::Gone) --FServed;
    if (unproven && (to == TStage::Proven || to == TStage::Gone)) {
        auto it = FUnproven.find(address);
        if (it != FUnproven.end() && --it->second <= 0) FUnproven.erase(it);
    }
    stage = to;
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

void TSyncServer::Serve(TSocket socket, std::string address) {
    auto link = std::make_unique<TLink>(Timing.link);
    link->Attach(socket);
    AddLink(link.get());
    TPhone caller;
    TStage stage = TStage::Pending;
    if (!FStopped.load() && Link(*link, address, caller, stage)) Session(*link, caller);
    Leave(address, stage, TStage::Gone);
    RemoveLink(link.get());
}

// The responder's transcript: first frame, refusal or acceptance, hello,
// (mode 3: the user's consent and the new record), welcome.
bool TSyncServer::Link(TLink& link, const std::string& address, TPhone& caller, TStage& stage) {
    // Nothing of a stranger's is waited for without end: the first frame and
    // the handshake share one deadline, however slowly the bytes come.
    link.SetDeadline(Timing.handshakeMs);
    TFirstFrame first;
    if (!ReceiveFirst(link, first)) return false;
    if (first.version != ProtocolVersion) {
        Refuse(link, LinkOutdated);
        return false;
    }
    TBytes second;
    const auto wipe = WipeOnExit(second);
    TX25519 own(Store.ComputerKey());
    std::string callerId = Hex(first.initiatorHash);
    TPhone known;
    bool found = Store.FindPhone(callerId, known);
    bool byCode = first.mode == static_cast<std::uint8_t>(TLinkMode::CodeLink);
    if (first.mode == static_cast<std::uint8_t>(TLinkMode::Known) && found && known.isComputer) {
        second = own.Agree(known.key);
    } else if (byCode) {
        second = PairSalt();
    } else {
        Refuse(link, LinkForgotten);
        return false;
    }
    // No room: closed without a word, as when all slots were taken at accept.
    if (!Promote(address, stage, byCode ? TStage::Stranger : TStage::Known)) {
        link.Close();
        return false;
    }
    TAccepted accepted;
    if (!Accept(link, first, own, second, accepted)) return false;
    Wipe(second); // now, not when the guard runs after the user's answer
    if (byCode) {
        // The caller's user compares the codes before its hello is sent.
        link.SetDeadline(0);
        link.SetTimeout(Timing.linkPromptMs);
    }
    TPeerHello hello;
    if (!ReceiveHello(link, first, byCode ? TBytes{} : known.key, hello)) return false;
    link.SetDeadline(0);
    if (byCode) {
        if (!OnLinkRequest) return false;
        bool agreed = OnLinkRequest(TLinkRequest{hello.name, accepted.pairCode}, FStopEvent);
        if (!agreed || FStopped.load()) return false;
        TPhone record;
        record.id = callerId;
        record.name = hello.name;
        record.model = hello.model.empty() ? "Windows" : hello.model;
        record.key = hello.key;
        record.host = address;
        record.port = hello.port;
        record.isComputer = true;
        if (!Store.PutLinkedPhone(record)) {
            // Not saved is not linked: the caller gets no welcome, and the
            // user learns why the link did not hold.
            Event(record,
                  "Could not link with " + hello.name + ": the settings could not be saved (" +
                      Store.LastError() + ").",
                  IconWarning, "");
            return false;
        }
        if (!Store.FindPhone(callerId, caller)) caller = record;
        Leave(address, stage, TStage::Proven);
        if (OnChanged) OnChanged();
        Event(caller,
              "Linked with " + hello.name + ". Folder pairs can be added on either computer.",
              IconInfo, "");
    } else {
        caller = known;
        Leave(address, stage, TStage::Proven);
        // A computer that was renamed is shown by its new name from now on.
        (void)Store.SetPhoneName(callerId, hello.name);
        if (hello.port > 0 && (address != known.host || hello.port != known.port)) {
            (void)Store.SetPhoneAddress(callerId, address, hello.port);
            caller.host = address;
            caller.port = hello.port;
        }
    }
    link.SetTimeout(Timing.sessionTimeoutMs);
    TJson welcome = TJson::object();
    welcome["name"] = Store.ComputerName();
    welcome["model"] = ServerModel;
    welcome["app"] = ServerAppVersion;
    welcome["key"] = Base64(own.Public(), false);
    welcome["port"] = FListenPort.load();
    return link.SendJson(MessageWelcome, std::move(welcome));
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
        OnStatus(caller.id, "Synced at " + ClockText());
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
