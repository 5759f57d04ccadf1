#pragma once
// The QR symbol of a text as a square of modules: what the add-phone window
// paints and what the terminal draws with block characters, from one encoder.

#include <string_view>
#include <vector>

namespace Ls {

// Row by row, one entry per module, true = dark. The symbol sits inside a
// light border one module wide, so count is the symbol's size + 2.
struct TQrModules {
    int count = 0; // modules per side; 0 = nothing to show
    std::vector<bool> dark;

    [[nodiscard]] bool Dark(int x, int y) const {
        return x >= 0 && y >= 0 && x < count && y < count &&
               dark[static_cast<std::size_t>(y) * static_cast<std::size_t>(count) +
                    static_cast<std::size_t>(x)];
    }
};

// Error-correction level M, version and mask chosen by the encoder. Empty
// (count 0) when the text is longer than a symbol holds.
[[nodiscard]] TQrModules QrModules(std::string_view text);

} // namespace Ls
