#pragma once
// Path and name rules shared by every part that touches the local disk or a
// peer's paths. Pure text functions: no state, safe on any thread, never
// throwing.
//
// Wire paths use "/" as separator. On this platform local paths are POSIX
// paths, so WireToLocal and LocalToWire are the identity; LongPath is the
// Windows rule, kept as a text function for the Windows side and for peers.
// Name rules are Windows' rules everywhere: a pair's folder must stay usable
// by Windows peers.

#include <cstdint>
#include <string>
#include <string_view>

namespace Ls {

// The Windows path usable beyond 260 characters ("\\?\" or "\\?\UNC\"
// prefix) when it is longer than LongPathBound UTF-16 units.
[[nodiscard]] std::string LongPath(const std::string& path);

// Wire path to local path and back (identity on POSIX systems).
[[nodiscard]] std::string WireToLocal(const std::string& wirePath);
[[nodiscard]] std::string LocalToWire(const std::string& localPath);

// True when an entry of this single name (no separators) is never synced.
// attributes are Windows file attributes; pass 0 when there are none (names
// from a phone, from a peer, or from this platform's own listings).
[[nodiscard]] bool IsIgnored(const std::string& name, std::uint32_t attributes = 0);

// The final name of a browser download still in progress ("x.part",
// "x.crdownload"), or empty.
[[nodiscard]] std::string DownloadTarget(const std::string& name);

// Repairs a name that Windows refuses: control characters and < > : / \ | ?
// * " become "_", trailing dots and spaces go, a reserved device name (CON,
// LPT1, ...) gets "_" after its base, an empty name becomes "_". out receives
// the usable name; the result is true when the name was usable unchanged.
[[nodiscard]] bool WindowsName(const std::string& name, std::string& out);

// True when a relative path received from a peer may be joined to a local
// folder: not empty, no empty, "." or ".." component, no leading "/", no
// backslash and no NUL. Every peer path is vetted before it touches the disk.
[[nodiscard]] bool IsSafeRelativePath(const std::string& path);

// Whether one folder lies inside the other or both are the same: a and b
// lower-cased and each followed by separator, then either is a prefix of the
// other. Pairs must not overlap on either side.
[[nodiscard]] bool PathInside(std::string_view a, std::string_view b, char separator);

// The text after the last "/" (the whole text when there is none).
[[nodiscard]] std::string LeafName(const std::string& wirePath);

// A byte count for messages: "12 KB", "1.5 MB", "2.0 GB", with the decimal
// separator of the current C locale (LC_NUMERIC).
[[nodiscard]] std::string SizeText(std::int64_t bytes);
// The same with an explicit decimal separator.
[[nodiscard]] std::string SizeText(std::int64_t bytes, const std::string& decimalSeparator);

// Status texts keyed by a TLinkStatus value (-3 not found, -2 another device
// answered, -1 connection failed, 0 connected, 1 busy, 2 incompatible
// version, 3 unknown to the device, 4 locked).
[[nodiscard]] std::string PhoneStateText(int status);
[[nodiscard]] std::string DeviceStateText(int status, bool isComputer);

} // namespace Ls
