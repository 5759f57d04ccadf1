/*
 * Puts paths into a normal form, decides whether a path belongs to a shared folder, and derives
 * names for temporary files. PathAllowed joins two checks: a text comparison by InsideFolder, then
 * StaysInside, which asks the file system where links really lead. The text comparison does not
 * interpret "..", so it relies on paths that went through NormalPath first.
 */
#include "server/LsServerPaths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "crypto/LsCrypto.h"
#include "server/LsServerConst.h"

namespace Ls {

namespace {

std::string WorkingFolder() {
    // With a null buffer getcwd allocates the result itself, so it has to be released with free.
    std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0), &std::free);
    return cwd ? std::string(cwd.get()) : std::string("/");
}

// The file system's own resolution; empty when it fails (errno tells why).
std::string RealPath(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : std::string();
}

} // namespace

// Works on the text alone and does not resolve links: "/a/./b//../c" becomes "/a/c". A ".." at the
// root is dropped, and an empty path stays empty so callers can detect it.
std::string NormalPath(const std::string& path) {
    if (path.empty()) return path;
    std::string full = path[0] == '/' ? path : WorkingFolder() + "/" + path;
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= full.size()) {
        std::size_t end = full.find('/', start);
        if (end == std::string::npos) end = full.size();
        std::string part = full.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(std::move(part));
        }
        start = end + 1;
    }
    std::string result;
    for (const auto& part : parts) result += "/" + part;
    return result.empty() ? std::string("/") : result;
}

std::string ParentPath(const std::string& path) {
    std::size_t slash = path.rfind('/');
    // The parent of "/" is "/" again, so loops that climb need their own stop.
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

std::string LastComponent(const std::string& path) {
    if (path == "/") return path;
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool InsideFolder(const std::string& path, const std::string& folder) {
    if (folder.empty() || path.empty()) return false;
    if (path == folder) return true;
    // The added slash keeps "/a/bc" from counting as inside "/a/b".
    std::string prefix = folder.back() == '/' ? folder : folder + "/";
    return path.compare(0, prefix.size(), prefix) == 0;
}

// A path that does not exist yet is judged by its nearest existing ancestor: for "/s/new/x" with
// only "/s" present, the probes are "/s/new/x", "/s/new" and "/s".
bool StaysInside(const std::string& path, const std::string& folder) {
    std::string realFolder = RealPath(folder);
    if (realFolder.empty()) return false;
    std::string probe = path;
    for (;;) {
        std::string real = RealPath(probe);
        if (!real.empty()) return InsideFolder(real, realFolder);
        // errno still belongs to RealPath here, so no other call may come between. Errors other
        // than a missing component, such as denied access, refuse the path.
        if (errno != ENOENT && errno != ENOTDIR) return false;
        struct stat st {};
        // NOTE: a link whose target is missing would be followed by a later
        // create; judging its parent instead would let it point anywhere.
        if (lstat(probe.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return false;
        if (probe == "/") return false;
        probe = ParentPath(probe);
    }
}

bool PathAllowed(const std::vector<std::string>& folders, const std::string& path) {
    // C calls stop at a NUL byte, so they would act on a shorter path than the one compared here.
    if (path.empty() || path.find('\0') != std::string::npos) return false;
    for (const auto& folder : folders) {
        if (InsideFolder(path, folder) && StaysInside(path, folder)) return true;
    }
    return false;
}

std::string SharedRelative(const std::vector<std::string>& folders, const std::string& path) {
    for (const auto& folder : folders) {
        if (path.size() > folder.size() && InsideFolder(path, folder)) {
            // Below "/" only the leading slash is cut; elsewhere the folder and its slash go:
            // "/s/a/b" in "/s" gives "a/b".
            return path.substr(folder == "/" ? 1 : folder.size() + 1);
        }
    }
    return LastComponent(path);
}

std::string SharedFolderName(const std::vector<std::string>& folders, const std::string& path) {
    for (const auto& folder : folders) {
        if (InsideFolder(path, folder)) return LastComponent(folder);
    }
    return {};
}

std::string TempFilePrefix(const std::string& wirePath) {
    // Sixteen hex digits keep 64 bits of the hash. The prefix depends on the path alone, so it
    // stays the same when size or time change.
    std::string hash = Hex(Sha256(wirePath.data(), wirePath.size())).substr(0, 16);
    return std::string(ServerTempPrefix) + hash + "-";
}

std::string TempFileName(const std::string& wirePath, std::int64_t size, std::int64_t modified) {
    return TempFilePrefix(wirePath) + std::to_string(size) + "-" + std::to_string(modified) +
           ServerTempSuffix;
}

// Nearest first, without the path itself or "/": "/a/b/c" gives "/a/b" and "/a".
std::vector<std::string> Ancestors(const std::string& path) {
    std::vector<std::string> result;
    std::string previous = path;
    std::string parent = ParentPath(path);
    while (parent != "/" && parent != previous) {
        result.push_back(parent);
        previous = parent;
        parent = ParentPath(parent);
    }
    return result;
}

} // namespace Ls
