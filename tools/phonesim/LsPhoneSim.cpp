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

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteWhole(const std::string& path, const void* data, std::size_t count, mode_t mode) {
    const std::string temporary = path + ".tmp";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return false;
    const bool ok = write(fd, data, count) == ssize_t(count);
    close(fd);
    return ok && rename(temporary.c_str(), path.c_str()) == 0;
}

} // namespace

TPhoneSim::TPhoneSim(TPhoneSimOptions options) : Options(std::move(options)) {
    while (Options.Root.size() > 1 && Options.Root.back() == '/') Options.Root.pop_back();
}

TPhoneSim::~TPhoneSim() { Stop(); }

bool TPhoneSim::LoadKey() {
    // The phone's long-term key: 32 raw bytes, readable by its user only.
    const std::string path = Options.StateDir + "/phone.key";
    const std::string text = ReadWhole(path);
    TBytes bytes(text.begin(), text.end());
    if (bytes.size() == KeySize) Key = std::make_unique<TX25519>(bytes);
    if (!Key || !Key->HasKey()) {
        Key = std::make_unique<TX25519>();
        bytes = Key->Private();
        if (bytes.size() != KeySize || !WriteWhole(path, bytes.data(), bytes.size(), 0600))
            return false;
    }
    Wipe(bytes);
    std::lock_guard lock(Mutex);
    Public = Key->Public();
    return Public.size() == KeySize;
}

void TPhoneSim::LoadComputers() {
    const std::optional<TJson> parsed = JsonParse(ReadWhole(Options.StateDir + "/computers.json"));
    if (!parsed || !parsed->is_object() || !parsed->contains("computers") ||
        !(*parsed)["computers"].is_array())
        return;
    std::lock_guard lock(Mutex);
    for (const TJson& entry : (*parsed)["computers"]) {
        const TBytes key = Unbase64(JsonStr(&entry, "key"));
        if (key.size() == KeySize) Known[DeviceId(key)] = {key, JsonStr(&entry, "name")};
    }
}

void TPhoneSim::SaveComputers() const {
    TJson list = TJson::array();
    for (const auto& [id, entry] : Known) {
        TJson item = TJson::object();
        item["key"] = Base64(entry.first, false);
        item["name"] = entry.second;
        list.push_back(std::move(item));
    }
    TJson root = TJson::object();
    root["computers"] = std::move(list);
    const std::string text = JsonText(root);
    (void)WriteWhole(Options.StateDir + "/computers.json", text.data(), text.size(), 0600);
}

