#pragma once
// The JSON reader and writer. Kept apart from the other codecs so that the
// JSON library is compiled only where JSON is read or written.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "crypto/LsJsonFwd.h"

namespace Ls {

// JSON in the one text form the program writes: compact, members in insertion
// order, "/" escaped, ASCII only (\u00EB style, upper-case hex, UTF-16 units).
[[nodiscard]] std::string JsonText(const TJson& value);
// Appends one string value in that same form, quotes included: for answers
// written as they are built, without a JSON value in between.
void JsonAppendString(std::string& out, std::string_view text);
// Appends one whole number as the JSON text form writes it.
void JsonAppendInt(std::string& out, std::int64_t value);
// The code unit of the four hex digits of a "\\u" escape at `pos`, or -1.
[[nodiscard]] int JsonEscapedUnit(std::string_view text, std::size_t pos);
// Parses any valid JSON; nullopt for invalid text or nesting deeper than
// JsonMaxDepth (deep nesting from a peer must not exhaust the stack).
inline constexpr int JsonMaxDepth = 256;
[[nodiscard]] std::optional<TJson> JsonParse(std::string_view text);
// The same for text from a peer, which must also stay within a count of
// values and of members per object: the library's ordered objects cost
// quadratic time in their member count, and each value costs memory well
// beyond its few bytes of text.
inline constexpr std::size_t PeerJsonMaxValues = 4194304;
inline constexpr std::size_t PeerJsonMaxMembers = 4096;
[[nodiscard]] std::optional<TJson> JsonParsePeer(std::string_view text);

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
