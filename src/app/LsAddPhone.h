#pragma once
// Linking a new iPhone from the terminal: the same flow as the add-phone
// window. A QR code with this computer's pairing address is drawn with block
// characters; the flow then looks for the phone that scanned it (its
// advertisement carries the pairing token), runs the QR handshake, and stores
// the phone.

#include <cstdint>
#include <string>

#include "app/LsTerminal.h"
#include "core/LsStore.h"
#include "discovery/LsDiscovery.h"

namespace Ls {

// The QR symbol of text as lines of block characters, two modules per line,
// with a light border of quietModules around it. Light modules are drawn
// (for terminals with a dark background); scanners read either contrast.
[[nodiscard]] std::string QrBlocks(const std::string& text, int quietModules = 2);

struct TAddPhoneResult {
    bool linked = false;
    std::string id;
    std::string title;
};

// Shows the code and the address (also written to testLinkFile when it is
// not empty), then looks for the phone until it is linked, cancel is set, or
// limitMs passed. Reports through the terminal with the window's texts.
[[nodiscard]] TAddPhoneResult AddPhone(TStore& store, TTerminal& terminal,
                                       const std::string& testLinkFile, TStopEvent& cancel,
                                       std::int64_t limitMs);

} // namespace Ls
