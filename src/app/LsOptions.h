#pragma once
// The command line, read once at the program's entry; everything below gets
// the values it needs passed in.

#include <string>

#include "crypto/LsCodec.h"

namespace Ls {

struct TAppOptions {
    std::string DataSwitch;  // /data=: the data folder itself; empty for the default
    std::string DataDir;     // the data folder in effect, absolute
    std::string FeedSwitch;  // /updatefeed=
    std::string Theme;       // /theme=: "dark" forces the dark palette, another value the light one
    std::string TestPair;    // /testpair=<device folder>|<local folder>
    std::string TestLink;    // /testlink=<file>: the add-phone flow writes its address there
    bool Autostart = false;  // /autostart: started at login, hidden
    bool Headless = false;   // /headless
    bool TestUpdate = false; // /testupdate
    bool AddPhone = false;   // /addphone
    bool AddComputer = false;   // /addcomputer or /addcomputer=<target>
    std::string ComputerTarget; // the value of /addcomputer=
};

[[nodiscard]] TAppOptions ParseOptions(const TArguments& arguments);

// What the command line asks before anything starts.
struct TSwitchCheck {
    enum class TKind {
        Run,     // nothing wrong: run (or send the command)
        Help,    // /help, --help, -h, /?: print the usage
        Version, // /version, --version: print the version
        Refused, // Line says what is wrong; exit with Code
    };
    TKind Kind = TKind::Run;
    std::string Line;
    int Code = 0;
};
// Every argument must be a switch the program knows, in its form: a flag
// without a value ("/" or "-" before it), a valued switch with "/" and "=".
[[nodiscard]] TSwitchCheck CheckSwitches(const TArguments& arguments);

// The usage: the program's switches and the commands of a running instance.
[[nodiscard]] std::string UsageText();

} // namespace Ls
