#pragma once
// Names, sizes and waits of DNS service discovery.

#include <cstddef>
#include <cstdint>

namespace Ls::DiscoveryConst {

// The service type every computer and phone advertises and browses.
inline constexpr const char* ServiceType = "_lssync._tcp.local";
// The domain assumed when a service type names none.
inline constexpr const char* DefaultDomain = "local";

// Text record keys in use.
inline constexpr const char* TxtVersion = "v";
inline constexpr const char* TxtId = "id";
inline constexpr const char* TxtKind = "k";
inline constexpr const char* TxtName = "n";
inline constexpr const char* TxtModel = "m";
inline constexpr const char* TxtPairingToken = "p";
inline constexpr const char* TxtAttention = "r";

// After the browse time-out the browse keeps listening this long so that
// answers already on their way are not lost.
inline constexpr std::int64_t LateAnswersMs = 300;
// Longest wait for one instance to resolve.
inline constexpr std::int64_t ResolveMs = 3000;
// After a resolve timed out, the extra wait for an answer that is being
// delivered before the resolve is cancelled.
inline constexpr std::int64_t ResolveCancelMs = 1000;
// Longest wait for the daemon to confirm that a registration was withdrawn.
inline constexpr std::int64_t WithdrawMs = 2000;

// DNS limits: one label of a name, and one entry of a text record.
inline constexpr std::size_t MaxLabelBytes = 63;
inline constexpr std::size_t MaxTxtEntryBytes = 255;
// Longest full service name Avahi handles (AVAHI_DOMAIN_NAME_MAX).
inline constexpr std::size_t MaxNameBytes = 1014;

// The Avahi client libraries, opened at run time.
inline constexpr const char* AvahiCommonLibrary = "libavahi-common.so.3";
inline constexpr const char* AvahiClientLibrary = "libavahi-client.so.3";

} // namespace Ls::DiscoveryConst
