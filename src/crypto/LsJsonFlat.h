#pragma once
// A cursor over JSON text of one exact, flat form (the form this program
// writes: compact, ASCII only, members in a fixed order). Every method fails
// on anything else without guessing, and the caller then hands the whole
// text to the lenient parser, which gives the same result the slow way.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/LsCodec.h"
#include "crypto/LsJson.h"

namespace Ls {

class TJsonFlatReader {
public:
    explicit TJsonFlatReader(std::string_view text) : FText(text) {}

    [[nodiscard]] bool AtEnd() const { return FAt == FText.size(); }
    // The text not yet consumed.
    [[nodiscard]] std::string_view Left() const { return FText.substr(FAt); }

    // Consumes the literal when it comes next; otherwise consumes nothing.
    [[nodiscard]] bool Take(std::string_view literal) {
        if (FText.compare(FAt, literal.size(), literal) != 0) return false;
        FAt += literal.size();
        return true;
    }

    [[nodiscard]] bool Bool(bool& value) {
        if (Take("true")) return value = true;
        value = false;
        return Take("false");
    }

    // Up to 18 digits: no sign of overflow, no leading zero, no "-0", no
    // fraction or exponent (the written form has none of them).
    [[nodiscard]] bool Int(std::int64_t& value) {
        const bool negative = FAt < FText.size() && FText[FAt] == '-';
        FAt += negative ? 1 : 0;
        const std::size_t start = FAt;
        // Unsigned: 19 digits fit, and the 19th only says "too long".
        const std::size_t stop = std::min(FText.size(), start + 19);
        std::uint64_t number = 0;
        for (; FAt < stop; ++FAt) {
            const auto digit = static_cast<unsigned>(FText[FAt] - '0');
            if (digit > 9) break;
            number = number * 10 + digit;
        }
        const std::size_t digits = FAt - start;
        if (digits == 0 || digits > 18 || (FText[start] == '0' && (digits > 1 || negative))) {
            return false;
        }
        value = negative ? -std::int64_t(number) : std::int64_t(number);
        return true;
    }

    // A string of printable ASCII and the escapes the writer uses; a raw
    // control or non-ASCII byte, a NUL or a lone surrogate is left to the
    // lenient parser's own handling.
    [[nodiscard]] bool String(std::string& out) {
        out.clear();
        if (!Take("\"")) return false;
        for (;;) {
            std::size_t run = FAt;
            while (run < FText.size()) {
                const auto c = static_cast<unsigned char>(FText[run]);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
                ++run;
            }
            out.append(FText.data() + FAt, run - FAt);
            FAt = run;
            if (FAt >= FText.size()) return false;
            const char c = FText[FAt];
            if (c == '"') {
                ++FAt;
                return true;
            }
            if (c != '\\' || FAt + 1 >= FText.size()) return false;
            const char escape = FText[FAt + 1];
            if (escape == '/' || escape == '\\' || escape == '"') {
                out += escape;
                FAt += 2;
                continue;
            }
            if (escape != 'u') return false;
            const int unit = JsonEscapedUnit(FText, FAt + 2);
            if (unit <= 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                if (FText.compare(FAt + 6, 2, "\\u") != 0) return false;
                const int low = JsonEscapedUnit(FText, FAt + 8);
                if (low < 0xDC00 || low > 0xDFFF) return false;
                AppendUtf8(out, char32_t(0x10000 + ((std::uint32_t(unit) - 0xD800) << 10) +
                                         (std::uint32_t(low) - 0xDC00)));
                FAt += 12;
            } else {
                AppendUtf8(out, char32_t(unit));
                FAt += 6;
            }
        }
    }

private:
    std::string_view FText;
    std::size_t FAt = 0;
};

} // namespace Ls
