#pragma once
// The program's self-update: which release the feed offers, the installer's
// download proved intact by SHA-256, and the installer's start.
//
// Every function blocks; callers run them on background threads. Failures
// come back as false or an empty path plus an English text for the user.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "update/LsUpdateConst.h"

namespace Ls {

// One release as the feed describes it. An empty version means no release.
struct TRelease {
    std::string version;
    std::int64_t build = 0;
    bool beta = false;
    std::string url;
    std::int64_t size = 0;
    std::string sha256; // lower-case hexadecimal, 64 characters
    std::string notes;
};

// -1 when a is older than b, 0 when equal, 1 when newer. Dotted numbers;
// a part that is not a number counts as 0, a missing part as 0.
[[nodiscard]] int CompareVersions(std::string_view a, std::string_view b);

// Reads the feed: feedSwitch (the "updatefeed" switch's value) when it is not
// empty, else the update server's feed. True when it was read; the release
// stays empty when none is published. A set cancel flag ends the request
// within about a second, also while it is still connecting.
[[nodiscard]] bool CheckForUpdate(const std::string& feedSwitch, TRelease& release,
                                  std::string& error, const std::atomic<bool>* cancel = nullptr);

// Receives (bytes received, bytes expected); may be empty.
using TDownloadProgress = std::function<void(std::int64_t done, std::int64_t expected)>;

// Downloads the release's installer into a folder of the user's own and
// checks its length and SHA-256. Returns the file's full path, or empty with
// the error (no file is left behind then). A set cancel flag stops the
// download within one block, or about a second while it still connects.
[[nodiscard]] std::string DownloadUpdate(const TRelease& release, const TDownloadProgress& progress,
                                         const std::atomic<bool>& cancel, std::string& error);

// Starts an installer that DownloadUpdate verified in this process, detached
// from it, with the silent parameters, this instance's mutex name and the
// data folder switch of context. A path that was not verified, or whose content changed
// since, is refused.
// What the running program hands its installer: the name of its single
// instance, so the installer waits for it to end, and the "data" switch's
// value (empty when none was given).
struct TInstallerContext {
    std::string instanceName;
    std::string dataSwitch;
};
[[nodiscard]] bool RunInstaller(const std::string& path, const TInstallerContext& context,
                                std::string& error);

// Receives each block of a body (at most 64 KiB); false stops the request.
using TFetchSink = std::function<bool(const std::uint8_t* data, std::size_t count)>;

// The connect and stall time-outs of a request: the designed ones unless a
// test passes shorter ones.
struct TUpdateTimeouts {
    long connectMs = UpdateConst::ConnectTimeoutMs;
    long stallMs = UpdateConst::StallTimeoutMs;
};

// One GET with the program's user agent and those time-outs. status and length
// (the "Content-Length", -1 when absent) are set before the first block
// reaches the sink; the body goes to the sink whatever the status.
[[nodiscard]] bool FetchUrl(const std::string& address, int& status, std::int64_t& length,
                            const TFetchSink& sink, std::string& error,
                            const TUpdateTimeouts& timeouts = {},
                            const std::atomic<bool>* cancel = nullptr);

// The feed address in effect and the page where the user downloads by hand.
[[nodiscard]] std::string UpdateFeedAddress(const std::string& feedSwitch);
[[nodiscard]] std::string DownloadPageAddress();

// Test seam: the update server's base address (scheme, host, "/"), from
// which the feed address, the accepted release urls and the host named in
// "No connection to ..." derive. The program never changes it.
[[nodiscard]] std::string UpdateServerBase();
void SetUpdateServerBase(const std::string& base);

} // namespace Ls