bool TPhoneSim::Start() {
    Stop();
    const auto fail = [this](const char* word) {
        std::lock_guard lock(Mutex);
        ErrorText = word;
        return false;
    };
    struct stat info {};
    if (stat(Options.Root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return fail("no root folder");
    if (Options.StateDir.empty() || !PhoneSim::MakeFolders(Options.StateDir) ||
        !PhoneSim::MakeFolders(Options.StateDir + "/partial"))
        return fail("no state folder");
    chmod(Options.StateDir.c_str(), 0700);
    if (!LoadKey()) return fail("cannot keep the phone key");
    LoadComputers();
    {
        std::lock_guard lock(Mutex);
        if (!Listen()) return false;
    }
    Readvertise();
    return true;
}

void TPhoneSim::Readvertise() {
    std::map<std::string, std::string> txt;
    int port = 0;
    {
        std::lock_guard lock(Mutex);
        if (Running && Options.Advertise) {
            port = ListenPort;
            txt["id"] = DeviceId(Public).substr(0, 16);
            if (Scanned) txt["p"] = Ls::PairingToken(Scanned->secret);
            if (Recovery) txt["r"] = "1";
        }
    }
    std::lock_guard lock(AdvertiseMutex);
    if (txt == AdvertisedTxt && (Advertisement || txt.empty())) return;
    StopAdvertise(std::move(Advertisement));
    AdvertisedTxt = txt;
    if (!txt.empty())
        Advertisement = Advertise("Larkspan-Phone-" + txt["id"].substr(0, 8) + "." +
                                      std::string(DiscoveryConst::ServiceType),
                                  port, txt);
}

bool TPhoneSim::Listen() {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(Options.Port));
    const int on = 1;
    socklen_t length = sizeof address;
    if (s < 0 || inet_pton(AF_INET, Options.Listen.c_str(), &address.sin_addr) != 1 ||
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(s, 8) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (s >= 0) close(s);
        ErrorText = "cannot listen";
        return false;
    }
    ListenSocket = s;
    ListenPort = ntohs(address.sin_port);
    Running = true;
    AcceptThread = std::thread(&TPhoneSim::AcceptLoop, this);
    return true;
}

void TPhoneSim::Stop() {
    {
        std::lock_guard lock(AdvertiseMutex);
        StopAdvertise(std::move(Advertisement));
        AdvertisedTxt.clear();
    }
    std::thread acceptThread;
    {
        std::lock_guard lock(Mutex);
        if (!Running) return;
        Running = false;
        acceptThread = std::move(AcceptThread);
    }
    acceptThread.join();
    std::unique_lock lock(Mutex);
    close(ListenSocket);
    ListenSocket = -1;
    ListenPort = 0;
    // Served links are aborted until every connection thread has ended.
    while (Serving > 0) {
        for (TLink* link : Links) link->Abort();
        Idle.wait_for(lock, std::chrono::milliseconds(50));
    }
}

void TPhoneSim::AcceptLoop() {
    for (;;) {
        int listenSocket = -1;
        {
            std::lock_guard lock(Mutex);
            if (!Running) return;
            listenSocket = ListenSocket;
        }
        pollfd p{listenSocket, POLLIN, 0};
        if (poll(&p, 1, 100) != 1) continue;
        const int client = accept4(listenSocket, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        std::lock_guard lock(Mutex);
        ++Serving;
        std::thread(&TPhoneSim::Serve, this, client).detach();
    }
}

void TPhoneSim::Serve(TSocket socket) {
    TLink link(Options.LinkTiming);
    link.Attach(socket);
    bool running = false;
    {
        std::lock_guard lock(Mutex);
        running = Running;
        if (running) Links.push_back(&link);
    }
    if (running) ServeLink(link);
    std::lock_guard lock(Mutex);
    Links.erase(std::remove(Links.begin(), Links.end(), &link), Links.end());
    link.Close();
    --Serving;
    Idle.notify_all();
}

// Whom to accept and with which second secret; 0 to accept, else the refusal code.
int TPhoneSim::Admit(const TFirstFrame& first, TBytes& second, TBytes& knownKey, bool& viaQr) {
    std::lock_guard lock(Mutex);
    if (Refusal != 0) return Refusal;
    if (first.version != ProtocolVersion) return LinkOutdated;
    if (first.mode == std::uint8_t(TLinkMode::Known)) {
        const auto found = Known.find(Hex(first.initiatorHash));
        if (found == Known.end()) return LinkForgotten;
        knownKey = found->second.first;
        second = Key->Agree(knownKey);
        return 0;
    }
    // Mode 1: only the computer whose key the scanned address carries.
    if (first.mode == std::uint8_t(TLinkMode::QrLink) && Scanned &&
        Sha256(Scanned->key) == first.initiatorHash) {
        knownKey = Scanned->key;
        second = Scanned->secret;
        viaQr = true;
        return 0;
    }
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
    const bool keyed = Accept(link, first, *Key, second, accepted);
    Wipe(second);
    TPeerHello hello;
    if (!keyed || !ReceiveHello(link, first, knownKey, hello)) return;
    TJson welcome = TJson::object();
    {
        std::lock_guard lock(Mutex);
        if (viaQr) {
            Known[DeviceId(hello.key)] = {hello.key, hello.name};
            Scanned.reset();
            SaveComputers();
        }
        welcome["name"] = Options.Name;
        welcome["key"] = Base64(Public, false);
        welcome["model"] = Options.Model;
        welcome["app"] = Options.App;
        welcome["port"] = ListenPort;
        if (Recovery) {
            welcome["recovery"] = true;
            welcome["recoveryTarget"] = RecoveryFolder ? "folder" : "app";
        }
    }
    {
        // Recorded before the welcome leaves, so that the peer sees it once keyed.
        std::lock_guard lock(Mutex);
        RecoveryCodeText = accepted.recoveryCode;
        ++HandshakeCount;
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
            std::lock_guard lock(Mutex);
            Requests.push_back(*request);
        }
        if (JsonStr(request.get(), "op") == "bye" || !Handle(link, *request)) return;
    }
}

bool TPhoneSim::Handle(TLink& link, const TJson& request) {
    PhoneSim::TContext context;
    context.root = Options.Root;
    context.trash = Options.StateDir + "/Recently Deleted";
    context.partial = Options.StateDir + "/partial";
    context.onTransfer = OnTransfer;
    context.onTree = OnTree;
    {
        std::lock_guard lock(Mutex);
        context.seams = Seams;
        const std::string op = JsonStr(&request, "op");
        const std::string path = JsonStr(&request, "path");
        if ((op == "read" || op == "write") && Seams.dropAfter >= 0 &&
            (Seams.dropPath.empty() || Seams.dropPath == path)) {
            context.dropAfter = Seams.dropAfter;
            Seams.dropAfter = -1;
        }
    }
    return PhoneSim::HandleOp(link, request, context);
}

int TPhoneSim::Port() const {
    std::lock_guard lock(Mutex);
    return ListenPort;
}

std::string TPhoneSim::Error() const {
    std::lock_guard lock(Mutex);
    return ErrorText;
}

TBytes TPhoneSim::PublicKey() const {
    std::lock_guard lock(Mutex);
    return Public;
}

std::string TPhoneSim::Id() const { return DeviceId(PublicKey()); }

void TPhoneSim::AddComputer(const TBytes& publicKey, const std::string& name) {
    if (publicKey.size() != KeySize) return;
    std::lock_guard lock(Mutex);
    Known[DeviceId(publicKey)] = {publicKey, name};
    if (!Public.empty()) SaveComputers();
}

void TPhoneSim::ForgetComputer(const TBytes& publicKey) {
    std::lock_guard lock(Mutex);
    Known.erase(DeviceId(publicKey));
    if (!Public.empty()) SaveComputers();
}

std::vector<TBytes> TPhoneSim::Computers() const {
    std::lock_guard lock(Mutex);
    std::vector<TBytes> keys;
    for (const auto& [id, entry] : Known) keys.push_back(entry.first);
    return keys;
}

bool TPhoneSim::SetPairingAddress(const std::string& address) {
    TScannedAddress scanned;
    if (!ParsePairingAddress(address, scanned)) return false;
    {
        std::lock_guard lock(Mutex);
        Scanned = std::move(scanned);
    }
    Readvertise();
    return true;
}

std::string TPhoneSim::PairingToken() const {
    std::lock_guard lock(Mutex);
    return Scanned ? Ls::PairingToken(Scanned->secret) : std::string();
}

void TPhoneSim::SetRefusal(int code) {
    std::lock_guard lock(Mutex);
    Refusal = code;
}

void TPhoneSim::SetRecovery(bool ask, bool folder) {
    {
        std::lock_guard lock(Mutex);
        Recovery = ask;
        RecoveryFolder = folder;
    }
    Readvertise();
}

void TPhoneSim::SetRecoverReady(std::int64_t seconds) {
    std::lock_guard lock(Mutex);
    Seams.recoverReady = seconds;
}

void TPhoneSim::InjectError(const std::string& pathOrOp, const std::string& word) {
    std::lock_guard lock(Mutex);
    Seams.errors[pathOrOp] = word;
}

void TPhoneSim::ClearErrors() {
    std::lock_guard lock(Mutex);
    Seams.errors.clear();
}

void TPhoneSim::DropAfterBytes(std::int64_t bytes, const std::string& path) {
    std::lock_guard lock(Mutex);
    Seams.dropAfter = bytes;
    Seams.dropPath = path;
}

void TPhoneSim::AnnounceSize(std::int64_t bytes) {
    std::lock_guard lock(Mutex);
    Seams.announcedSize = bytes;
}

void TPhoneSim::SetFreeSpace(std::optional<std::int64_t> bytes) {
    std::lock_guard lock(Mutex);
    Seams.freeSpace = bytes;
}

void TPhoneSim::SetPartSize(std::size_t bytes) {
    std::lock_guard lock(Mutex);
    Seams.partSize = std::max<std::size_t>(bytes, 1);
}

std::vector<TJson> TPhoneSim::Received() const {
    std::lock_guard lock(Mutex);
    return Requests;
}

std::string TPhoneSim::LastRecoveryCode() const {
    std::lock_guard lock(Mutex);
    return RecoveryCodeText;
}

int TPhoneSim::Handshakes() const {
    std::lock_guard lock(Mutex);
    return HandshakeCount;
}

} // namespace Ls
