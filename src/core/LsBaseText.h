#pragma once
// The text of a pair's base file, read and written. The file holds one JSON
// array of flat objects in one exact form; that form is read by a strict
// reader and written directly, and any other text (an older writer, a hand
// edit, damage) by the lenient JSON parser, with the same result.

#include <functional>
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

// The strict reader fed the text piece by piece as a file is read, so that a
// large base is never held as text and as entries at once: the same result as
// ParseBaseFlat over the pieces joined. It keeps at most one entry and one
// piece of text; entries end where the text has "},{\"d\":", which in the
// written form cannot occur inside a string (a quote there is escaped).
class TBaseFlatReader {
public:
    explicit TBaseFlatReader(TBase& base) : FBase(base) { FBase.clear(); }

    // False once the text cannot be of the written form; base is then empty.
    [[nodiscard]] bool Feed(std::string_view piece);
    // After the last piece: whether the whole text was of the written form.
    [[nodiscard]] bool Finish();

private:
    [[nodiscard]] bool ReadPart(std::string_view part, bool last);
    [[nodiscard]] bool Fail();

    TBase& FBase;
    std::string FPending; // the text after the last entry read
    bool FOpened = false; // the "[" was read
    bool FFailed = false;
};

// Calls out with the text BaseTextDirect makes, a piece at a time, so that a
// large base's text need not be held whole to be digested.
void BaseTextPieces(const TBase& base, const std::function<void(std::string_view)>& out);

} // namespace Ls
