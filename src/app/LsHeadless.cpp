// The headless run. Signals are blocked in every thread and read from a
// signalfd on the main thread, so nothing runs inside a signal handler.

#include "app/LsHeadless.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "app/LsAddComputer.h"
#include "app/LsAddPhone.h"
#include "app/LsAppConst.h"
#include "app/LsTerminal.h"
#include "core/LsApp.h"
#include "crypto/LsCrypto.h"
#include "server/LsServer.h"
#include "sync/LsSyncThread.h"

namespace Ls {

namespace {

std::string LowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

// "/testpair=<device folder>|<local folder>": a pair for every linked device
// that has none with this local folder yet.
void AddTestPair(TStore& store) {
    const std::string value = SwitchValue("testpair");
    const std::size_t bar = value.find('|');
    const std::vector<TPhone> devices = store.Phones();
    if (bar == std::string::npos || devices.empty()) return;
    const std::string remote = value.substr(0, bar);
    const std::string local = value.substr(bar + 1);
    std::error_code error;
    std::filesystem::create_directories(local, error);
    const std::vector<TPair> pairs = store.Pairs();
    for (const TPhone& device : devices) {
        bool exists = false;
        for (const TPair& pair : pairs)
            exists =
                exists || (pair.phone == device.id && LowerAscii(pair.local) == LowerAscii(local));
        if (exists) continue;
        TPair pair;
        pair.id = NewPairId();
        pair.phone = device.id;
        pair.phonePath = remote;
        pair.local = local;
        (void)store.PutPair(pair);
    }
}

} // namespace

int BlockStopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Blocked before any thread starts, so every thread inherits the mask and
    // the signals wait for the descriptor.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signalfd(-1, &signals, SFD_CLOEXEC);
}

namespace {

// Waits for SIGINT or SIGTERM; between signals runs tick every 100 ms.
void WaitForSignal(int fd, const std::function<void()>& tick) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    const timespec step{0, 100000000};
    for (;;) {
        if (fd < 0) {
            // No descriptor: take the blocked signal synchronously instead.
            if (sigtimedwait(&signals, nullptr, &step) > 0) return;
        } else {
            pollfd p{fd, POLLIN, 0};
            signalfd_siginfo info{};
            if (poll(&p, 1, 100) == 1 && read(fd, &info, sizeof info) == ssize_t(sizeof info))
                return;
        }
        tick();
    }
}

void WireSync(TSyncThread& sync, TTerminal& terminal) {
    sync.OnEvent = [&terminal](const TEvent& event) { terminal.Event(event); };
    sync.OnPhoneState = [&terminal](const std::string& id, const std::string& text) {
        terminal.PhoneState(id, text);
    };
    sync.OnPairState = [&terminal](const std::string& id, const TPairState& state) {
        terminal.PairState(id, state);
    };
    sync.OnRecover = [&terminal](const TPhone& device, const std::string& code, bool folder,
                                 TStopEvent& stop) {
        return terminal.Ask(ResetQuestion(PhoneTitle(device), folder), code, "reset", stop,
                            PromptWaitMs);
    };
}

void WireServer(TSyncServer& server, TStore& store, TSyncThread& sync, TTerminal& terminal) {
    server.OnLinkRequest = [&terminal](const TLinkRequest& request, TStopEvent& cancel) {
        return terminal.Ask(LinkQuestion(request.Name), request.Code, "link", cancel, PromptWaitMs);
    };
    server.OnEvent = [&terminal](const TEvent& event) { terminal.Event(event); };
    server.OnRemoteChanged = [&sync](const std::string& id) { sync.RemoteChanged(id); };
    server.OnStatus = [&store, &terminal](const std::string& id, const std::string& text) {
        // For a device with pairs the sync thread's state stands.
        for (const TPair& pair : store.Pairs())
            if (pair.phone == id) return;
        terminal.PhoneState(id, text);
    };
    server.Connect = [&store](TLink& link, const TX25519& key, const TPhone& device,
                              TPhoneHello& hello, TStopEvent* cancel) {
        return int(ConnectPhone(link, store, key, device, hello, cancel));
    };
}

// /addphone or /addcomputer[=target]: the linking flow of the add-phone or
// add-computer window; once linked, the test pair and a sync follow.
void LinkFlow(TStore& store, TTerminal& terminal, TSyncThread& sync, TStopEvent& cancel) {
    std::string title;
    if (HasFlag("addphone")) {
        const TAddPhoneResult result =
            AddPhone(store, terminal, SwitchValue("testlink"), cancel, AddPhoneLimitMs);
        if (!result.linked) return;
        title = result.title;
    } else {
        const TAddComputerResult result =
            AddComputer(store, terminal, SwitchValue("addcomputer"), cancel, AddPhoneLimitMs);
        if (!result.linked) return;
        title = result.title;
    }
    terminal.Line("Activity: Linked with " + title + ". Now add a folder pair.");
    AddTestPair(store);
    sync.SyncNow();
}

std::string StartLine(TStore& store) {
    const TX25519 key(store.ComputerKey());
    const std::string id = Hex(Sha256(key.Public())).substr(0, 16);
    return "Larkspan " + AppVersion() + ", computer " + store.ComputerName() + ", id " + id +
           ", data folder " + store.DataDir;
}

} // namespace

std::string NewPairId() {
    TBytes b = Random(16);
    b.resize(16);
    b[6] = std::uint8_t((b[6] & 0x0F) | 0x40); // version 4
    b[8] = std::uint8_t((b[8] & 0x3F) | 0x80); // RFC 4122 variant
    std::string hex = Hex(b);
    for (char& c : hex)
        if (c >= 'a' && c <= 'f') c = char(c - 'a' + 'A');
    return "{" + hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
           hex.substr(16, 4) + "-" + hex.substr(20) + "}";
}

int RunHeadless(int signals) {
    // Output may go to a pipe whose reader is gone; that must not end the sync.
    std::signal(SIGPIPE, SIG_IGN);
    TStore store;
    store.Load();
    TTerminal terminal(store);
    terminal.Line(StartLine(store));
    AddTestPair(store);

    TSyncThread sync(store);
    WireSync(sync, terminal);
    sync.Start();
    TSyncServer server(store);
    WireServer(server, store, sync, terminal);
    server.Start();

    if (server.ListenPort() > 0)
        terminal.Line("Peer server on port " + std::to_string(server.ListenPort()));
    else
        terminal.Line("The peer server could not listen on any port of 52611 to 52630.");

    TStopEvent flowCancel;
    std::thread flow;
    if (HasFlag("addphone") || HasFlag("addcomputer") || !SwitchValue("addcomputer").empty())
        flow = std::thread([&] { LinkFlow(store, terminal, sync, flowCancel); });
    WaitForSignal(signals, [] {});
    terminal.Line("Stopping.");
    flowCancel.Set();
    server.Stop();
    sync.Stop();
    const bool ended = sync.WaitFor(ExitSyncWaitMs);
    if (flow.joinable()) flow.join();
    if (!ended) {
        // A sync that does not end in time is left behind with the process.
        std::fflush(stdout);
        std::_Exit(0);
    }
    return 0;
}

} // namespace Ls
