// The JSON reader on any bytes a peer or a damaged file can hold: parsing,
// the lenient field readers, and the one text form the program writes, which
// must read back to the same text.

#include "LsFuzz.h"

#include "crypto/LsCodec.h"
#include "crypto/LsJson.h"

namespace Ls::Test {

LS_FUZZ_TARGET(json) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<Ls::TJson> parsed = Ls::JsonParse(text);
    if (!parsed) return 0;

    const std::string written = Ls::JsonText(*parsed);
    for (const char c : written) LS_FUZZ_CHECK(static_cast<unsigned char>(c) < 0x80);
    const std::optional<Ls::TJson> again = Ls::JsonParse(written);
    LS_FUZZ_CHECK(again.has_value());
    LS_FUZZ_CHECK(Ls::JsonText(*again) == written);

    // The readers take any value, of any type, under any name.
    const Ls::TJson* object = &*parsed;
    static const char* const Names[] = {"", "error", "name", "key", "port", "size", "m", "items"};
    for (const char* name : Names) {
        (void)Ls::JsonStr(object, name, "x");
        (void)Ls::JsonInt(object, name, -7);
        (void)Ls::JsonBool(object, name);
    }
    (void)Ls::JsonError(object);
    if (parsed->is_object()) {
        for (const auto& [key, value] : parsed->items()) {
            (void)Ls::JsonStr(object, key);
            (void)Ls::JsonInt(object, key);
            (void)Ls::JsonBool(object, key);
            (void)value;
        }
    }
    return 0;
}

// The codecs under the readers: lenient Base64, UTF-8 to text and back.
LS_FUZZ_TARGET(codec) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const Ls::TBytes decoded = Ls::Unbase64(text);
    LS_FUZZ_CHECK(decoded.size() <= size * 3 / 4 + 1);
    LS_FUZZ_CHECK(Ls::Unbase64(Ls::Base64(decoded, false)) == decoded);
    LS_FUZZ_CHECK(Ls::Unbase64(Ls::Base64(decoded, true)) == decoded);
    const std::string utf8 = Ls::FromUtf8(data, size);
    LS_FUZZ_CHECK(Ls::FromUtf8(utf8.data(), utf8.size()) == utf8);
    (void)Ls::UrlEncode(text);
    return 0;
}

} // namespace Ls::Test
