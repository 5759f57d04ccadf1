// The phone simulator's listening side, handshake answers and state.

#include "LsPhoneSim.h"
#include "LsPhoneSimOps.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "crypto/LsJson.h"
#include "discovery/LsDiscoveryConst.h"
#include "link/LsResponder.h"

namespace Ls {

namespace {

// A file that is missing or cannot be opened gives an empty string, so callers treat it like an
// empty file.
std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes beside the target and renames over it, so a reader finds either the old content or the
// whole new one. A short write counts as failure and leaves the target as it was; the leftover
// temporary file is truncated by the next call.
bool WriteWhole(const std::string& path, const void* data, std::size_t count, mode_t mode) {
    const std::string temporary = path + ".tmp";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return false;
    const bool ok = write(fd, data, count) == ssize_t(count);
    close(fd);
    return ok && rename(temporary.c_str(), path.c_str()) == 0;
}

} // namespace

// Trailing slashes are dropped, but a lone "/" stays: "/srv/phone//" becomes "/srv/phone".
TPhoneSim::TPhoneSim(TPhoneSimOptions options) : FOptions(std::move(options)) {
    while (FOptions.Root.size() > 1 && FOptions.Root.back() == '/') FOptions.Root.pop_back();
}

// The accept thread and the detached connection threads use this object, so they must have ended
// before its members go.
TPhoneSim::~TPhoneSim() { Stop(); }

// FKey is replaced only here, before Listen starts the accept thread; ServeLink later reads it
// without the lock.
bool TPhoneSim::LoadKey() {
    // The phone's long-term key: 32 raw bytes, readable by its user only.
    const std::string path = FOptions.StateDir + "/phone.key";
    const std::string text = ReadWhole(path);
    TBytes bytes(text.begin(), text.end());
    if (bytes.size() == KeySize) FKey = std::make_unique<TX25519>(bytes);
    if (!FKey || !FKey->HasKey()) {
        FKey = std::make_unique<TX25519>();
        bytes = FKey->Private();
        if (bytes.size() != KeySize || !WriteWhole(path, bytes.data(), bytes.size(), 0600)) {
            return false;
        }
    }
    Wipe(bytes);
    std::lock_guard lock(FMutex);
    FPublic = FKey->Public();
    return FPublic.size() == KeySize;
}

// Merges the saved list into FKnown instead of replacing it, so computers added before Start stay.
// If the file is absent or has another shape, nothing changes. Entries whose key has the wrong
// length are passed over.
void TPhoneSim::LoadComputers() {
    const std::optional<TJson> parsed = JsonParse(ReadWhole(FOptions.StateDir + "/computers.json"));
    if (!parsed || !parsed->is_object() || !parsed->contains("computers") ||
        !(*parsed)["computers"].is_array()) {
        return;
    }
    std::lock_guard lock(FMutex);
    for (const TJson& entry : (*parsed)["computers"]) {
        const TBytes key = Unbase64(JsonStr(&entry, "key"));
        if (key.size() == KeySize) FKnown[DeviceId(key)] = {key, JsonStr(&entry, "name")};
    }
}

// Takes no lock itself: each caller already holds FMutex. A failed write is ignored, and the list
// in memory stays in force.
void TPhoneSim::SaveComputers() const {
    TJson list = TJson::array();
    for (const auto& [id, entry] : FKnown) {
        TJson item = TJson::object();
        item["key"] = Base64(entry.first, false);
        item["name"] = entry.second;
        list.push_back(std::move(item));
    }
    TJson root = TJson::object();
    root["computers"] = std::move(list);
    const std::string text = JsonText(root);
    (void)WriteWhole(FOptions.StateDir + "/computers.json", text.data(), text.size(), 0600);
}

// The order matters: the state folder must exist before the key is kept in it, and the key and the
// known computers must be there before the first connection can arrive. Advertising comes last
// because it needs the bound port.
bool TPhoneSim::Start() {
    Stop();
    // Takes FMutex, so it must not be called with the lock held. Listen runs under the lock and
    // therefore sets FErrorText directly.
    const auto fail = [this](const char* word) {
        std::lock_guard lock(FMutex);
        FErrorText = word;
        return false;
    };
    TLocalFs& fs = FOptions.Fs ? *FOptions.Fs : SystemFs();
    if (!IsFolderPath(fs, FOptions.Root)) return fail("no root folder");
    if (FOptions.StateDir.empty() || !MakeFoldersPath(fs, FOptions.StateDir) ||
        !MakeFoldersPath(fs, FOptions.StateDir + "/partial")) {
        return fail("no state folder");
    }
    // Narrows a folder that existed before with wider rights, since it holds the private key.
    chmod(FOptions.StateDir.c_str(), 0700);
    if (!LoadKey()) return fail("cannot keep the phone key");
    LoadComputers();
    {
        std::lock_guard lock(FMutex);
        if (!Listen()) return false;
    }
    Readvertise();
    return true;
}

// Collects what to offer under FMutex, then lets go of it and changes the advertisement under
// FAdvertiseMutex, so the two locks are never held together here. Callers must not hold FMutex. An
// empty map means that nothing is to be advertised.
void TPhoneSim::Readvertise() {
    std::map<std::string, std::string> txt;
    int port = 0;
    {
        std::lock_guard lock(FMutex);
        if (FRunning && FOptions.Advertise) {
            port = FListenPort;
            txt["id"] = DeviceId(FPublic).substr(0, 16);
            if (FScanned) txt["p"] = Ls::PairingToken(FScanned->secret);
            if (FRecovery) txt["r"] = "1";
        }
    }
    std::lock_guard lock(FAdvertiseMutex);
    // Unchanged text keeps the running advertisement, for instance when SetRecovery is called
    // twice with the same values. If an earlier attempt gave no advertisement, it is tried again.
    if (txt == FAdvertisedTxt && (FAdvertisement || txt.empty())) return;
    StopAdvertise(std::move(FAdvertisement));
    FAdvertisedTxt = txt;
    if (!txt.empty()) {
        FAdvertisement = Advertise("Larkspan-Phone-" + txt["id"].substr(0, 8) + "." +
                                       std::string(DiscoveryConst::ServiceType),
                                   port, txt);
    }
}

// Called with FMutex held. The new accept thread waits for that lock in its first round, so it
// starts work only after Start has released it.
bool TPhoneSim::Listen() {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(FOptions.Port));
    const int on = 1;
    socklen_t length = sizeof address;
    // The chain stops at the first failure, and one exit then closes the socket if it was made.
    // The closing getsockname puts the real port into address, which matters when the option is 0
    // and the system chooses.
    if (s < 0 || inet_pton(AF_INET, FOptions.Listen.c_str(), &address.sin_addr) != 1 ||
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(s, 8) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (s >= 0) close(s);
        FErrorText = "cannot listen";
        return false;
    }
    FListenSocket = s;
    FListenPort = ntohs(address.sin_port);
    FRunning = true;
    FAcceptThread = std::thread(&TPhoneSim::AcceptLoop, this);
    return true;
}

