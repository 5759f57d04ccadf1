#pragma once
// Text, byte and time helpers shared by every subsystem (JSON: LsJson.h).
//
// Text inside the program is UTF-8 in std::string. Where the wire or an
// ordering is defined over UTF-16 code units, convert with Utf16/FromUtf16.
// None of these functions throws; bad input gives an empty or default result.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Ls {

using TBytes = std::vector<std::uint8_t>;

// UTF-8 bytes of a text, no terminator. Malformed sequences become U+FFFD.
[[nodiscard]] TBytes Utf8(std::string_view text);
// Text from UTF-8 bytes; malformed sequences become U+FFFD. Never fails.
[[nodiscard]] std::string FromUtf8(const void* data, std::size_t count);
[[nodiscard]] std::string FromUtf8(const TBytes& bytes);
// UTF-16 code units of a text (lossy for malformed UTF-8) and back (an
// unpaired surrogate becomes U+FFFD).
[[nodiscard]] std::u16string Utf16(std::string_view text);
[[nodiscard]] std::string FromUtf16(std::u16string_view text);
// Appends one code point, encoded as UTF-8.
void AppendUtf8(std::string& out, char32_t cp);
// Full Unicode lower case, code point by code point.
[[nodiscard]] std::string LowerCase(std::string_view text);
// The same into `out` (not holding `text`), reusing its room: for text
// lowered once per item of a listing.
void LowerCaseInto(std::string_view text, std::string& out);

// Lower-case hexadecimal, high half first.
[[nodiscard]] std::string Hex(const void* data, std::size_t count);
[[nodiscard]] std::string Hex(const TBytes& bytes);
[[nodiscard]] std::string Base64(const TBytes& bytes, bool urlSafe);
// Lenient decoder of both Base64 alphabets: skips what it does not know and
// drops trailing bits. Callers check the length of the result.
[[nodiscard]] TBytes Unbase64(std::string_view text);
// Percent-encoding for URL query values: letters, digits, "-", "." and "_"
// stay; every other UTF-8 byte becomes "%XX" with upper-case hex.
[[nodiscard]] std::string UrlEncode(std::string_view text);

// Command-line arguments, program path excluded. Only the program's entry
// reads them; everything below it gets the values it needs passed in.
using TArguments = std::vector<std::string>;
[[nodiscard]] TArguments Arguments(int argc, char** argv);
// The text after "/name=" of the first argument that starts with it (name
// compared without regard to case, "-" never matches); empty when absent.
[[nodiscard]] std::string SwitchValue(const TArguments& arguments, std::string_view name);
// A flag: "/name" or "-name" in any letter case, nothing after it.
[[nodiscard]] bool HasFlag(const TArguments& arguments, std::string_view name);

// Windows file times (100 ns since 1601) and milliseconds since 1970 UTC.
inline constexpr std::uint64_t FileTimeEpoch1970 = 116444736000000000ULL;
[[nodiscard]] std::int64_t FileTimeToMs(std::uint64_t fileTime);
[[nodiscard]] std::uint64_t MsToFileTime(std::int64_t ms);

} // namespace Ls
