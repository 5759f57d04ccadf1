#pragma once
// Whether the desktop can take a window: a display named in the environment
// that answers. A program started with DISPLAY set but no X server behind it
// (an ssh session that forwarded nothing, a display that has gone) runs
// headless instead of ending where the toolkit cannot open one.

#include <string>

namespace Ls {

struct TDisplayCheck {
    bool Usable = false;
    // When not usable: the one line that says so, and that the program runs
    // headless.
    std::string Line;
};

// DISPLAY: an X server accepts a connection there (as the toolkit makes it,
// through libxcb: the address, its authorisation). WAYLAND_DISPLAY: its
// socket accepts a connection. Either is enough.
[[nodiscard]] TDisplayCheck CheckDisplay();

} // namespace Ls
