// Program entry. One process per user and data folder: a second start hands
// over with "show" and ends at once, or, with a command (/status ...), asks
// the running one and prints the answer. With a display the program is a
// desktop window; without one (neither DISPLAY nor WAYLAND_DISPLAY set), or
// with /headless, it runs headless and reports on standard output until
// SIGINT or SIGTERM. The terminal's linking flows (/addphone,
// /addcomputer) always run headless.
#include <clocale>
#include <cstdio>

#include "app/LsCommandClient.h"
#include "app/LsHeadless.h"
#include "app/LsOptions.h"
#include "app/window/LsWindowRun.h"
#include "core/LsApp.h"
#include "core/LsMemory.h"

int main(int argc, char** argv) {
    Ls::MapLargeBlocks();
    // Numbers in texts for the user (sizes) take the user's decimal separator.
    // Only LC_NUMERIC: the wire and file formats write and read numbers
    // without the C locale (the JSON writer and reader are locale-free).
    std::setlocale(LC_NUMERIC, "");
    const Ls::TArguments arguments = Ls::Arguments(argc, argv);
    const Ls::TAppOptions options = Ls::ParseOptions(arguments);
    std::string error;
    if (const auto command = Ls::CommandOf(arguments, error)) {
        if (const auto code = Ls::RunCommand(options, *command)) return *code;
    } else if (!error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return Ls::CommandFailed;
    }
    const bool display = Ls::HasDisplay();
    const bool headless = options.Headless || options.AddPhone || options.AddComputer || !display;
    const int signals = Ls::BlockStopSignals();
    Ls::TInstanceLock instance(Ls::InstanceMutex(options.DataSwitch));
    Ls::TShowRelay show;
    if (headless) {
        instance.OnShow = [] {
            std::printf("Another start of Larkspan with this data folder was asked to show; "
                        "running headless, there is nothing to show.\n");
            std::fflush(stdout);
        };
    } else {
        instance.OnShow = [&show] { show.Fire(); };
    }
    if (!instance.Acquire()) return 0;
    if (headless) {
        if (!display && !options.Headless) {
            std::printf("No display (DISPLAY and WAYLAND_DISPLAY are unset): running headless.\n");
        }
        return Ls::RunHeadless(options, signals, instance);
    }
    return Ls::RunWindow(options, argc, argv, signals, show);
}
