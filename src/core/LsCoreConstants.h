#pragma once
// Names, file names and limits of the application core.

#include <chrono>
#include <cstddef>
#include <string_view>

namespace Ls {

inline constexpr std::string_view AppFolderName = "Larkspan";
inline constexpr std::string_view InstanceMutexName = "Larkspan_SingleInstance";
// In the data folder: the file whose lock makes a process the instance of
// that folder, and the socket on which the instance takes "show" and
// commands.
inline constexpr std::string_view InstanceLockName = "instance.lock";
inline constexpr std::string_view InstanceSocketName = "instance.sock";
// What a second start sends to the running instance.
inline constexpr std::string_view ShowMessage = "show";
// How long either end of the instance socket waits for the other, and how
// long a start waits for an instance that holds the lock but does not
// listen yet (it is starting) or any more (it is ending).
inline constexpr std::chrono::milliseconds InstanceTimeout{2000};
// A command for the running instance: this line, then the request (JSON),
// then the sender's end of writing. The request is read within
// InstanceTimeout and at most CommandRequestMax bytes of it; more is refused.
inline constexpr std::string_view CommandMessage = "command\n";
inline constexpr std::size_t CommandRequestMax = 16384;
// The answer comes back as lines. The asking side reads at most
// CommandLineMax bytes per line and CommandAnswerMax in all, and gives up
// when no line came for CommandIdle (the instance sends an empty line's
// worth of life at shorter intervals while a command takes long).
inline constexpr std::size_t CommandLineMax = 1 << 20;
inline constexpr std::size_t CommandAnswerMax = 16 << 20;
inline constexpr std::chrono::milliseconds CommandIdle{30000};
// Connections served at once; one more is closed at once.
inline constexpr int CommandSessions = 4;

inline constexpr std::string_view SettingsFileName = "settings.json";
inline constexpr std::string_view KeyFileName = "computer.key";
inline constexpr std::string_view StateFolderName = "state";
inline constexpr std::string_view TempSuffix = ".tmp";
inline constexpr std::string_view ComputerNameFallback = "PC";
inline constexpr std::size_t ComputerKeySize = 32;

// Modes of the data folder and of the key file: the user's alone.
inline constexpr unsigned DataFolderMode = 0700;
inline constexpr unsigned KeyFileMode = 0600;
inline constexpr unsigned DataFileMode = 0600;

} // namespace Ls
