#include "core/LsApp.h"

#include <cstdlib>
#include <filesystem>

#include "core/LsCoreConstants.h"
#include "crypto/LsCodec.h"
#include "crypto/LsCrypto.h"

namespace Ls {

std::string AppVersion() {
#ifdef LS_VERSION
    return LS_VERSION[0] ? LS_VERSION : "0.0.0";
#else
    return "0.0.0";
#endif
}

std::string DataFolder(std::string_view dataSwitch) {
    if (!dataSwitch.empty()) {
        // A relative folder is the one below the working folder; it is shown
        // and handed on in full, so that a start elsewhere means the same.
        std::error_code error;
        namespace fs = std::filesystem;
        std::string text = fs::absolute(fs::path(dataSwitch), error).lexically_normal().string();
        if (error) return std::string(dataSwitch);
        while (text.size() > 1 && text.back() == '/') text.pop_back();
        return text;
    }
    // Relative values of XDG_DATA_HOME are invalid and ignored, as the base
    // directory rules say.
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/" + std::string(AppFolderName);
    return HomeFolder() + "/.local/share/" + std::string(AppFolderName);
}

std::string ResolvedFolder(std::string_view folder) {
    // Links and ".", ".." and doubled or trailing "/" are resolved as far as
    // the folder exists; the rest (a folder not made yet) is taken by its text.
    std::error_code error;
    namespace fs = std::filesystem;
    fs::path path = fs::weakly_canonical(fs::path(folder), error);
    if (error) path = fs::absolute(fs::path(folder), error).lexically_normal();
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

std::string InstanceMutex(std::string_view folder) {
    if (folder.empty()) return std::string(InstanceMutexName);
    // One data folder, one instance, however the folder is spelled; folders
    // whose names differ only in letter case are different folders here.
    const std::string resolved = ResolvedFolder(folder);
    if (resolved == ResolvedFolder(DataFolder({}))) return std::string(InstanceMutexName);
    const TBytes digest = Sha256(TBytes(resolved.begin(), resolved.end()));
    return std::string(InstanceMutexName) + "_" + Hex(digest).substr(0, 16);
}

} // namespace Ls
