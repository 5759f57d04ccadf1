#pragma once
// The controller's options from the command line and the environment; the
// window and the headless program build them alike.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "app/LsOptions.h"
#include "app/control/LsAutostart.h"
#include "app/control/LsController.h"
#include "core/LsApp.h"

namespace Ls {

[[nodiscard]] inline std::string EnvText(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// firstRunAutostart: the window turns "Start at login" on at the first run
// without /data=; the headless program does not.
[[nodiscard]] inline TControlOptions ControlOptionsFor(const TAppOptions& app,
                                                       bool firstRunAutostart) {
    TControlOptions options;
    options.DataDir = app.DataDir;
    options.DataSwitch = !app.DataSwitch.empty();
    options.InstanceName = InstanceMutex(app.DataSwitch);
    options.FeedSwitch = app.FeedSwitch;
    options.TestPair = app.TestPair;
    options.AutostartFile = AutostartFile(EnvText("HOME"), EnvText("XDG_CONFIG_HOME"));
    options.ServiceFolders = ServiceFolders(EnvText("HOME"), EnvText("XDG_CONFIG_HOME"));
    std::error_code error;
    options.ProgramPath = std::filesystem::read_symlink("/proc/self/exe", error).string();
    options.FirstRunAutostart = firstRunAutostart;
    return options;
}

} // namespace Ls
