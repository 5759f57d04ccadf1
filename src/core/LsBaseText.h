#pragma once
// The text of a pair's base file, read and written. The file holds one JSON
// array of flat objects in one exact form; that form is read by a strict
// reader and written directly, and any other text (an older writer, a hand
// edit, damage) by the lenient JSON parser, with the same result.

#include <string>
#include <string_view>

#include "core/LsStore.h"

namespace Ls {

// The base as the program writes it: JsonText of an array of entry objects.
[[nodiscard]] std::string BaseTextDirect(const TBase& base);
// The same text made through JSON values; kept as the reference form.
[[nodiscard]] std::string BaseTextJson(const TBase& base);

// Reads text of exactly the written form into base; false, with base left
// empty, on anything else.
[[nodiscard]] bool ParseBaseFlat(std::string_view text, TBase& base);
// Reads any JSON: non-objects are passed over, missing or mistyped members
// read as empty or 0, and a later entry of the same key wins.
[[nodiscard]] TBase ParseBaseJson(const std::string& text);
// The strict reader, else the lenient one.
[[nodiscard]] TBase ParseBaseText(const std::string& text);

} // namespace Ls
