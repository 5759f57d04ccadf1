#pragma once
// "Start at login": an XDG autostart entry that starts the program hidden
// (with /autostart) when the user logs in to the desktop.

#include <string>
#include <vector>

namespace Ls {

// The entry's file: "$XDG_CONFIG_HOME/autostart/larkspan.desktop" when that
// variable holds an absolute path, else "<home>/.config/autostart/...".
// Empty when no home is known.
[[nodiscard]] std::string AutostartFile(const std::string& home, const std::string& xdgConfigHome);

// The entry's text for the program at programPath; its Exec line quotes
// the path as the desktop entry rules want.
[[nodiscard]] std::string AutostartEntry(const std::string& programPath);

// Whether the entry exists.
[[nodiscard]] bool AutostartOn(const std::string& file);
// Writes the entry (on) or removes it (off); false with the reason in error.
[[nodiscard]] bool ApplyAutostart(const std::string& file, const std::string& programPath, bool on,
                                  std::string& error);

// The systemd user service "larkspan.service" (data/larkspan.service.in),
// which runs the program headless on a server. The folders where enabling
// it puts its link: the user's own ("$XDG_CONFIG_HOME/systemd/user", else
// "<home>/.config/systemd/user") and the machine's ("/etc/systemd/user").
[[nodiscard]] std::vector<std::string> ServiceFolders(const std::string& home,
                                                      const std::string& xdgConfigHome);
// Whether the service is enabled: "default.target.wants/larkspan.service"
// in one of those folders.
[[nodiscard]] bool ServiceEnabled(const std::vector<std::string>& folders);
// Whether this process runs as that service (systemd puts it in a control
// group of the unit's name).
[[nodiscard]] bool RunsAsService();

} // namespace Ls
