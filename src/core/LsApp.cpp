#include "core/LsApp.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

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

namespace {

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home && *home) return home;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return "/";
}

} // namespace

std::string DataFolder(std::string_view dataSwitch) {
    if (!dataSwitch.empty()) return std::string(dataSwitch);
    // Relative values of XDG_DATA_HOME are invalid and ignored, as the base
    // directory rules say.
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/" + std::string(AppFolderName);
    return HomeFolder() + "/.local/share/" + std::string(AppFolderName);
}

std::string InstanceMutex(std::string_view folder) {
    if (folder.empty()) return std::string(InstanceMutexName);
    const TBytes digest = Sha256(Utf8(LowerCase(folder)));
    return std::string(InstanceMutexName) + "_" + Hex(digest).substr(0, 16);
}

} // namespace Ls
