#include "app/LsOptions.h"

#include "core/LsApp.h"

namespace Ls {

TAppOptions ParseOptions(const TArguments& arguments) {
    TAppOptions options;
    options.DataSwitch = SwitchValue(arguments, "data");
    options.DataDir = DataFolder(options.DataSwitch);
    options.FeedSwitch = SwitchValue(arguments, "updatefeed");
    options.Theme = SwitchValue(arguments, "theme");
    options.TestPair = SwitchValue(arguments, "testpair");
    options.TestLink = SwitchValue(arguments, "testlink");
    options.Autostart = HasFlag(arguments, "autostart");
    options.Headless = HasFlag(arguments, "headless");
    options.TestUpdate = HasFlag(arguments, "testupdate");
    options.AddPhone = HasFlag(arguments, "addphone");
    options.ComputerTarget = SwitchValue(arguments, "addcomputer");
    options.AddComputer = HasFlag(arguments, "addcomputer") || !options.ComputerTarget.empty();
    return options;
}

} // namespace Ls
