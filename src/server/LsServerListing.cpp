#include "server/LsServerListing.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <sstream>

#include "crypto/LsJson.h"
#include "files/LsFileFacts.h"
#include "files/LsPaths.h"
#include "server/LsServerListingInternal.h"
#include "server/LsServerConst.h"
#include "server/LsServerWalk.h"
#include "sync/LsListings.h"

namespace Ls {

namespace {

using ListingDetail::HasSubfolder;
using ListingDetail::JoinPath;

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

char FoldLetter(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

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
    auto depthBelow = [&](const std::string& prefix) -> int {
        if (point.size() <= prefix.size() || point.compare(0, prefix.size(), prefix) != 0) {
            return -1;
        }
        return static_cast<int>(std::count(point.begin() + prefix.size(), point.end(), '/')) + 1;
    };
    return point == "/" || point == "/home" || depthBelow("/mnt/") == 1 ||
           depthBelow("/media/") == 1 || depthBelow("/run/media/") == 2;
}

// Below this depth a folder is closed before its subfolders are read and
// they are opened by path, so that a very deep tree cannot run out of handles.
constexpr int WalkHeldDepth = 128;

struct TTreeWriter {
    std::string& out;
    std::int64_t now = NowMs();

    struct TKept {
        TWalkEntry entry;
        bool busy = false;
    };

    std::string itemPath; // room for an item's path, kept from item to item

    void Item(const std::string& relative, const TKept& kept) {
        const TWalkEntry& entry = kept.entry;
        out += out.back() == '[' ? "{\"p\":" : ",{\"p\":";
        if (relative.empty()) {
            JsonAppendString(out, entry.name);
        } else {
            itemPath.assign(relative).append(1, '/').append(entry.name);
            JsonAppendString(out, itemPath);
        }
        if (entry.isFile) {
            out += ",\"d\":false,\"s\":";
            JsonAppendInt(out, entry.size);
            out += ",\"m\":";
            JsonAppendInt(out, entry.mtime);
            out += ",\"i\":";
        } else {
            out += ",\"d\":true,\"s\":0,\"m\":0,\"i\":";
        }
        JsonAppendInt(out, entry.id);
        out += kept.busy ? ",\"b\":true}" : "}";
    }

    void Folder(TWalkFolder folder, const std::string& path, const std::string& relative,
                int depth) {
        if (!folder.IsOpen()) return;
        std::vector<std::string> downloads; // finished names, lower case
        std::vector<TKept> kept;
        TWalkEntry entry;
        while (folder.Next(entry)) {
            const std::string& name = entry.name;
            if (entry.isFile && IsSyncTempName(name) && now - entry.mtime > ServerTempMaxAgeMs) {
                folder.RemoveUnlessLocked(name);
                continue;
            }
            if (entry.isFile) {
                std::string target = DownloadTarget(name);
                if (!target.empty()) downloads.push_back(LowerCase(target));
            }
            // Links, devices, sockets and pipes are neither listed nor entered.
            if (IsIgnored(name, 0) || (!entry.isFile && !entry.isFolder)) continue;
            kept.push_back({std::move(entry), false});
            entry = {};
        }
        if (!downloads.empty()) {
            // The last file of a lower-case name is the one marked, as ever.
            std::map<std::string, std::size_t> files;
            for (std::size_t i = 0; i < kept.size(); ++i) {
                if (kept[i].entry.isFile) files[LowerCase(kept[i].entry.name)] = i;
            }
            for (const auto& target : downloads) {
                if (auto file = files.find(target); file != files.end()) {
                    kept[file->second].busy = true;
                }
            }
        }
        for (const TKept& item : kept) Item(relative, item);
        const bool hold = depth < WalkHeldDepth;
        if (!hold) folder = TWalkFolder();
        for (const TKept& item : kept) {
            if (!item.entry.isFolder) continue;
            const std::string& name = item.entry.name;
            const std::string childPath = JoinPath(path, name);
            Folder(hold ? folder.Enter(name) : TWalkFolder(childPath), childPath,
                   relative.empty() ? name : relative + "/" + name, depth + 1);
        }
    }
};

} // namespace

int CompareText(const std::string& a, const std::string& b) {
    std::size_t count = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < count; ++i) {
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
        if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
        if (!value.empty() && value[0] == '/') entries[line.substr(0, equals)] = value;
    }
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
        if (same != drives.end()) drives.erase(same);
        if (!IsPseudoFs(mount.Type)) drives.push_back(mount);
    }
    return drives;
}

std::string DriveName(const std::string& label, const std::string& mountPoint) {
    return (label.empty() ? std::string("Local Disk") : label) + " (" + mountPoint + ")";
}

TJson FolderEntry(const std::string& path, const std::string& name) {
    TJson entry = TJson::object();
    entry["path"] = LocalToWire(path);
    entry["name"] = name;
    entry["depth"] = 0;
    entry["id"] = static_cast<std::int64_t>(FileNode(path));
    entry["more"] = HasSubfolder(path);
    return entry;
}


void WriteTreeItems(const std::string& root, std::string& out) {
    out += '[';
    TTreeWriter writer{out};
    writer.Folder(TWalkFolder(root), root, "", 0);
    out += ']';
}

} // namespace Ls
