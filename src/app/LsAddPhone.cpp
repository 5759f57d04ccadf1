#include "app/LsAddPhone.h"

#include <chrono>
#include <optional>
#include <stdexcept>

#include "app/LsAppConst.h"
#include "core/LsQr.h"
#include "crypto/LsCrypto.h"
#include "discovery/LsDiscoveryConst.h"
#include "files/LsPaths.h"
#include "link/LsLink.h"

namespace Ls {

namespace {

std::int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One phone that advertises our token: connect, QR handshake, store it.
// 0 on success with the result filled; otherwise the handshake's status, or
// LinkNotFound when it could not be reached.
int TryPhone(TStore& store, const TX25519& key, const std::string& name, const TBytes& secret,
             const TService& service, TAddPhoneResult& result) {
    const std::string host = service.address.empty() ? service.host : service.address;
    TLink link;
    if (!link.Connect(host, service.port, AddPhoneConnectMs)) return LinkNotFound;
    TPhoneHello hello;
    const int status = link.Handshake(key, name, TLinkMode::QrLink, secret, {}, hello);
    if (status != LinkOk) return status;
    link.Bye();
    TPhone phone;
    phone.id = Hex(Sha256(hello.key));
    phone.name = hello.name;
    phone.model = hello.model;
    phone.key = hello.key;
    phone.host = host;
    phone.port = service.port;
    (void)store.PutPhone(phone);
    TPhone stored;
    result.linked = true;
    result.id = phone.id;
    result.title = PhoneTitle(store.FindPhone(phone.id, stored) ? stored : phone);
    return LinkOk;
}

} // namespace

std::string QrBlocks(const std::string& text, int quietModules) {
    const TQrModules qr = QrModules(text);
    if (qr.count == 0) return {};
    // The modules already carry a light border of one; widen it to quietModules.
    const int lo = 1 - quietModules;
    const int hi = qr.count - 1 + quietModules;
    auto light = [&](int x, int y) { return !qr.Dark(x, y); };
    std::string out;
    for (int y = lo; y < hi; y += 2) {
        for (int x = lo; x < hi; ++x) {
            const bool top = light(x, y);
            const bool bottom = y + 1 < hi && light(x, y + 1);
            out += top && bottom ? "\u2588" : top ? "\u2580" : bottom ? "\u2584" : " ";
        }
        out += '\n';
    }
    return out;
}

TAddPhoneResult AddPhone(TStore& store, TTerminal& terminal, const std::string& testLinkFile,
                         TStopEvent& cancel, std::int64_t limitMs) {
    const TX25519 key(store.ComputerKey());
    const std::string name = store.ComputerName();
    const TPairingAddress pairing = MakePairingAddress(key.Public(), name);
    TAddPhoneResult result;
    if (pairing.address.empty()) {
        terminal.Line("The pairing code could not be made.");
        return result;
    }
    terminal.Line("Link your iPhone");
    terminal.Line("1. Open Larkspan on the iPhone.");
    terminal.Line("2. Go to Settings \u203A Computers \u203A Add Computer.");
    terminal.Line("3. Point the iPhone at this code. The Camera app works too.");
    std::string blocks = QrBlocks(pairing.address);
    if (blocks.empty()) {
        terminal.Line(
            "The pairing address is too long for a QR code; shorten the computer's name.");
    } else {
        blocks.pop_back();
        terminal.Line(blocks);
    }
    terminal.Line(pairing.address);
    if (!testLinkFile.empty()) {
        // The address holds the pairing secret: readable by this user only,
        // and never seen half-written by the reader that waits for it.
        std::string error;
        if (!AtomicWrite(testLinkFile, pairing.address, 0600, error))
            terminal.Line("The pairing address could not be written to " + testLinkFile + ": " +
                          error);
    }
    terminal.Line("Waiting for the iPhone. The code works for 10 minutes.");
    const std::int64_t deadline = SteadyMs() + limitMs;
    while (!cancel.IsSet() && SteadyMs() < deadline) {
        for (const TService& service :
             Browse(DiscoveryConst::ServiceType, AddPhoneBrowseMs, &cancel)) {
            if (cancel.IsSet()) break;
            const auto token = service.txt.find(DiscoveryConst::TxtPairingToken);
            if (token == service.txt.end() || token->second != pairing.token) continue;
            const int status = TryPhone(store, key, name, pairing.secret, service, result);
            if (status == LinkOk) return result;
            if (status != LinkNotFound) terminal.Line(PhoneStateText(status));
        }
        // Without discovery a browse returns at once; do not spin.
        cancel.Wait(100);
    }
    if (!cancel.IsSet())
        terminal.Line("The iPhone did not connect. Close this window and try again.");
    return result;
}

} // namespace Ls
