/*
 * Builds the texts that tell a user how another computer can reach this one. The interface list is
 * filtered to usable addresses, which OwnAddressText joins with the port, and the firewall texts
 * name the server's whole port range. The commands are returned as text and not run here.
 */
#include "app/control/LsOwnAddress.h"

#include <algorithm>

#include "server/LsServerConst.h"

namespace Ls {

std::vector<std::string> ReachableAddresses(const std::vector<TInterfaceAddress>& interfaces) {
    std::vector<std::string> addresses;
    for (const TInterfaceAddress& item : interfaces) {
        // 127.0.0.0/8 is this computer's own, whatever the interface says.
        if (!item.Up || item.Loopback || item.Address.starts_with("127.")) continue;
        // Keeps the first of equal addresses, so the order of the interfaces is kept.
        if (std::find(addresses.begin(), addresses.end(), item.Address) == addresses.end()) {
            addresses.push_back(item.Address);
        }
    }
    return addresses;
}

std::string OwnAddressText(const std::vector<std::string>& addresses, int port) {
    // Tested first, because without a listening port the addresses are of no use.
    if (port <= 0) {
        return "This computer's server does not listen: the ports " +
               std::to_string(ServerFirstPort) + " to " + std::to_string(ServerLastPort) +
               " are taken.";
    }
    if (addresses.empty()) {
        return "This computer has no network address now (its port is " + std::to_string(port) +
               ").";
    }
    std::string list;
    for (const std::string& address : addresses) list += (list.empty() ? "" : ", ") + address;
    return "This computer: " + list + ", port " + std::to_string(port) + ".";
}

std::string FirewallText() {
    return "Not found from the other computer? Open the ports " +
           std::to_string(ServerFirstPort) + " to " + std::to_string(ServerLastPort) +
           " (TCP) in this computer's firewall, with ufw or with firewalld:";
}

std::string UfwCommand() {
    // ufw writes a port range with a colon, firewalld with a hyphen.
    return "sudo ufw allow " + std::to_string(ServerFirstPort) + ":" +
           std::to_string(ServerLastPort) + "/tcp";
}

std::string FirewalldCommand() {
    const std::string ports =
        std::to_string(ServerFirstPort) + "-" + std::to_string(ServerLastPort) + "/tcp";
    // The permanent option changes just the saved rules; the reload brings them into force.
    return "sudo firewall-cmd --add-port=" + ports + " --permanent && sudo firewall-cmd --reload";
}

} // namespace Ls
