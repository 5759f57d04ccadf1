#include "app/LsAddComputer.h"

#include <chrono>
#include <cstdlib>

#include "app/LsAppConst.h"
#include "crypto/LsCrypto.h"
#include "discovery/LsDiscoveryConst.h"
#include "files/LsPaths.h"
#include "link/LsLink.h"

namespace Ls {

namespace {

struct TFound {
    std::string id;
    std::string name;
    std::string host;
    int port = 0;
};

std::int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool ParseHostPort(const std::string& target, TFound& found) {
    const std::size_t colon = target.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    const int port = std::atoi(target.c_str() + colon + 1);
    if (port < 1 || port > 65535) return false;
    found.host = target.substr(0, colon);
    found.name = target;
    found.port = port;
    return true;
}

// The computers advertised on the network, this one left out.
std::vector<TFound> Computers(const std::string& ownId, TStopEvent& cancel) {
    std::vector<TFound> list;
    for (const TService& service :
         Browse(DiscoveryConst::ServiceType, AddComputerBrowseMs, &cancel)) {
        const auto kind = service.txt.find(DiscoveryConst::TxtKind);
        const auto id = service.txt.find(DiscoveryConst::TxtId);
        if (kind == service.txt.end() || kind->second != "pc" || id == service.txt.end() ||
            id->second == ownId)
            continue;
        const auto name = service.txt.find(DiscoveryConst::TxtName);
        TFound found;
        found.id = id->second;
        found.name =
            name != service.txt.end() && !name->second.empty() ? name->second : service.host;
        found.host = service.address.empty() ? service.host : service.address;
        found.port = service.port;
        list.push_back(found);
    }
    return list;
}

bool Choose(const std::vector<TFound>& list, const std::string& target, TFound& chosen) {
    if (target.empty()) {
        if (list.size() != 1) return false;
        chosen = list.front();
        return true;
    }
    for (const TFound& found : list)
        if (found.id.rfind(target, 0) == 0 || found.name == target) {
            chosen = found;
            return true;
        }
    return false;
}

bool FindTarget(const std::string& ownId, const std::string& target, TTerminal& terminal,
                TStopEvent& cancel, std::int64_t limitMs, TFound& chosen) {
    if (ParseHostPort(target, chosen)) return true;
    terminal.Line("Looking for computers with Larkspan...");
    const std::int64_t deadline = SteadyMs() + limitMs;
    std::size_t shown = 0;
    while (!cancel.IsSet() && SteadyMs() < deadline) {
        const std::vector<TFound> list = Computers(ownId, cancel);
        if (Choose(list, target, chosen)) return true;
        if (list.size() != shown) {
            shown = list.size();
            for (const TFound& found : list)
                terminal.Line("Found " + found.name + " (id " + found.id + ") at " + found.host);
            if (target.empty() && list.size() > 1)
                terminal.Line("Several computers found: start again with /addcomputer=<id>.");
        }
        cancel.Wait(AddComputerPauseMs);
    }
    if (!cancel.IsSet())
        terminal.Line("No computers with Larkspan found yet. Open Larkspan on the other "
                      "computer, it must be in this network.");
    return false;
}

} // namespace

TAddComputerResult AddComputer(TStore& store, TTerminal& terminal, const std::string& target,
                               TStopEvent& cancel, std::int64_t limitMs) {
    const TX25519 key(store.ComputerKey());
    const std::string ownId = Hex(Sha256(key.Public())).substr(0, 16);
    TAddComputerResult result;
    TFound chosen;
    if (!FindTarget(ownId, target, terminal, cancel, limitMs, chosen)) return result;
    const std::string& them = chosen.name;
    terminal.Line("Connecting to " + them + "...");
    TLink link;
    if (!link.Connect(chosen.host, chosen.port, AddPhoneConnectMs)) {
        terminal.Line(them + " did not link: not reachable.");
        return result;
    }
    std::string code;
    if (const int status = link.PairStart(key, code); status != 0) {
        terminal.Line(them + " did not link: " + DeviceStateText(status, true) + ".");
        return result;
    }
    terminal.Line("Code: " + code);
    terminal.Line(them + " shows a window with a code. If it is the same, press Link there, "
                         "then Confirm here.");
    TPhoneHello hello;
    if (link.PairFinish(key, store.ComputerName(), hello) != 0) {
        terminal.Line(them + " did not link: no answer or Cancel was pressed there.");
        return result;
    }
    link.Bye();
    terminal.Line(them + " pressed Link. Press Confirm if both screens show the same code.");
    if (!terminal.Ask("Confirm linking with " + them + "? Code:", code, "confirm", cancel,
                      PromptWaitMs))
        return result;
    TPhone device;
    device.id = Hex(Sha256(hello.key));
    device.name = hello.name;
    device.model = hello.model;
    device.key = hello.key;
    device.host = chosen.host;
    device.port = hello.port >= 1 ? hello.port : chosen.port;
    device.isComputer = true;
    (void)store.PutPhone(device);
    result.linked = true;
    result.id = device.id;
    result.title = PhoneTitle(device);
    return result;
}

} // namespace Ls
