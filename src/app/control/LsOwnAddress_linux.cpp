// The interfaces' IPv4 addresses from getifaddrs.
#include "app/control/LsOwnAddress.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace Ls {

std::vector<TInterfaceAddress> InterfaceAddresses() {
    std::vector<TInterfaceAddress> found;
    ifaddrs* list = nullptr;
    // A failed call yields an empty list, which a caller cannot tell from a computer without IPv4
    // addresses.
    if (getifaddrs(&list) != 0) return found;
    for (const ifaddrs* item = list; item != nullptr; item = item->ifa_next) {
        // An entry may carry no address at all, so the null test must come before the family is
        // read.
        if (item->ifa_addr == nullptr || item->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(item->ifa_addr);
        if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) == nullptr) continue;
        found.push_back({item->ifa_name ? item->ifa_name : "", text,
                         (item->ifa_flags & IFF_UP) != 0, (item->ifa_flags & IFF_LOOPBACK) != 0});
    }
    // The texts were copied into found, so nothing points into the list any more.
    freeifaddrs(list);
    return found;
}

} // namespace Ls
