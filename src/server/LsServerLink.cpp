// The accept loop and the per-connection work up to the session: admission
// before anyone has proven who they are, the responder side of the computer
// handshake, and linking a new computer by code with the user's consent.

#include <algorithm>

#include "crypto/LsScopeExit.h"
#include "crypto/LsJson.h"
#include "link/LsListen.h"
#include "link/LsResponder.h"
#include "server/LsServer.h"

namespace Ls {

// What the first frame and the store say of a caller, before its hello.
struct TSyncServer::TCaller {
    std::string id;      // lower-case hex of the key hash in the first frame
    bool byCode = false; // mode 3; otherwise a linked computer in mode 2
    TPhone known;        // mode 2: its stored record
    TBytes second;       // the mode's second secret
    TCaller() = default;
    TCaller(const TCaller&) = delete;
    TCaller& operator=(const TCaller&) = delete;
    ~TCaller() { Wipe(second); }
};

namespace {

// The record of a computer just linked by code.
TPhone NewComputer(const std::string& id, const TPeerHello& hello, const std::string& address) {
    TPhone record;
    record.id = id;
    record.name = hello.name;
    record.model = hello.model.empty() ? "Windows" : hello.model;
    record.key = hello.key;
    record.host = address;
    record.port = hello.port;
    record.isComputer = true;
    return record;
}

} // namespace

void TSyncServer::AcceptLoop() {
    while (!FStopped.load()) {
        const int ready = WaitForCaller(FListenSocket, Timing.acceptWaitMs);
        if (FStopped.load()) break;
        if (ready <= 0) continue;
        std::string address;
        const TSocket socket = AcceptCaller(FListenSocket, address);
        if (socket == InvalidSocket) continue;
        auto link = std::make_unique<TLink>(Timing.link);
        link->Attach(socket);
        auto connection = std::make_unique<TConnection>();
        connection->link = link.get();
        connection->address = std::move(address);
        if (!Arrive(*connection)) continue; // the link closes the socket as it goes
        ++FServing;
        std::thread([this, link = std::move(link), connection = std::move(connection)]() mutable {
            Serve(*connection);
            connection.reset();
            link.reset();
            std::lock_guard lock(FMutex);
            --FServing;
            FServingEnded.notify_all();
        }).detach();
    }
}

// A connection first waits for its first frame without a serving slot
// (bounded in all and per address; when the waiting places are full the
// oldest waiting one goes), then takes one: strangers only while room is
// left for linked computers. A connection that proved who it is no longer
// counts against its address.
bool TSyncServer::Arrive(TConnection& connection) {
    std::lock_guard lock(FMutex);
    TConnection* dropped = nullptr;
    if (!FAdmission.Arrive(connection, dropped)) return false;
    if (dropped != nullptr) dropped->link->Abort();
    FLinks.insert(connection.link);
    return true;
}

void TSyncServer::Leave(TConnection& connection, TStage to) {
    std::lock_guard lock(FMutex);
    FAdmission.Leave(connection, to);
}

void TSyncServer::Serve(TConnection& connection) {
    TPhone caller;
    if (!FStopped.load() && Link(connection, caller)) Session(*connection.link, caller);
    Leave(connection, TStage::Gone);
    RemoveLink(connection.link);
}

// The responder's transcript, one step per line:
//   <- first frame        within the first-frame wait; the handshake's bound begins
//   -> refusal 2, 3, 1    the form's version, the mode and caller, a slot, the code gate
//   -> reply, <- reveal   Accept: keys installed in responder roles
//   <- hello              mode 3: within the pairing wait
//      mode 3: the user's consent and the new record; mode 2: its address
//   -> welcome
bool TSyncServer::Link(TConnection& connection, TPhone& caller) {
    TLink& link = *connection.link;
    const TX25519 own(Store.ComputerKey());
    TFirstFrame first;
    TCaller who;
    if (!ReadFirstFrame(link, first) || !Judge(link, first, own, who) ||
        !TakeSlot(connection, who)) {
        return false;
    }
    // From the reply on, a code attempt has its keys: however it ends, the
    // gate hears how (one that goes before its hello counts as a failure).
    TCodeEnd end = TCodeEnd::Abandoned;
    const auto ending = ScopeExit([&] {
        if (who.byCode) EndCodeAttempt(connection.address, end);
    });
    TAccepted accepted;
    if (!Accept(link, first, own, who.second, accepted)) return false;
    Wipe(who.second); // now, not when the user has answered
    TPeerHello hello;
    if (!ReceiveCallerHello(link, first, who, hello)) return false;
    if (who.byCode) {
        end = TCodeEnd::Declined;
        if (!LinkByCode(connection, who, hello, accepted.pairCode, caller)) return false;
        end = TCodeEnd::Linked;
    } else {
        Recognise(connection, who, hello, caller);
    }
    return SendWelcome(link, own);
}

// Nothing of a stranger's is waited for without end: a few seconds for the
// first frame, and one deadline for the handshake in all from the moment it
// began, however slowly the bytes come.
bool TSyncServer::ReadFirstFrame(TLink& link, TFirstFrame& first) {
    const std::int64_t begun = ServerTick();
    link.SetDeadline(std::min(Timing.firstFrameMs, Timing.handshakeMs));
    if (!ReceiveFirst(link, first)) return false;
    const std::int64_t left = Timing.handshakeMs - (ServerTick() - begun);
    link.SetDeadline(int(std::max<std::int64_t>(left, 1)));
    return true;
}

// The form's version, then mode and caller: the refusals "protocol version"
// (an earlier form of mode 3 included) and "does not know you".
bool TSyncServer::Judge(TLink& link, const TFirstFrame& first, const TX25519& own, TCaller& who) {
    if (!SpeaksForm(first)) {
        Refuse(link, LinkOutdated);
        return false;
    }
    who.id = Hex(first.initiatorHash);
    if (first.mode == std::uint8_t(TLinkMode::Known)) {
        if (Store.FindPhone(who.id, who.known) && who.known.isComputer) {
            who.second = own.Agree(who.known.key);
            return true;
        }
    } else if (first.mode == std::uint8_t(TLinkMode::CodeLink)) {
        who.byCode = true;
        who.second = PairSalt();
        return true;
    }
    Refuse(link, LinkForgotten);
    return false;
}

// A serving slot, closed without a word when none is left (as when all were
// taken at accept); for a code link also the gate, whose refusal is "busy".
bool TSyncServer::TakeSlot(TConnection& connection, const TCaller& who) {
    bool slot = false;
    bool admitted = true;
    {
        std::lock_guard lock(FMutex);
        slot = FAdmission.Promote(connection, who.byCode ? TStage::Stranger : TStage::Known);
        if (slot && who.byCode) {
            admitted = BeginCode(FCodeGate, ServerTick(), Timing.codeWindowMs, ServerCodeAttempts);
        }
    }
    if (!slot) {
        connection.link->Close();
        return false;
    }
    if (!admitted) {
        Refuse(*connection.link, LinkBusy);
        return false;
    }
    return true;
}

bool TSyncServer::ReceiveCallerHello(TLink& link, const TFirstFrame& first, const TCaller& who,
                                     TPeerHello& hello) {
    if (who.byCode) {
        // The caller's user may take time before its hello is sent; but the
        // wait is one bound in all, or a trickle of bytes would hold the one
        // code attempt there may be at a time without end.
        link.SetDeadline(Timing.linkPromptMs);
        link.SetTimeout(Timing.linkPromptMs);
    }
    if (!ReceiveHello(link, first, who.byCode ? TBytes{} : who.known.key, hello)) return false;
    link.SetDeadline(0);
    return true;
}

// Mode 3 after a valid hello: the user's consent, then the new record. False
// ends without a welcome: the caller's side sees the connection close.
bool TSyncServer::LinkByCode(TConnection& connection, const TCaller& who, const TPeerHello& hello,
                             const std::string& code, TPhone& caller) {
    if (!OnLinkRequest) return false;
    // Attempts that went before asking are told before this question, which
    // may be the one a middleman's retries were for.
    TellAbandoned(true);
    const bool agreed = OnLinkRequest(TLinkRequest{hello.name, code}, FStopEvent);
    if (!agreed || FStopped.load()) return false;
    const TPhone record = NewComputer(who.id, hello, connection.address);
    if (!Store.PutLinkedPhone(record)) {
        // Not saved is not linked: the caller gets no welcome, and the user
        // learns why the link did not hold.
        Event(record,
              "Could not link with " + hello.name + ": the settings could not be saved (" +
                  Store.LastError() + ").",
              IconWarning, "");
        return false;
    }
    if (!Store.FindPhone(who.id, caller)) caller = record;
    Leave(connection, TStage::Proven);
    if (OnChanged) OnChanged();
    Event(caller, "Linked with " + hello.name + ". Folder pairs can be added on either computer.",
          IconInfo, "");
    return true;
}

// Mode 2 after its hello: a linked computer that now speaks from another
// address or port is stored there.
void TSyncServer::Recognise(TConnection& connection, const TCaller& who, const TPeerHello& hello,
                            TPhone& caller) {
    caller = who.known;
    Leave(connection, TStage::Proven);
    // A computer that was renamed is shown by its new name from now on.
    (void)Store.SetPhoneName(who.id, hello.name);
    if (hello.port > 0 && (connection.address != caller.host || hello.port != caller.port)) {
        (void)Store.SetPhoneAddress(who.id, connection.address, hello.port);
        caller.host = connection.address;
        caller.port = hello.port;
    }
}

bool TSyncServer::SendWelcome(TLink& link, const TX25519& own) {
    link.SetTimeout(Timing.sessionTimeoutMs);
    TJson welcome = TJson::object();
    welcome["name"] = Store.ComputerName();
    welcome["model"] = ServerModel;
    welcome["app"] = ServerAppVersion;
    welcome["key"] = Base64(own.Public(), false);
    welcome["port"] = FListenPort.load();
    return link.SendJson(MessageWelcome, std::move(welcome));
}

void TSyncServer::EndCodeAttempt(const std::string& address, TCodeEnd end) {
    {
        std::lock_guard lock(FMutex);
        EndCode(FCodeGate, end, address);
    }
    TellAbandoned(false);
}

void TSyncServer::TellAbandoned(bool asking) {
    std::string text;
    {
        std::lock_guard lock(FMutex);
        text = CodeNotice(FCodeGate, ServerTick(), Timing.codeNoticeMs, asking);
    }
    if (!text.empty()) Event(TPhone{}, text, IconWarning, ServerCodeNoticeTitle);
}

} // namespace Ls
