#pragma once
// TSyncServer: the listening side of this program. It advertises this
// computer, links new computers by code when both users agree, answers the
// operations of linked computers on the folders they share with it, and
// tells them when something in those folders changed.
//
// Threads: the caller of Start/Stop, the accept thread, one detached thread
// per served connection (at most six), the notify thread and the watch
// threads. FMutex guards FLinks, FBook and FWatches; it is never held during
// network traffic, disk work on shared folders or a callback. FMutex also
// guards FAdmission and FCodeGate.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/LsStore.h"
#include "crypto/LsJsonFwd.h"
#include "discovery/LsDiscovery.h"
#include "files/LsLocalFs.h"
#include "link/LsLink.h"
#include "server/LsServerAdmit.h"
#include "server/LsServerBook.h"
#include "server/LsServerConst.h"
#include "sync/LsRecords.h"

namespace Ls {

class TFolderWatch;
struct TIncomingWrite; // LsServerTransfer.cpp
struct TPeerHello;

// What the server asks the user before it links a computer.
struct TLinkRequest {
    std::string Name; // the name the computer gave in its hello ("Computer" when none)
    std::string Code; // the pair code, which the other computer shows too
};

class TSyncServer {
public:
    // Asks the user whether to link a computer; true links it. Blocks its
    // connection's thread; must return false soon after cancel is set.
    std::function<bool(const TLinkRequest&, TStopEvent& cancel)> OnLinkRequest;
    std::function<void(const TEvent&)> OnEvent;
    // A linked computer reported changes; callable from any thread.
    std::function<void(const std::string& deviceId)> OnRemoteChanged;
    // The devices in the store changed (a computer linked, a shared list).
    std::function<void()> OnChanged;
    std::function<void(const std::string& deviceId, const std::string& text)> OnStatus;

    // How Notify reaches a linked computer and runs the handshake as one.
    // Empty: the stored address and port, mode 2. The sync thread installs
    // its finder (stored address, default port, discovery) here.
    using TConnector =
        std::function<TLinkStatus(TLink& link, const TX25519& key, const TPhone& device,
                                  TPhoneHello& hello, TStopEvent* cancel)>;
    TConnector Connect;

    // Test seam: the waits of the server (set before Start).
    TServerTiming Timing;

    TStore& Store;

    // fs: what every operation of a linked computer works on.
    explicit TSyncServer(TStore& store, TLocalFs& fs = SystemFs());
    ~TSyncServer(); // Stop, then waits until no connection thread touches it
    TSyncServer(const TSyncServer&) = delete;
    TSyncServer& operator=(const TSyncServer&) = delete;

    // Listens on the first free port of 52611-52630, advertises, starts the
    // loops and the watches. Nothing when running; a failure leaves the
    // server stopped with ListenPort() 0, silently.
    void Start();
    // Stops everything; returns when the server's own threads are finished
    // and the connection threads ended (at most about 5 s for those).
    void Stop();
    // Advertises now if it could not at the start (no avahi-daemon then);
    // on the thread that starts and stops the server.
    void AdvertiseIfMissing();
    // Advertises afresh, with the computer's name as the store now has it;
    // on the same thread.
    void Readvertise();

    [[nodiscard]] int ListenPort() const { return FListenPort.load(); }
    // Where this server listens, for the links that speak for the same
    // program (their TLinkTiming::OwnPort): 0 while it does not.
    [[nodiscard]] TOwnPort OwnPort() const { return FOwnPort; }
    [[nodiscard]] bool Running() const { return !FStopped.load(); }
    [[nodiscard]] int Serving() const { return FServing.load(); }
    [[nodiscard]] int SessionCount(const std::string& deviceId);
    // A copy of the notice, session and echo records (tests, diagnostics).
    [[nodiscard]] TServerBook BookCopy();
    // The watch keys currently watched.
    [[nodiscard]] std::vector<std::string> WatchedFolders();

    // Makes the watches match the shared lists in the store.
    void UpdateWatches();

    // Answers one request of a session; false ends the session.
    [[nodiscard]] bool Handle(TLink& link, TPhone& requester, const std::string& op,
                              const TJson& request);
    // Whether a normal local path may be touched by the requester.
    [[nodiscard]] bool Allowed(const TPhone& requester, const std::string& path);

private:
    struct TCaller; // LsServerLink.cpp: what the first frame and the store say of a caller

