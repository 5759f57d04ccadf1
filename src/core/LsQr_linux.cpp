// The encoder is the qrcodegen library as this platform packages it (Debian
// libqrcodegencpp); another platform links its own build of it here.

#include "core/LsQr.h"

#include <exception>
#include <optional>
#include <string>

#include <qrcodegen.hpp>

namespace Ls {

TQrModules QrModules(std::string_view text) {
    std::optional<qrcodegen::QrCode> symbol;
    try {
        const std::string copy(text); // the encoder wants a terminated string
        symbol = qrcodegen::QrCode::encodeText(copy.c_str(), qrcodegen::QrCode::Ecc::MEDIUM);
    } catch (const std::exception&) {
        return {}; // longer than a QR symbol holds (a very long computer name)
    }
    TQrModules out;
    const int size = symbol->getSize();
    out.count = size + 2;
    out.dark.assign(static_cast<std::size_t>(out.count) * static_cast<std::size_t>(out.count),
                    false);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            out.dark[static_cast<std::size_t>(y + 1) * static_cast<std::size_t>(out.count) +
                     static_cast<std::size_t>(x + 1)] = symbol->getModule(x, y);
        }
    }
    return out;
}

} // namespace Ls
