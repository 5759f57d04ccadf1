#pragma once
// Linking another computer from the terminal: the flow of the add-computer
// window. Both computers show the same code; the other one's user presses
// Link there, then this one's confirms here.

#include <string>

#include "app/LsTerminal.h"
#include "core/LsStore.h"
#include "discovery/LsDiscovery.h"

namespace Ls {

struct TAddComputerResult {
    bool linked = false;
    std::string id;
    std::string title;
};

// target: "host:port" to connect there directly; otherwise the computer
// advertised with this "id" prefix or name, or, when empty, the only one
// found. Computers are looked for until one fits, cancel is set or limitMs
// passed.
[[nodiscard]] TAddComputerResult AddComputer(TStore& store, TTerminal& terminal,
                                             const std::string& target, TStopEvent& cancel,
                                             std::int64_t limitMs);

} // namespace Ls
