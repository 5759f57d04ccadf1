#pragma once
// Sizes of the main window and of its layout, in 96-dpi pixels (the window
// scales them with its pixels per inch), and its fixed limits.

namespace Ls {

// The window's first client size and its minimum.
inline constexpr int WindowWidth = 1200;
inline constexpr int WindowHeight = 840;
inline constexpr int MinWidth = 880;
inline constexpr int MinHeight = 600;

// The left column.
inline constexpr int SideWidth = 288;
inline constexpr int SideInset = 16;    // buttons, list and update card
inline constexpr int SideTextLeft = 28; // titles and texts
inline constexpr int SideInner = 256;   // width of what sits at SideInset
inline constexpr int TitleTop = 16;
inline constexpr int DeviceListTop = 46;
inline constexpr int DeviceListMin = 66;

// The right-hand card: its margin to the window's right and bottom edges,
// its inner padding, the least size it keeps.
inline constexpr int MainMargin = 8;
inline constexpr int MainPadding = 25;
inline constexpr int MainLeast = 200;
inline constexpr int ButtonHeight = 36;
// Room the activity section keeps below the pair list, and the pair list's
// least height (one card's base height).
inline constexpr int ActivityRoom = 157;
inline constexpr int SectionGap = 24;
inline constexpr int PairListLeast = 82;
inline constexpr int ActivityLeast = 45;

// The window looks this often whether the desktop shows tray icons: a panel
// may start after the program at login, or come and go while it runs. The
// icon shows whenever a tray is there, and closing the window minimises it
// while none is.
inline constexpr int TrayCheckMs = 2000;

// A shown window that the desktop has not put on the screen this long after
// is shown again, at most this many times (see TMainForm::WatchMapped).
inline constexpr int MapCheckMs = 1000;
inline constexpr int MapRetries = 3;

// While copies run, their speed, time left and stall are shown anew this
// often, reports or not (a stalled link sends none).
inline constexpr int RateRefreshMs = 1000;

// Desktop notifications (freedesktop.org), and how long a call may take
// before it is given up (the window never waits for it).
inline constexpr const char* NotifyService = "org.freedesktop.Notifications";
inline constexpr const char* NotifyPath = "/org/freedesktop/Notifications";
inline constexpr const char* NotifyInterface = "org.freedesktop.Notifications";
inline constexpr int NotifyCallMs = 5000;

// The desktop portal's file chooser (the folder picker), and how long its
// first answer (the request's handle) may take before Qt's dialog is used.
inline constexpr const char* PortalDesktop = "org.freedesktop.portal.Desktop";
inline constexpr const char* PortalDesktopPath = "/org/freedesktop/portal/desktop";
inline constexpr const char* PortalFileChooser = "org.freedesktop.portal.FileChooser";
inline constexpr const char* PortalRequest = "org.freedesktop.portal.Request";
inline constexpr int PortalCallMs = 3000;

// The update check: the feed is asked 15 s after start, then every 24 h
// (the controller keeps these; the window only runs the timer).

} // namespace Ls