    // 7.1
    void AcceptLoop();
    void Serve(TConnection& connection);
    [[nodiscard]] bool Link(TConnection& connection, TPhone& caller);
    [[nodiscard]] bool ReadFirstFrame(TLink& link, TFirstFrame& first);
    [[nodiscard]] bool Judge(TLink& link, const TFirstFrame& first, const TX25519& own,
                             TCaller& caller);
    [[nodiscard]] bool TakeSlot(TConnection& connection, const TCaller& caller);
    [[nodiscard]] bool ReceiveCallerHello(TLink& link, const TFirstFrame& first,
                                          const TCaller& caller, TPeerHello& hello);
    [[nodiscard]] bool LinkByCode(TConnection& connection, const TCaller& who,
                                  const TPeerHello& hello, const std::string& code, TPhone& caller);
    void Recognise(TConnection& connection, const TCaller& who, const TPeerHello& hello,
                   TPhone& caller);
    [[nodiscard]] bool SendWelcome(TLink& link, const TX25519& own);
    void EndCodeAttempt(const std::string& address, TCodeEnd end);
    void TellAbandoned(bool asking);
    void Session(TLink& link, TPhone& caller);
    [[nodiscard]] bool OpenListener();
    void StartAdvertising();
    [[nodiscard]] TLinkTiming OwnLinkTiming() const; // Timing.link, speaking for this server
    void Event(const TPhone& phone, const std::string& text, TEventIcon icon,
               const std::string& title);
    [[nodiscard]] bool Arrive(TConnection& connection);
    void Leave(TConnection& connection, TStage to);
    void AddLink(TLink* link);
    void RemoveLink(TLink* link);
    void AbortLinks();

    // 7.2
    [[nodiscard]] std::vector<std::string> SharedFolders(const TPhone& requester);
    [[nodiscard]] bool SendError(TLink& link, const std::string& word, const std::string& message);
    [[nodiscard]] bool Answer(TLink& link, TJson answer);
    [[nodiscard]] bool HandleInfo(TLink& link);
    [[nodiscard]] bool HandleFolders(TLink& link, const TPhone& requester,
                                     const std::string& target);
    [[nodiscard]] bool HandlePairs(TLink& link, TPhone& requester, const TJson& request);
    [[nodiscard]] bool HandleTree(TLink& link, const TPhone& requester, const std::string& target);
    [[nodiscard]] bool HandleRead(TLink& link, const TPhone& requester, const std::string& target,
                                  const TJson& request);
    [[nodiscard]] bool HandleWrite(TLink& link, const TPhone& requester, const std::string& target,
                                   const TJson& request);
    [[nodiscard]] bool SendFileData(TLink& link, TLocalFile& file);
    [[nodiscard]] bool Promise(std::uint64_t volume, std::int64_t free, std::int64_t bytes);
    void Unpromise(std::uint64_t volume, std::int64_t bytes);
    [[nodiscard]] bool FinishWrite(TLink& link, const TPhone& requester, const TFolder& folder,
                                   TLocalFile& file, const TIncomingWrite& in,
                                   const TTransferResult& received);
    [[nodiscard]] bool HandleMkdir(TLink& link, const TPhone& requester, const std::string& target);
    [[nodiscard]] bool HandleMove(TLink& link, const TPhone& requester, const std::string& target,
                                  const TJson& request);
    [[nodiscard]] bool HandleDelete(TLink& link, const TPhone& requester,
                                    const std::string& target);
    [[nodiscard]] std::int64_t FreeBytesOf(const std::string& path);
    // The file identity of an entry below a folder; 0 when none.
    [[nodiscard]] std::int64_t NodeOf(const TFolder& folder, const std::string& rel);
    // The shared folder of the requester that holds a normal path, opened,
    // and the path below it; false when none does or it cannot be opened.
    [[nodiscard]] bool Place(const TPhone& requester, const std::string& path, TFolder& root,
                             std::string& rel);
    // Whether a normal path lies in a shared folder of the requester by its name.
    [[nodiscard]] bool InsideShared(const TPhone& requester, const std::string& path);
    [[nodiscard]] bool TrashEntry(const std::string& target, const std::string& root);

    // 7.3
    void Touch(const TPhone& requester, const std::string& path);
    void FolderChanged(const std::string& key, const std::string& displayPath,
                       const std::vector<std::string>& names, bool overflow);
    void NotifyLoop();
    void Notify(const std::string& deviceId);
    void Wake();

    std::atomic<bool> FStopped{true};
    std::atomic<int> FListenPort{0};
    TOwnPort FOwnPort = TOwnPort::Make(); // FListenPort, as the links of this program read it
    std::atomic<int> FServing{0};
    TSocket FListenSocket = InvalidSocket;
    TAdvertisementHandle FAdvertisement;
    TStopEvent FStopEvent;

    std::thread FAcceptThread;
    std::thread FNotifyThread;

    std::mutex FMutex;
    std::condition_variable FServingEnded; // with FMutex: a connection thread finished
    bool FWakeSignal = false;              // with FMutex: the auto-reset wake of the notify loop
    std::condition_variable FWakeChanged;
    std::set<TLink*> FLinks;
    TAdmission FAdmission; // connections before they proved who they are
    TCodeGate FCodeGate;   // linking by code, server-wide
    // By volume (st_dev): bytes that "write"s answered "ready" may still add.
    std::map<std::uint64_t, std::int64_t> FPromised;
    TServerBook FBook;
    std::map<std::string, std::unique_ptr<TFolderWatch>> FWatches;
    TLocalFs& FFs;
};

} // namespace Ls
