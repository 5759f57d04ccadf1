// Program entry. One process per user and data folder: a second start hands
// over with "show" and ends at once, or, with a command (/status ...), asks
// the running one and prints the answer. There is no window in this build yet:
// the program always runs headless (as with /headless), reporting on
// standard output until SIGINT or SIGTERM.
#include <clocale>
#include <cstdio>

#include "app/LsCommandClient.h"
#include "app/LsHeadless.h"
#include "app/LsOptions.h"
#include "core/LsApp.h"

int main(int argc, char** argv) {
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
    const int signals = Ls::BlockStopSignals();
    Ls::TInstanceLock instance(Ls::InstanceMutex(options.DataSwitch));
    instance.OnShow = [] {
        std::printf("Another start of Larkspan with this data folder was asked to show; "
                    "running headless, there is nothing to show.\n");
        std::fflush(stdout);
    };
    if (!instance.Acquire()) return 0;
    // Until the window exists, every start runs headless.
    return Ls::RunHeadless(options, signals, instance);
}
