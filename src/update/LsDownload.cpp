// The installer's download: written and hashed in one pass, kept only when
// its length and SHA-256 match the release.

#include "crypto/LsCodec.h"
#include "crypto/LsCrypto.h"
#include "update/LsUpdate.h"
#include "update/LsUpdateConst.h"
#include "update/LsUpdateInternal.h"

namespace Ls {
namespace {

namespace C = UpdateConst;
using namespace UpdateDetail;

struct TDownloadRun {
    const TRelease& release;
    const TDownloadProgress& progress;
    const std::atomic<bool>& cancel;
    TInstallerFile& file;
    TSha256Stream& hash;
    int status = 0;
    std::int64_t received = 0;
    bool saveFailed = false;
    // The server sent more than the release's size: no need to fill the disk
    // with the rest of a file that can only be damaged.
    bool overlong = false;

    bool Take(const std::uint8_t* data, std::size_t count) {
        if (cancel.load()) return false;
        if (status == C::HttpOk) {
            if (received + static_cast<std::int64_t>(count) > release.size) {
                overlong = true;
                return false;
            }
            if (!file.Write(data, count)) {
                saveFailed = true;
                return false;
            }
        }
        hash.Add(data, count);
        received += static_cast<std::int64_t>(count);
        if (progress) progress(received, release.size);
        return true;
    }
};

// The first rule that applies decides; empty means success.
std::string Outcome(const TDownloadRun& run, bool fetched, const std::string& fetchError,
                    const std::string& digest) {
    if (digest.empty()) return std::string(C::ErrNoSha256);
    if (run.saveFailed) return std::string(C::ErrDiskFull);
    if (run.overlong) return std::string(C::ErrDamaged);
    if (!fetched) return fetchError;
    if (run.status != C::HttpOk) {
        return std::string(C::ErrServerAnsweredPrefix) + std::to_string(run.status) + ".";
    }
    if (run.received != run.release.size || digest != run.release.sha256) {
        return std::string(C::ErrDamaged);
    }
    return {};
}

std::string Fail(TInstallerFile& file, std::string& error, std::string text) {
    file.Remove();
    error = std::move(text);
    return {};
}

} // namespace

std::string DownloadUpdate(const TRelease& release, const TDownloadProgress& progress,
                           const std::atomic<bool>& cancel, std::string& error) {
    const std::string name = InstallerFileName(release.version);
    if (name.empty() || release.size <= 0) {
        error = C::ErrUnexpectedAnswer;
        return {};
    }
    const std::string folder = PrepareUpdateFolder(error);
    if (folder.empty()) return {};
    const std::string path = folder + "/" + name;
    TInstallerFile file;
    if (!file.Create(path, error)) return {};
    TSha256Stream hash;
    if (!hash.Ok()) return Fail(file, error, std::string(C::ErrNoSha256));
    TDownloadRun run{release, progress, cancel, file, hash};
    const TFetchSink sink = [&run](const std::uint8_t* data, std::size_t count) {
        return run.Take(data, count);
    };
    std::int64_t length = -1;
    std::string fetchError;
    const bool fetched = FetchUrl(release.url, run.status, length, sink, fetchError, {}, &cancel);
    const std::string digest = Hex(hash.Finish());
    std::string failure = Outcome(run, fetched, fetchError, digest);
    if (failure.empty() && (!file.MakeExecutable() || !file.Close())) failure = C::ErrDiskFull;
    if (!failure.empty()) return Fail(file, error, std::move(failure));
    RememberVerified(path, digest);
    return path;
}

} // namespace Ls
