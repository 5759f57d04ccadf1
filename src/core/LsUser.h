#pragma once
// Facts of the user the program runs for and of this machine, from the
// platform (LsUser_linux.cpp).

#include <string>

namespace Ls {

// The user's home folder: $HOME when set, else the user database's entry,
// else "/".
[[nodiscard]] std::string HomeFolder();

// This machine's network name; empty when the system has none to give.
[[nodiscard]] std::string HostName();

} // namespace Ls
