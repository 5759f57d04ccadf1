/*
 * Works out what a folder listing offers and in what order, from text and mount records handed in.
 * KnownFolders turns the user-dirs text into candidate paths, DriveMounts filters the mount table
 * down to drives, and DriveName labels them. Nothing here reads the disk or keeps state between
 * calls, so the caller fetches the inputs and checks that the returned paths exist.
 */
#include "server/LsServerListing.h"

#include <algorithm>
#include <map>
#include <sstream>

#include "files/LsMounts.h"

namespace Ls {

namespace {

std::string JoinPath(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Folding goes upward, which places "_" after the letters; other bytes, UTF-8 sequences included,
// pass unchanged.
char FoldLetter(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// True keeps a mount out of the drives. Types must match whole; squashfs, iso9660 and udf hold
// real files but are left out too.
bool IsPseudoFs(const std::string& type) {
    static const char* const pseudo[] = {
        "proc",      "sysfs",      "devtmpfs",        "devpts",     "tmpfs",       "cgroup",
        "cgroup2",   "securityfs", "pstore",          "debugfs",    "tracefs",     "mqueue",
        "hugetlbfs", "configfs",   "fusectl",         "autofs",     "binfmt_misc", "bpf",
        "nsfs",      "ramfs",      "efivarfs",        "rpc_pipefs", "selinuxfs",   "squashfs",
        "iso9660",   "udf",        "fuse.gvfsd-fuse", "fuse.portal"};
    for (const char* name : pseudo) {
        if (type == name) return true;
    }
    return IsNetworkFsType(type);
}

bool IsDriveMountPoint(const std::string& point) {
    // Counts the path components below the prefix, or -1 when nothing follows it:
    // "/run/media/user/USB" has one slash after "/run/media/", so 2.
    auto depthBelow = [&](const std::string& prefix) -> int {
        if (point.size() <= prefix.size() || point.compare(0, prefix.size(), prefix) != 0) {
            return -1;
        }
        return static_cast<int>(std::count(point.begin() + prefix.size(), point.end(), '/')) + 1;
    };
    return point == "/" || point == "/home" || depthBelow("/mnt/") == 1 ||
           depthBelow("/media/") == 1 || depthBelow("/run/media/") == 2;
}

} // namespace

int CompareText(const std::string& a, const std::string& b) {
    std::size_t count = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < count; ++i) {
        // Compared unsigned, or bytes above 0x7F could be negative and sort before ASCII.
        auto x = static_cast<unsigned char>(FoldLetter(a[i]));
        auto y = static_cast<unsigned char>(FoldLetter(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::vector<std::string> KnownFolders(const std::string& home, const std::string& userDirsText) {
    static const std::pair<const char*, const char*> kinds[] = {
        {"XDG_DESKTOP_DIR", "Desktop"},    {"XDG_DOCUMENTS_DIR", "Documents"},
        {"XDG_DOWNLOAD_DIR", "Downloads"}, {"XDG_PICTURES_DIR", "Pictures"},
        {"XDG_MUSIC_DIR", "Music"},        {"XDG_VIDEOS_DIR", "Videos"},
    };
    std::map<std::string, std::string> entries;
    std::istringstream lines(userDirsText);
    for (std::string line; std::getline(lines, line);) {
        std::size_t equals = line.find('=');
        if (line.empty() || line[0] == '#' || equals == std::string::npos) continue;
        std::string value = line.substr(equals + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        // With home "/home/u", "$HOME/Music" becomes "/home/u/Music". A value still not absolute
        // is dropped, and the conventional name is used instead.
        if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
        if (!value.empty() && value[0] == '/') entries[line.substr(0, equals)] = value;
    }
    // Trailing slashes go so that "$HOME/" equals the home folder in the test below; "/" itself is
    // kept.
    auto trimmed = [](std::string path) {
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        return path;
    };
    std::vector<std::string> folders;
    for (const auto& [key, name] : kinds) {
        auto found = entries.find(key);
        std::string path = trimmed(found != entries.end() ? found->second : JoinPath(home, name));
        if (path != trimmed(home)) folders.push_back(path);
    }
    folders.push_back(trimmed(home));
    return folders;
}

std::vector<TMount> DriveMounts(const std::vector<TMount>& mounts) {
    std::vector<TMount> drives;
    for (const auto& mount : mounts) {
        if (!IsDriveMountPoint(mount.Point)) continue;
        // A later mount on the same point hides the earlier one.
        auto same = std::find_if(drives.begin(), drives.end(),
                                 [&](const TMount& m) { return m.Point == mount.Point; });
        // Erased before the type is tested: a tmpfs mounted over "/mnt/data" must also remove the
        // disk it hides, though it is not added itself.
        if (same != drives.end()) drives.erase(same);
        if (!IsPseudoFs(mount.Type)) drives.push_back(mount);
    }
    return drives;
}

std::string DriveName(const std::string& label, const std::string& mountPoint) {
    return (label.empty() ? std::string("Local Disk") : label) + " (" + mountPoint + ")";
}

} // namespace Ls
