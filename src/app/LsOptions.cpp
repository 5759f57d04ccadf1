#include "app/LsOptions.h"

#include <array>
#include <string_view>

#include "app/control/LsCommands.h"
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

namespace {

// Switches of the program itself (the commands are CommandNames()).
constexpr std::array<std::string_view, 6> Flags = {"autostart", "headless", "testupdate",
                                                   "json",      "yes",      "addphone"};
constexpr std::array<std::string_view, 5> Valued = {"data", "theme", "updatefeed", "testpair",
                                                    "testlink"};

template <typename List> bool In(const List& list, std::string_view name) {
    for (const auto& item : list) {
        if (item == name) return true;
    }
    return false;
}

bool IsCommand(std::string_view name) {
    for (const std::string& command : CommandNames()) {
        if (command == name) return true;
    }
    return false;
}

TSwitchCheck Refuse(std::string line, int code) {
    return {TSwitchCheck::TKind::Refused, std::move(line), code};
}

// The value of a switch of the program's own; empty when it is fine.
std::string ValueProblem(const std::string& name, const std::string& value) {
    const std::string lower = LowerCase(value);
    if (name == "theme" && !value.empty() && lower != "dark" && lower != "light") {
        return "Malformed value: /theme=dark or /theme=light.";
    }
    if (name == "testpair" && !value.empty() && value.find('|') == std::string::npos) {
        return "Malformed value: /testpair=\"DEVICE FOLDER|LOCAL FOLDER\" needs a \"|\".";
    }
    return {};
}

// One argument: empty when it is a switch in its form.
TSwitchCheck CheckOne(const std::string& argument) {
    const std::string unknown = " larkspan /help lists the switches.";
    if (argument.empty() || (argument[0] != '/' && argument[0] != '-')) {
        return Refuse("Unknown argument \"" + argument + "\": switches begin with \"/\"." + unknown,
                      2);
    }
    const std::size_t equals = argument.find('=');
    const std::string name = LowerCase(argument.substr(1, equals == std::string::npos ? equals
                                                                                      : equals - 1));
    const std::string shown = argument.substr(0, equals);
    if (equals == std::string::npos) {
        // A flag: "/" or "-"; a command only with "/".
        if (In(Flags, name) || (argument[0] == '/' && (IsCommand(name) || name == "addcomputer"))) {
            return {};
        }
        if (In(Valued, name)) return Refuse(shown + " needs a value: " + shown + "=...", 2);
        return Refuse("Unknown switch " + shown + "." + unknown, 2);
    }
    const std::string value = argument.substr(equals + 1);
    if (argument[0] == '/' && In(Valued, name)) {
        if (std::string problem = ValueProblem(name, value); !problem.empty()) {
            return Refuse(problem, 2);
        }
        return {};
    }
    if (argument[0] == '/' && IsCommand(name)) {
        if (std::string problem = CommandValueProblem(name, value); !problem.empty()) {
            return Refuse(problem, CommandFailed);
        }
        return {};
    }
    if (In(Flags, name)) return Refuse(shown + " takes no value." + unknown, 2);
    return Refuse("Unknown switch " + shown + "." + unknown, 2);
}

} // namespace

TSwitchCheck CheckSwitches(const TArguments& arguments) {
    for (const std::string& argument : arguments) {
        const std::string lower = LowerCase(argument);
        if (lower == "/help" || lower == "-help" || lower == "--help" || lower == "-h" ||
            lower == "/?" || lower == "-?") {
            return {TSwitchCheck::TKind::Help};
        }
        if (lower == "/version" || lower == "-version" || lower == "--version") {
            return {TSwitchCheck::TKind::Version};
        }
    }
    for (const std::string& argument : arguments) {
        if (TSwitchCheck check = CheckOne(argument); check.Kind != TSwitchCheck::TKind::Run) {
            return check;
        }
    }
    return {};
}

} // namespace Ls
