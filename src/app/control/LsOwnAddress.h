#pragma once
// Where another computer reaches this one when it cannot find it by DNS-SD:
// the IPv4 addresses of this computer's network interfaces and the port its
// peer server listens on; and what to open in a firewall that keeps the
// other computer out.

#include <string>
#include <vector>

namespace Ls {

// One IPv4 address of a network interface, as the system lists it.
struct TInterfaceAddress {
    std::string Interface;
    std::string Address; // dotted quad
    bool Up = false;
    bool Loopback = false;
};

// Every IPv4 address of every interface (LsOwnAddress_linux.cpp).
[[nodiscard]] std::vector<TInterfaceAddress> InterfaceAddresses();

// The addresses another computer can use: of interfaces that are up, not
// the loopback, each once, in the system's order.
[[nodiscard]] std::vector<std::string> ReachableAddresses(
    const std::vector<TInterfaceAddress>& interfaces);

// "This computer: 192.168.1.5, 10.0.0.3, port 52611."; what to say when it
// has no address or its server does not listen.
[[nodiscard]] std::string OwnAddressText(const std::vector<std::string>& addresses, int port);

// The firewall's part: which ports to open, and the commands that open them
// with ufw and with firewalld.
[[nodiscard]] std::string FirewallText();
[[nodiscard]] std::string UfwCommand();
[[nodiscard]] std::string FirewalldCommand();

} // namespace Ls
