#pragma once
// Text, byte, time and JSON helpers shared by every subsystem.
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

#include <nlohmann/json.hpp>

namespace Ls {

using TBytes = std::vector<std::uint8_t>;
using TJson = nlohmann::ordered_json;

// UTF-8 bytes of a text, no terminator. Malformed sequences become U+FFFD.
[[nodiscard]] TBytes Utf8(std::string_view text);
// Text from UTF-8 bytes; malformed sequences become U+FFFD. Never fails.
[[nodiscard]] std::string FromUtf8(const void* data, std::size_t count);
[[nodiscard]] std::string FromUtf8(const TBytes& bytes);
// UTF-16 code units of a text (lossy for malformed UTF-8) and back (an
// unpaired surrogate becomes U+FFFD).
[[nodiscard]] std::u16string Utf16(std::string_view text);
[[nodiscard]] std::string FromUtf16(std::u16string_view text);
// Full Unicode lower case, code point by code point.
[[nodiscard]] std::string LowerCase(std::string_view text);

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

// The process's command-line arguments, program path excluded. Set once at
// start (and by tests); read by SwitchValue and HasFlag.
void SetArguments(std::vector<std::string> arguments);
void SetArguments(int argc, char** argv);
[[nodiscard]] const std::vector<std::string>& Arguments();
// The text after "/name=" of the first argument that starts with it (name
// compared without regard to case, "-" never matches); empty when absent.
[[nodiscard]] std::string SwitchValue(std::string_view name);
// A flag: "/name" or "-name" in any letter case, nothing after it.
[[nodiscard]] bool HasFlag(std::string_view name);

// Windows file times (100 ns since 1601) and milliseconds since 1970 UTC.
inline constexpr std::uint64_t FileTimeEpoch1970 = 116444736000000000ULL;
[[nodiscard]] std::int64_t FileTimeToMs(std::uint64_t fileTime);
[[nodiscard]] std::uint64_t MsToFileTime(std::int64_t ms);

// JSON in the one text form the program writes: compact, members in insertion
// order, "/" escaped, ASCII only (\u00EB style, upper-case hex, UTF-16 units).
[[nodiscard]] std::string JsonText(const TJson& value);
// Parses any valid JSON; nullopt for invalid text or nesting deeper than
// JsonMaxDepth (deep nesting from a peer must not exhaust the stack).
inline constexpr int JsonMaxDepth = 256;
[[nodiscard]] std::optional<TJson> JsonParse(std::string_view text);

// Lenient field readers; a null object, a missing member or one of another
// type give the default.
[[nodiscard]] std::string JsonStr(const TJson* object, std::string_view name,
                                  std::string_view defaultValue = {});
[[nodiscard]] std::int64_t JsonInt(const TJson* object, std::string_view name,
                                   std::int64_t defaultValue = 0);
[[nodiscard]] bool JsonBool(const TJson* object, std::string_view name);
// The error word of an answer: "connection" for no answer, else its "error"
// string; empty means success.
[[nodiscard]] std::string JsonError(const TJson* answer);

} // namespace Ls
