#pragma once
// Every address, limit and time-out of the update check, the download and the
// installer start.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Ls::UpdateConst {

// The maker's update server. The release url must start with this exact text
// (the final "/" keeps "host.example.evil" from passing as "host.example").
inline constexpr std::string_view ServerBase = "https://updates.larkspan.app/";
inline constexpr std::string_view FeedPath = "api/desktop/latest?platform=linux";
inline constexpr std::string_view DownloadPagePath = "download";

inline constexpr std::string_view UserAgentPrefix = "Larkspan/";
inline constexpr std::string_view UserAgentSuffix = " (Linux)";

// Time-outs: establishing the connection, and the longest stall while the
// request is sent or the answer received. There is deliberately no cap on
// the whole transfer: a slow but steady installer download must finish.
inline constexpr long ConnectTimeoutMs = 15'000;
inline constexpr long StallTimeoutMs = 30'000;
inline constexpr long MaxRedirects = 10;

inline constexpr std::size_t BlockSize = 65'536;
inline constexpr std::size_t MaxFeedBytes = 1'048'576;
inline constexpr std::size_t Sha256HexLength = 64;

inline constexpr int HttpOk = 200;
inline constexpr int HttpNotFound = 404;

// The installer file, in this folder of the user's cache folder
// ($XDG_CACHE_HOME, else ~/.cache).
inline constexpr std::string_view CacheFolderName = "Larkspan";
inline constexpr std::string_view InstallerPrefix = "Larkspan-Setup-";
inline constexpr std::string_view InstallerSuffix = ".run";

// The installer's command line, before "/MUTEX=" and "/DATA=".
inline constexpr std::string_view InstallerFixedArguments[] = {"/VERYSILENT", "/SUPPRESSMSGBOXES",
                                                               "/NORESTART", "/SP-"};
inline constexpr std::string_view MutexArgument = "/MUTEX=";
inline constexpr std::string_view DataArgument = "/DATA=";

// Texts for the user.
inline constexpr std::string_view ErrNoConnectionPrefix = "No connection to ";
inline constexpr std::string_view ErrConnectionPrefix = "Connection error ";
inline constexpr std::string_view ErrInterrupted = "The connection was interrupted.";
inline constexpr std::string_view ErrCancelled = "Cancelled.";
inline constexpr std::string_view ErrServerAnsweredPrefix = "The update server answered ";
inline constexpr std::string_view ErrUnexpectedAnswer =
    "The update server sent an unexpected answer.";
inline constexpr std::string_view ErrDamaged = "The downloaded file was damaged.";
inline constexpr std::string_view ErrDiskFull = "Could not save the update: the disk may be full.";
inline constexpr std::string_view ErrNoSha256 = "SHA-256 is not available.";

} // namespace Ls::UpdateConst
