#pragma once
// The program as a desktop window: the application object, the main window
// over the controller, a second start's "show" and its commands, SIGTERM
// and the end of the desktop session.

#include <functional>
#include <mutex>
#include <string>

#include "app/control/LsController.h"

namespace Ls {

struct TAppOptions;
class TInstanceLock;

// Carries a second start's "show" from the instance socket's thread to the
// window. A request that comes before the window exists is kept and
// delivered once it does.
class TShowRelay {
public:
    // Any thread.
    void Fire();
    // target is called on the relay's caller's thread (it must be safe to
    // call from any thread); empty detaches.
    void Attach(std::function<void()> target);

private:
    std::mutex FLock;
    std::function<void()> FTarget;
    bool FPending = false;
};

// The controller's options for the window from the command line.
[[nodiscard]] TControlOptions WindowControlOptions(const TAppOptions& options);

// Runs the window until the program ends; the exit code (always 0). stopFd
// is the descriptor SIGINT and SIGTERM arrive on (negative: none). The
// window serves the commands other starts send through instance while it
// runs.
int RunWindow(const TAppOptions& options, int argc, char** argv, int stopFd, TShowRelay& show,
              TInstanceLock& instance);

} // namespace Ls
