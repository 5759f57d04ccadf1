#pragma once
// Pieces of discovery shared by its source files and its tests: the pure
// rules of browsing, the run-time Avahi functions, and the test seams.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "discovery/LsDiscovery.h"
#include "discovery/LsDiscoveryConst.h"

namespace Ls::Discovery {

// Test seam: the library file names to open. Only has an effect before the
// first call of DiscoveryAvailable in the process.
void SetLibraryNames(std::string common, std::string client);

// A service type split for Avahi: '_lssync._tcp.local' gives type
// '_lssync._tcp' and domain 'local'.
struct TServiceType {
    std::string type;
    std::string domain;
};
// Nullopt for a type that is not '_service._tcp' or '_service._udp' with an
// optional domain.
[[nodiscard]] std::optional<TServiceType> SplitServiceType(std::string_view serviceType);

// Where an instance was seen: an interface index and an IP protocol.
struct TSighting {
    int interfaceIndex = -1;
    int protocol = -1;
    bool operator==(const TSighting&) const = default;
};
// An instance seen by the browse, with what is needed to resolve it.
struct TBrowsed {
    std::string fullName; // as returned in TService::name
    std::string name;     // the instance label, unescaped
    std::string type;
    std::string domain;
    // Where it is announced now; resolved through the first.
    std::vector<TSighting> seenOn;
};
// Adds the sighting `where` of `seen`; ignored when its name lacks `suffix`
// ("." + the browsed type, compared in lower case). An instance already
// listed under the same full name only gains the sighting. True when a new
// instance was appended.
bool AddBrowsed(std::vector<TBrowsed>& list, TBrowsed seen, TSighting where,
                std::string_view suffix);
// The instance was withdrawn where it was seen (a goodbye, or its record
// expired); it leaves the list when it is announced nowhere else, so that no
// time is spent resolving what is gone.
void RemoveBrowsed(std::vector<TBrowsed>& list, std::string_view fullName, TSighting where);
// "." + the service type in ASCII lower case.
[[nodiscard]] std::string BrowseSuffix(std::string_view serviceType);

// "%u.%u.%u.%u" of an address kept in network byte order.
[[nodiscard]] std::string FormatIPv4(std::uint32_t networkOrder);
// The text record from its entries in record order: a key without value maps
// to empty text; a repeated key keeps the last value.
[[nodiscard]] std::map<std::string, std::string>
TxtMap(const std::vector<std::pair<std::string, std::optional<std::string>>>& entries);
// True when every entry can be written into a DNS text record: a key that is
// not empty and holds no '=', and "key=value" within 255 bytes.
[[nodiscard]] bool TxtValid(const std::map<std::string, std::string>& txt);

} // namespace Ls::Discovery
