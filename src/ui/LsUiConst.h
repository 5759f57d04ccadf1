#pragma once
// Names and limits of the UI toolkit that are not drawing geometry (the
// geometry stays beside the drawing code that uses it, in 96-dpi pixels).

#include <chrono>
#include <cstddef>

namespace Ls::Ui {

// The freedesktop settings portal, whose "color-scheme" says light or dark.
inline constexpr const char* PortalService = "org.freedesktop.portal.Desktop";
inline constexpr const char* PortalPath = "/org/freedesktop/portal/desktop";
inline constexpr const char* PortalSettings = "org.freedesktop.portal.Settings";
inline constexpr const char* AppearanceNamespace = "org.freedesktop.appearance";
inline constexpr const char* ColorSchemeKey = "color-scheme";
inline constexpr int ColorSchemeDark = 1;
// A portal that does not answer within this keeps the light palette: start-up
// must not wait on a hung desktop service.
inline constexpr std::chrono::milliseconds PortalTimeout{2000};

// The embedded faces, as Qt resources.
inline constexpr const char* RegularFontResource = ":/larkspan/fonts/Onest-Regular.ttf";
inline constexpr const char* SemiBoldFontResource = ":/larkspan/fonts/Onest-SemiBold.ttf";

// The window property that fixes the pixels per inch of a window's controls.
inline constexpr const char* PpiProperty = "lsPpi";
inline constexpr int BaseDpi = 96;

// One wheel notch (120 units) scrolls this many 96-dpi pixels.
inline constexpr int WheelStep = 80;
inline constexpr int WheelNotch = 120;

// Peer and disk text is shown up to this many characters (then "..."); the
// controls elide far earlier, this only bounds the work for a hostile name.
inline constexpr std::size_t ShownTextMax = 4096;

// A pair card's message (peer names inside) grows by at most this many lines;
// the rest ends in an ellipsis, so one long name cannot stretch the list.
inline constexpr int MessageMaxLines = 4;

} // namespace Ls::Ui
