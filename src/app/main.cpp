// Program entry. One process per user and data folder: a second start hands
// over with "show" and ends at once, or, with a command (/status ...), asks
// the running one and prints the answer. With a display the program is a
// desktop window; without one (neither DISPLAY nor WAYLAND_DISPLAY set, or
// none that answers), or with /headless, it runs headless and reports on
// standard output until SIGINT or SIGTERM. Both serve the terminal's
// commands. The terminal's linking flows (/addphone,
// /addcomputer) always run headless. A command line with a switch the
// program does not know starts nothing.
#include <clocale>
#include <cstdio>

#include "app/LsCommandClient.h"
#include "app/LsHeadless.h"
#include "app/LsOptions.h"
#include "app/LsTerminal.h"
#include "app/window/LsDisplay.h"
#include "app/window/LsWindowRun.h"
#include "core/LsApp.h"
#include "core/LsMemory.h"

namespace {

int PrintTo(std::FILE* to, const std::string& text, int code) {
    std::fprintf(to, "%s\n", text.c_str());
    return code;
}

// Help, the version or a refused switch; nullopt when the program runs.
std::optional<int> Answered(const Ls::TSwitchCheck& check) {
    switch (check.Kind) {
    case Ls::TSwitchCheck::TKind::Help: return PrintTo(stdout, Ls::UsageText(), 0);
    case Ls::TSwitchCheck::TKind::Version:
        return PrintTo(stdout, "Larkspan " + Ls::AppVersion(), 0);
    case Ls::TSwitchCheck::TKind::Refused: return PrintTo(stderr, check.Line, check.Code);
    case Ls::TSwitchCheck::TKind::Run: break;
    }
    return std::nullopt;
}

// Why this start does not run: another one has the data folder, or the
// folder cannot be used. 0 for a window's second start, which handed over.
int NotStarted(const Ls::TAppOptions& options, const Ls::TInstanceLock& instance) {
    const std::string data = options.DataSwitch.empty() ? "" : " \"/data=" + options.DataDir + "\"";
    if (!instance.OtherRunning()) {
        return PrintTo(stderr,
                       "Larkspan cannot use the data folder " + options.DataDir + ": " +
                           instance.Error() + ".",
                       Ls::CommandFailed);
    }
    if (!options.Headless) return 0;
    return PrintTo(stderr,
                   "Larkspan already runs with the data folder " + options.DataDir +
                       ". See what it does with: larkspan /status" + data,
                   Ls::CommandFailed);
}

} // namespace

int main(int argc, char** argv) {
    Ls::MapLargeBlocks();
    // Numbers in texts for the user (sizes) take the user's decimal separator.
    // Only LC_NUMERIC: the wire and file formats write and read numbers
    // without the C locale (the JSON writer and reader are locale-free).
    std::setlocale(LC_NUMERIC, "");
    const Ls::TArguments arguments = Ls::Arguments(argc, argv);
    if (const auto code = Answered(Ls::CheckSwitches(arguments))) return *code;
    const Ls::TAppOptions options = Ls::ParseOptions(arguments);
    std::string error;
    if (const auto command = Ls::CommandOf(arguments, error)) {
        if (const auto code = Ls::RunCommand(options, *command)) return *code;
    } else if (!error.empty()) {
        return PrintTo(stderr, error, Ls::CommandFailed);
    }
    // Only a start that would open the window needs a display that answers.
    const bool window = !options.Headless && !options.AddPhone && !options.AddComputer;
    const Ls::TDisplayCheck display = window ? Ls::CheckDisplay() : Ls::TDisplayCheck{};
    const bool headless = !window || !display.Usable;
    const int signals = Ls::BlockStopSignals();
    Ls::TInstanceLock instance(options.DataDir);
    Ls::TShowRelay show;
    if (headless) {
        instance.OnShow = [] {
            Ls::PrintLine("Another start of Larkspan with this data folder was asked to show; "
                          "running headless, there is nothing to show.");
        };
    } else {
        instance.OnShow = [&show] { show.Fire(); };
    }
    // A second /headless has nothing to show: it only says what runs.
    if (!instance.Acquire(!options.Headless)) return NotStarted(options, instance);
    if (headless) {
        if (window) Ls::PrintLine(display.Line);
        return Ls::RunHeadless(options, signals, instance);
    }
    return Ls::RunWindow(options, argc, argv, signals, show, instance);
}
