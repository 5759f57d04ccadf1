/*
 * Decides whether a path lies in a shared folder, and derives relative and temporary names from
 * paths. NormalPath makes a path absolute and plain, which the text comparison in InsideFolder
 * relies on. StaysInside repeats that comparison with symbolic links resolved, and PathAllowed
 * demands both for the same folder. The naming helpers work on text alone.
 */
#include "server/LsServerPaths.h"

#include <filesystem>
#include <system_error>

#include "crypto/LsCrypto.h"
#include "server/LsServerConst.h"

namespace Ls {

namespace {

std::string WorkingFolder() {
    std::error_code error;
    const std::filesystem::path cwd = std::filesystem::current_path(error);
    return error ? std::string("/") : cwd.string();
}

} // namespace

// Works on text without asking the disk: "/srv//data/./x/../y/" becomes "/srv/data/y", and ".." at
// the root is dropped. An empty path stays empty, which UpdateWatches uses to skip it.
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

// The parent of "/" is "/" again, so a loop that climbs must test for the root itself.
std::string ParentPath(const std::string& path) {
    std::size_t slash = path.rfind('/');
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
    // The closing slash keeps "/srv/database" out of "/srv/data"; the root already has one.
    std::string prefix = folder.back() == '/' ? folder : folder + "/";
    return path.compare(0, prefix.size(), prefix) == 0;
}

// Climbs to the nearest part that exists, so a file yet to be created can be judged. For
// "/srv/data/new/a.txt" with "new" missing, "/srv/data" decides. The folder is resolved as well,
// since it may itself be reached through a link.
bool StaysInside(const std::string& path, const std::string& folder, TLocalFs& fs) {
    std::string realFolder = fs.RealPath(folder);
    if (realFolder.empty()) return false;
    std::string probe = path;
    for (;;) {
        TFsResult why;
        std::string real = fs.RealPath(probe, &why);
        if (!real.empty()) return InsideFolder(real, realFolder);
        // Only absence permits climbing; after another error the real place is unknown, so the
        // answer is no.
        if (why.error != TFsError::NotFound && why.error != TFsError::NotFolder) return false;
        TFileFacts facts;
        // NOTE: a link whose target is missing would be followed by a later
        // create; judging its parent instead would let it point anywhere.
        if (fs.PathFacts(probe, facts, false) && facts.IsLink()) return false;
        if (probe == "/") return false;
        probe = ParentPath(probe);
    }
}

bool PathAllowed(const std::vector<std::string>& folders, const std::string& path, TLocalFs& fs) {
    // C calls end a path at its first NUL, so the path opened could differ from the one compared.
    if (path.empty() || path.find('\0') != std::string::npos) return false;
    for (const auto& folder : folders) {
        if (InsideFolder(path, folder) && StaysInside(path, folder, fs)) return true;
    }
    return false;
}

// The first folder that contains the path wins, so order matters for nested ones: "/srv/data/a/b"
// under "/srv/data" gives "a/b". A path equal to its folder falls through to the last component.
std::string SharedRelative(const std::vector<std::string>& folders, const std::string& path) {
    for (const auto& folder : folders) {
        if (path.size() > folder.size() && InsideFolder(path, folder)) {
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

// The hash turns a path of any length, slashes included, into 16 hex digits fit for a file name.
// The prefix depends on the path alone, whatever the size and time.
std::string TempFilePrefix(const std::string& wirePath) {
    std::string hash = Hex(Sha256(wirePath.data(), wirePath.size())).substr(0, 16);
    return std::string(ServerTempPrefix) + hash + "-";
}

std::string TempFileName(const std::string& wirePath, std::int64_t size, std::int64_t modified) {
    return TempFilePrefix(wirePath) + std::to_string(size) + "-" + std::to_string(modified) +
           ServerTempSuffix;
}

// Nearest first, without the path itself or the root: "/a/b/c" gives "/a/b", then "/a".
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
