#pragma once
// Pieces shared by the update's source files; not part of the public header.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Ls::UpdateDetail {

// The installer's file name for a release version; empty when the version
// could not be a plain file name (it comes from the network).
[[nodiscard]] std::string InstallerFileName(const std::string& version);

// The host of the update server's base address, for the no-connection text.
[[nodiscard]] std::string UpdateServerHost();

// Digests of the installers that DownloadUpdate verified in this process, by
// path; RunInstaller starts nothing else.
void RememberVerified(const std::string& path, const std::string& sha256Hex);
[[nodiscard]] std::optional<std::string> VerifiedDigest(const std::string& path);

// --- Platform side (LsUpdatePlatform_<os>.cpp) ---

// The folder for installers in the user's own cache folder, created with
// its parents and kept private to this user; empty with the system's text.
[[nodiscard]] std::string PrepareUpdateFolder(std::string& error);

// The installer file while it is being written.
class TInstallerFile {
public:
    TInstallerFile() = default;
    ~TInstallerFile();
    TInstallerFile(const TInstallerFile&) = delete;
    TInstallerFile& operator=(const TInstallerFile&) = delete;

    // Replaces any earlier file of that name; false with the system's text.
    [[nodiscard]] bool Create(const std::string& path, std::string& error);
    // False on a failed or short write.
    [[nodiscard]] bool Write(const void* data, std::size_t count);
    [[nodiscard]] bool MakeExecutable();
    [[nodiscard]] bool Close();
    // Closes and deletes the file.
    void Remove();

private:
    std::string FPath;
    int FHandle = -1;
};

// SHA-256 of a file's content; false with the system's text.
[[nodiscard]] bool HashFile(const std::string& path, std::string& sha256Hex, std::string& error);

// Starts arguments[0] with these arguments (no shell), in a session of its
// own and not as a child of this process; false with the system's text.
[[nodiscard]] bool StartDetached(const std::vector<std::string>& arguments, std::string& error);

} // namespace Ls::UpdateDetail
