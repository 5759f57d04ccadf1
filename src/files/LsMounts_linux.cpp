// Mount table of this process from /proc/self/mountinfo.

#include "files/LsMounts.h"

#include <array>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace Ls {

namespace {

// mountinfo escapes space, tab, newline and backslash as \ooo.
std::string Unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            const std::string_view digits = text.substr(i + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string_view::npos) {
                out += static_cast<char>(std::stoi(std::string(digits), nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (start < line.size()) {
        const std::size_t space = line.find(' ', start);
        const std::size_t end = space == std::string_view::npos ? line.size() : space;
        if (end > start) fields.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return fields;
}

bool IsUnder(const std::string& path, const std::string& point) {
    if (point == "/") return !path.empty() && path.front() == '/';
    return path == point ||
           (path.size() > point.size() && path.compare(0, point.size(), point) == 0 &&
            path[point.size()] == '/');
}

} // namespace

std::vector<TMount> ParseMountInfo(std::string_view text) {
    // id parent major:minor root point options [optional...] - type source super
    std::vector<TMount> mounts;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::vector<std::string_view> fields = Fields(text.substr(start, end - start));
        start = end + 1;
        std::size_t dash = 6;
        while (dash < fields.size() && fields[dash] != "-") ++dash;
        if (fields.size() < 7 || dash + 1 >= fields.size()) continue;
        mounts.push_back({Unescape(fields[4]), std::string(fields[dash + 1])});
    }
    return mounts;
}

std::optional<TMount> MountOf(const std::vector<TMount>& mounts, const std::string& resolvedPath) {
    std::optional<TMount> best;
    for (const TMount& mount : mounts) {
        if (IsUnder(resolvedPath, mount.Point) &&
            (!best || mount.Point.size() >= best->Point.size())) {
            best = mount;
        }
    }
    return best;
}

std::string ResolvedPath(const std::string& path) {
    if (path.empty() || path.front() != '/') return {};
    std::string head = path;
    std::string tail;
    while (true) {
        char buffer[PATH_MAX];
        if (realpath(head.c_str(), buffer)) {
            std::string out = buffer;
            if (!tail.empty()) out += (out == "/" ? "" : "/") + tail;
            return out;
        }
        const std::size_t slash = head.rfind('/');
        if (slash == std::string::npos || head == "/") return {};
        const std::string leaf = head.substr(slash + 1);
        tail = tail.empty() ? leaf : leaf + "/" + tail;
        head = slash == 0 ? "/" : head.substr(0, slash);
    }
}

std::optional<TMount> MountOfPath(const std::string& path) {
    const std::string resolved = ResolvedPath(path);
    if (resolved.empty()) return std::nullopt;
    std::ifstream file("/proc/self/mountinfo");
    if (!file) return std::nullopt;
    std::stringstream text;
    text << file.rdbuf();
    return MountOf(ParseMountInfo(text.str()), resolved);
}

bool IsNetworkFsType(const std::string& fsType) {
    static constexpr std::array<std::string_view, 12> NetworkTypes = {
        "nfs",        "nfs4", "cifs", "smb3", "smbfs",     "sshfs",
        "fuse.sshfs", "9p",   "afs",  "ceph", "glusterfs", "davfs"};
    for (std::string_view type : NetworkTypes) {
        if (fsType == type) return true;
    }
    return false;
}

std::string NetworkRoot(const std::string& path) {
    if (path.rfind("\\\\?\\", 0) == 0) return path;
    if (path.size() >= 2 && path[1] == ':') return path.substr(0, 2) + "\\";
    if (path.rfind("\\\\", 0) == 0) {
        const auto server = path.find('\\', 2);
        const auto share = server == std::string::npos ? server : path.find('\\', server + 1);
        return share == std::string::npos ? path + "\\" : path.substr(0, share + 1);
    }
    const auto mount = MountOfPath(path);
    return mount ? mount->Point : std::string("/");
}

} // namespace Ls
