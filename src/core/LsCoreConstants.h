#pragma once
// Names, file names and limits of the application core.

#include <chrono>
#include <string_view>

namespace Ls {

inline constexpr std::string_view AppFolderName = "Larkspan";
inline constexpr std::string_view InstanceMutexName = "Larkspan_SingleInstance";
// What a second start sends to the running instance.
inline constexpr std::string_view ShowMessage = "show";
// How long either end of the instance socket waits for the other.
inline constexpr std::chrono::milliseconds InstanceTimeout{2000};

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
