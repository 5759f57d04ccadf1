#pragma once
// Process-level facts: the program's version, its data folder and the name
// that keeps one process per data folder.

#include <string>

namespace Ls {

// The version the build was made with ("0.0.0" only when none was set).
[[nodiscard]] std::string AppVersion();

} // namespace Ls
