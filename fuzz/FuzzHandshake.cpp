// The handshake readers: the first frame a stranger sends the server, the
// reply frame and the welcome a responder sends back (plain handshake and
// code pairing), and the hello the server reads from an initiator; and the
// server's admission of callers before the handshake, in any order of events.

#include <deque>

#include "LsFuzzLink.h"

#include "crypto/LsCodec.h"
#include "crypto/LsJson.h"
#include "link/LsResponder.h"
#include "server/LsServerAdmit.h"
#include "server/LsServerConst.h"

namespace Ls::Test {

namespace {

// Fixed long-term keys, so that seeds can carry a hello or welcome that passes
// the key checks and the fuzzer explores past them.
const TX25519& InitiatorKey() {
    static const TX25519 key(TBytes(32, 0x11));
    return key;
}
const TX25519& ResponderKey() {
    static const TX25519 key(TBytes(32, 0x22));
    return key;
}
TBytes QrSecret() { return TBytes(32, 0x33); }

// The responder's side, honest up to the welcome, which the input writes.
void Respond(TLink& link, TInput& in) {
    TFirstFrame first;
    if (!ReceiveFirst(link, first)) return;
    TBytes second;
    if (first.mode == std::uint8_t(TLinkMode::QrLink)) {
        second = QrSecret();
    } else if (first.mode == std::uint8_t(TLinkMode::CodeLink)) {
        second = PairSalt();
    } else {
        second = ResponderKey().Agree(InitiatorKey().Public());
    }
    TAccepted accepted;
    if (!Accept(link, first, ResponderKey(), second, accepted)) return;
    TPeerHello hello;
    if (!ReceiveHello(link, first, {}, hello)) return;
    while (in.Left() > 0) {
        const std::uint8_t type = in.Byte() % 8;
        const std::string payload = in.Take(in.U16() % 2048);
        if (!link.SendMessage(type, payload.data(), payload.size())) break;
    }
    link.Close();
}

} // namespace

LS_FUZZ_TARGET(handshake) {
    TInput in(data, size);
    const std::uint8_t use = in.Byte() % 5;
    const auto mode = TLinkMode(1 + in.Byte() % 3);
    TLink link;
    switch (use) {
    case 0: { // the first frame, as the server reads it from anyone
        TFeed feed(link, in.Rest());
        TFirstFrame first;
        if (ReceiveFirst(link, first)) {
            LS_FUZZ_CHECK(first.initiatorHash.size() == 32 &&
                          first.initiatorEphemeral.size() == 32);
        }
        break;
    }
    case 1: { // the hello, sealed as an initiator with the session keys sends it
        TSealer sealer(KeyB());
        std::string stream;
        while (in.Left() > 0) {
            const std::uint8_t type = in.Byte() % 8;
            sealer.Add(stream, type, in.Take(in.U16() % 2048));
        }
        TFeed feed(link, stream);
        link.SetKeys(KeyA(), KeyB());
        TFirstFrame first;
        first.mode = std::uint8_t(mode);
        first.initiatorHash = Sha256(InitiatorKey().Public());
        first.initiatorEphemeral = TBytes(32, 0x44);
        const TBytes known = size % 2 ? InitiatorKey().Public() : TBytes{};
        TPeerHello hello;
        if (ReceiveHello(link, first, known, hello)) {
            LS_FUZZ_CHECK(hello.key == InitiatorKey().Public());
        }
        break;
    }
    case 2: { // any reply frame, then whatever follows it
        TFeed feed(link, in.Rest());
        TPhoneHello hello;
        const int status = link.Handshake(InitiatorKey(), "Fuzz", mode, QrSecret(),
                                          ResponderKey().Public(), hello);
        LS_FUZZ_CHECK(status >= -2 && status <= 4);
        LS_FUZZ_CHECK(status != 0); // nobody on the other end holds a key
        break;
    }
    default: { // an honest responder up to the welcome
        int fds[2];
        LS_FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
        link.Attach(fds[0]);
        std::thread peer([&in, fd = fds[1]] {
            TLink responder;
            responder.Attach(fd);
            Respond(responder, in);
        });
        TPhoneHello hello;
        int status = 0;
        if (use == 3 || mode != TLinkMode::CodeLink) {
            status = link.Handshake(InitiatorKey(), "Fuzz", mode, QrSecret(),
                                    ResponderKey().Public(), hello);
        } else {
            std::string code;
            status = link.PairStart(InitiatorKey(), code);
            if (status == 0) {
                LS_FUZZ_CHECK(code.size() == 7);
                status = link.PairFinish(InitiatorKey(), "Fuzz", hello);
            }
        }
        if (status == 0) LS_FUZZ_CHECK(hello.key == ResponderKey().Public());
        link.Close();
        peer.join();
        break;
    }
    }
    return 0;
}

namespace {

// Every caller that came leaves in the end; then nothing may be left counted.
void CheckAllGone(TAdmission& admission, std::deque<TConnection>& callers) {
    for (TConnection& c : callers) admission.Leave(c, TStage::Gone);
    LS_FUZZ_CHECK(admission.Waiting() == 0 && admission.Served() == 0);
    // Every address has its whole share again.
    for (int address = 0; address < 8; ++address) {
        for (int i = 0; i < ServerUnprovenPerAddress; ++i) {
            callers.push_back(TConnection{nullptr, std::to_string(address), TStage::Gone});
            TConnection* dropped = nullptr;
            LS_FUZZ_CHECK(admission.Arrive(callers.back(), dropped) && dropped == nullptr);
        }
        for (int i = 0; i < ServerUnprovenPerAddress; ++i) {
            admission.Leave(callers[callers.size() - 1 - i], TStage::Gone);
        }
    }
    LS_FUZZ_CHECK(admission.Waiting() == 0);
}

} // namespace

// Input: events, two bytes each: what happens and to which caller (arrive
// from one of eight addresses, take a slot as a stranger or known, prove,
// leave), and code attempts begun and ended at growing times.
LS_FUZZ_TARGET(admission) {
    TInput in(data, size);
    TAdmission admission;
    std::deque<TConnection> callers;
    TCodeGate gate;
    std::int64_t now = 0;
    while (in.Left() > 0) {
        const std::uint8_t what = in.Byte(), which = in.Byte();
        TConnection* c = callers.empty() ? nullptr : &callers[which % callers.size()];
        TConnection* dropped = nullptr;
        switch (what % 8) {
        case 0:
        case 1:
            callers.push_back(TConnection{nullptr, std::to_string(which % 8), TStage::Gone});
            if (admission.Arrive(callers.back(), dropped)) {
                LS_FUZZ_CHECK(callers.back().stage == TStage::Pending);
                if (dropped) {
                    LS_FUZZ_CHECK(dropped->stage == TStage::Gone && dropped != &callers.back());
                }
            }
            break;
        case 2:
            if (c) (void)admission.Promote(*c, TStage::Stranger);
            break;
        case 3:
            if (c) (void)admission.Promote(*c, TStage::Known);
            break;
        case 4:
            if (c && c->stage != TStage::Pending) admission.Leave(*c, TStage::Proven);
            break;
        case 5:
            if (c) admission.Leave(*c, TStage::Gone);
            break;
        case 6:
            (void)BeginCode(gate, now += which * 500, ServerCodeWindowMs, ServerCodeAttempts);
            break;
        default:
            EndCode(gate, TCodeEnd(which % 3), "10.0.0.1");
            (void)CodeNotice(gate, now, ServerCodeNoticeMs, which & 4);
            break;
        }
        LS_FUZZ_CHECK(admission.Waiting() >= 0 && admission.Waiting() <= ServerMaxPending);
        LS_FUZZ_CHECK(admission.Served() >= 0 && admission.Served() <= ServerMaxServing);
        LS_FUZZ_CHECK(int(gate.begun.size()) <= ServerCodeAttempts);
    }
    CheckAllGone(admission, callers);
    return 0;
}

} // namespace Ls::Test
