// The handshake readers: the first frame a stranger sends the server, the
// reply frame and the welcome a responder sends back (plain handshake and
// code pairing), and the hello the server reads from an initiator.

#include "LsFuzzLink.h"

#include "crypto/LsCodec.h"
#include "crypto/LsJson.h"
#include "link/LsResponder.h"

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

} // namespace Ls::Test