void TPhoneSim::Stop() {
    {
        // The remembered text is cleared too. Otherwise a restart with the same text but another
        // port would look unchanged to Readvertise.
        std::lock_guard lock(FAdvertiseMutex);
        StopAdvertise(std::move(FAdvertisement));
        FAdvertisedTxt.clear();
    }
    std::thread acceptThread;
    {
        std::lock_guard lock(FMutex);
        // A repeated call ends here, so the thread is joined and the socket closed once per start.
        if (!FRunning) return;
        FRunning = false;
        acceptThread = std::move(FAcceptThread);
    }
    // Joined without FMutex, because AcceptLoop takes that lock in every round and would never
    // finish otherwise. The listening socket is closed only afterwards, when no poll can still be
    // using it.
    acceptThread.join();
    std::unique_lock lock(FMutex);
    close(FListenSocket);
    FListenSocket = -1;
    FListenPort = 0;
    // Served links are aborted until every connection thread has ended.
    while (FServing > 0) {
        for (TLink* link : FLinks) link->Abort();
        // The wait releases FMutex, which Serve needs in order to take its link off the list and
        // lower FServing.
        FIdle.wait_for(lock, std::chrono::milliseconds(50));
    }
}

void TPhoneSim::AcceptLoop() {
    for (;;) {
        int listenSocket = -1;
        {
            std::lock_guard lock(FMutex);
            if (!FRunning) return;
            listenSocket = FListenSocket;
        }
        pollfd p{listenSocket, POLLIN, 0};
        // The wait is limited to 100 ms so that the loop soon sees FRunning turn false. A timeout
        // and a poll error both lead to another round.
        if (poll(&p, 1, 100) != 1) continue;
        const int client = accept4(listenSocket, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        std::lock_guard lock(FMutex);
        // Counted here rather than in the new thread: once Stop has joined the accept loop,
        // FServing already includes every connection, even one whose thread has not yet run.
        ++FServing;
        std::thread(&TPhoneSim::Serve, this, client).detach();
    }
}

void TPhoneSim::Serve(TSocket socket) {
    TLink link(FOptions.LinkTiming);
    link.Attach(socket);
    bool running = false;
    {
        std::lock_guard lock(FMutex);
        // A connection accepted just as Stop begins is not listed and gets no handshake; it is
        // only closed.
        running = FRunning;
        if (running) FLinks.push_back(&link);
    }
    if (running) ServeLink(link);
    std::lock_guard lock(FMutex);
    // FLinks points to a local object of this thread. Removing it under the lock that Stop holds
    // while aborting keeps Stop from reaching a link that no longer exists.
    FLinks.erase(std::remove(FLinks.begin(), FLinks.end(), &link), FLinks.end());
    link.Close();
    --FServing;
    // Signalled while the lock is still held: after its release Stop may return and the simulator,
    // FIdle included, may be destroyed.
    FIdle.notify_all();
}

// Whom to accept and with which second secret; 0 to accept, else the refusal code.
int TPhoneSim::Admit(const TFirstFrame& first, TBytes& second, TBytes& knownKey, bool& viaQr) {
    std::lock_guard lock(FMutex);
    // A refusal set by a test comes before all other checks, the version included.
    if (FRefusal != 0) return FRefusal;
    if (first.version != ProtocolVersion) return LinkOutdated;
    if (first.mode == std::uint8_t(TLinkMode::Known)) {
        // FKnown is keyed by DeviceId, so this lookup works only as long as DeviceId gives the
        // same text as the hex form of the hash in the first frame.
        const auto found = FKnown.find(Hex(first.initiatorHash));
        if (found == FKnown.end()) return LinkForgotten;
        knownKey = found->second.first;
        second = FKey->Agree(knownKey);
        return 0;
    }
    // Mode 1: only the computer whose key the scanned address carries.
    if (first.mode == std::uint8_t(TLinkMode::QrLink) && FScanned &&
        Sha256(FScanned->key) == first.initiatorHash) {
        knownKey = FScanned->key;
        second = FScanned->secret;
        viaQr = true;
        return 0;
    }
    // Mode 3 ends here as well: this phone admits only known computers and the one whose address
    // was scanned.
    return LinkForgotten;
}

void TPhoneSim::ServeLink(TLink& link) {
    TFirstFrame first;
    if (!ReceiveFirst(link, first)) return;
    TBytes second, knownKey;
    bool viaQr = false;
    if (const int code = Admit(first, second, knownKey, viaQr); code != 0) {
        Refuse(link, TLinkStatus(code));
        return;
    }
    TAccepted accepted;
    const bool keyed = Accept(link, first, *FKey, second, accepted);
    // Wiped before the result is looked at, so the secret is also gone when the handshake failed.
    Wipe(second);
    TPeerHello hello;
    if (!keyed || !ReceiveHello(link, first, knownKey, hello)) return;
    TJson welcome = TJson::object();
    {
        std::lock_guard lock(FMutex);
        // The computer is remembered only after its hello has arrived. Clearing FScanned makes the
        // scanned secret good for one pairing; from then on the computer connects in the known
        // mode. It stays known even if the welcome below cannot be sent.
        if (viaQr) {
            FKnown[DeviceId(hello.key)] = {hello.key, hello.name};
            FScanned.reset();
            SaveComputers();
        }
        welcome["name"] = FOptions.Name;
        welcome["key"] = Base64(FPublic, false);
        welcome["model"] = FOptions.Model;
        welcome["app"] = FOptions.App;
        welcome["port"] = FListenPort;
        if (FRecovery) {
            welcome["recovery"] = true;
            welcome["recoveryTarget"] = FRecoveryFolder ? "folder" : "app";
        }
    }
    {
        // Recorded before the welcome leaves, so that the peer sees it once keyed.
        std::lock_guard lock(FMutex);
        FRecoveryCodeText = accepted.recoveryCode;
        ++FHandshakeCount;
    }
    const bool sent = link.SendJson(MessageWelcome, std::move(welcome));
    if (viaQr) Readvertise(); // the token is spent: stop offering it
    if (sent) Session(link);
}

void TPhoneSim::Session(TLink& link) {
    for (;;) {
        std::uint8_t type = 0;
        const TJsonPtr request = link.ReceiveJson(type);
        if (!request || type != MessageRequest) return;
        {
            std::lock_guard lock(FMutex);
            // Recorded before it is handled, so Received also shows a bye and requests that were
            // answered with an error.
            FRequests.push_back(*request);
        }
        // A bye ends the session without an answer; so does an operation for which Handle gives
        // false.
        if (JsonStr(request.get(), "op") == "bye" || !Handle(link, *request)) return;
    }
}

bool TPhoneSim::Handle(TLink& link, const TJson& request) {
    PhoneSim::TContext context;
    if (FOptions.Fs) context.fs = FOptions.Fs;
    context.root = FOptions.Root;
    context.trash = FOptions.StateDir + "/Recently Deleted";
    context.partial = FOptions.StateDir + "/partial";
    context.onTransfer = OnTransfer;
    context.onTree = OnTree;
    {
        std::lock_guard lock(FMutex);
        // The operation works on a copy, so FMutex is free during a long transfer. Settings
        // changed meanwhile apply from the next request on.
        context.seams = FSeams;
        const std::string op = JsonStr(&request, "op");
        const std::string path = JsonStr(&request, "path");
        // A drop works once. After DropAfterBytes(1000, "a.txt") a read of "b.txt" leaves it
        // armed, the first read or write of "a.txt" takes the 1000 and sets -1, and the next one
        // runs through. An empty path matches any file.
        if ((op == "read" || op == "write") && FSeams.dropAfter >= 0 &&
            (FSeams.dropPath.empty() || FSeams.dropPath == path)) {
            context.dropAfter = FSeams.dropAfter;
            FSeams.dropAfter = -1;
        }
    }
    return PhoneSim::HandleOp(link, request, context);
}

int TPhoneSim::Port() const {
    std::lock_guard lock(FMutex);
    return FListenPort;
}

// Tells about the last failed Start; a later success does not clear the text.
std::string TPhoneSim::Error() const {
    std::lock_guard lock(FMutex);
    return FErrorText;
}

TBytes TPhoneSim::PublicKey() const {
    std::lock_guard lock(FMutex);
    return FPublic;
}

std::string TPhoneSim::Id() const { return DeviceId(PublicKey()); }

// A key of the wrong length is ignored without notice. Before the first Start there is no public
// key yet and the state folder may not exist, so the entry is kept in memory only.
void TPhoneSim::AddComputer(const TBytes& publicKey, const std::string& name) {
    if (publicKey.size() != KeySize) return;
    std::lock_guard lock(FMutex);
    FKnown[DeviceId(publicKey)] = {publicKey, name};
    if (!FPublic.empty()) SaveComputers();
}

// Affects later handshakes; a session already open goes on. Before the first Start only the memory
// changes, and loading the saved list can bring the computer back.
void TPhoneSim::ForgetComputer(const TBytes& publicKey) {
    std::lock_guard lock(FMutex);
    FKnown.erase(DeviceId(publicKey));
    if (!FPublic.empty()) SaveComputers();
}

std::vector<TBytes> TPhoneSim::Computers() const {
    std::lock_guard lock(FMutex);
    std::vector<TBytes> keys;
    for (const auto& [id, entry] : FKnown) keys.push_back(entry.first);
    return keys;
}

// Parsed into a local first, so an invalid address leaves an earlier scan in place. Readvertise
// then offers the new token, after FMutex is released.
bool TPhoneSim::SetPairingAddress(const std::string& address) {
    TScannedAddress scanned;
    if (!ParsePairingAddress(address, scanned)) return false;
    {
        std::lock_guard lock(FMutex);
        FScanned = std::move(scanned);
    }
    Readvertise();
    return true;
}

// Empty if nothing was scanned or the scanned secret has been used.
std::string TPhoneSim::PairingToken() const {
    std::lock_guard lock(FMutex);
    return FScanned ? Ls::PairingToken(FScanned->secret) : std::string();
}

// Code 0 returns to the normal checks. Sessions already running are not touched.
void TPhoneSim::SetRefusal(int code) {
    std::lock_guard lock(FMutex);
    FRefusal = code;
}

void TPhoneSim::SetRecovery(bool ask, bool folder) {
    {
        std::lock_guard lock(FMutex);
        FRecovery = ask;
        FRecoveryFolder = folder;
    }
    Readvertise();
}

void TPhoneSim::SetRecoverReady(std::int64_t seconds) {
    std::lock_guard lock(FMutex);
    FSeams.recoverReady = seconds;
}

void TPhoneSim::InjectError(const std::string& pathOrOp, const std::string& word) {
    std::lock_guard lock(FMutex);
    FSeams.errors[pathOrOp] = word;
}

void TPhoneSim::ClearErrors() {
    std::lock_guard lock(FMutex);
    FSeams.errors.clear();
}

// A negative count disarms a drop that has not happened yet.
void TPhoneSim::DropAfterBytes(std::int64_t bytes, const std::string& path) {
    std::lock_guard lock(FMutex);
    FSeams.dropAfter = bytes;
    FSeams.dropPath = path;
}

void TPhoneSim::AnnounceSize(std::int64_t bytes) {
    std::lock_guard lock(FMutex);
    FSeams.announcedSize = bytes;
}

void TPhoneSim::SetFreeSpace(std::optional<std::int64_t> bytes) {
    std::lock_guard lock(FMutex);
    FSeams.freeSpace = bytes;
}

void TPhoneSim::SetPartSize(std::size_t bytes) {
    std::lock_guard lock(FMutex);
    // Zero is raised to 1, so that a part always holds at least one byte.
    FSeams.partSize = std::max<std::size_t>(bytes, 1);
}

// Gives a copy, since open sessions may add requests at any time.
std::vector<TJson> TPhoneSim::Received() const {
    std::lock_guard lock(FMutex);
    return FRequests;
}

std::string TPhoneSim::LastRecoveryCode() const {
    std::lock_guard lock(FMutex);
    return FRecoveryCodeText;
}

// Counts handshakes that got as far as a valid hello. Refused ones are left out, while one whose
// welcome could not be sent is included.
int TPhoneSim::Handshakes() const {
    std::lock_guard lock(FMutex);
    return FHandshakeCount;
}

} // namespace Ls
