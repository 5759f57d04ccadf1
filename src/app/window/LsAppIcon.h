#pragma once
// The program's icon, drawn at run time in the shape of the installed
// scalable icon: an accent square with the two-way arrows.

#include <QIcon>

namespace Ls {

[[nodiscard]] QIcon AppIcon();

// The tray icon for the program's state: the program's icon while all is
// synced; with a round badge while syncing (accent) or while something needs
// the user (warning colour); greyed while no device is in the network;
// greyed with the pause bars in place of the arrows while syncing is paused.
enum TTrayLook : int {
    TraySynced = 0,
    TraySyncing = 1,
    TrayAttention = 2,
    TrayOffline = 3,
    TrayPaused = 4,
};
[[nodiscard]] QIcon TrayIconFor(int look);

} // namespace Ls
