/*
 * Reads directories on each call, with no cache, to answer folder browsing and whole-tree
 * listings. For browsing, the user-dirs text and the mount table become candidate paths, those
 * that exist turn into entries through FolderEntry, and Subfolders supplies the next level down.
 * The tree is produced by two separate walks, ListTree building JSON values and TTreeWriter
 * appending text, so a change to the item format or to the skip rules has to be made in both. Both
 * walks also delete aged temporaries on the way, so listing a tree can change the folder.
 */
#include "server/LsServerListing.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <pwd.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "crypto/LsJson.h"
#include "files/LsFileFacts.h"
#include "files/LsPaths.h"
#include "server/LsServerConst.h"
#include "server/LsServerWalk.h"
#include "sync/LsListings.h"

namespace Ls {

namespace {

struct TDirCloser {
    // A unique_ptr does not call its deleter for null, so a failed opendir needs no special
    // handling and every early return closes an open handle.
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using TDir = std::unique_ptr<DIR, TDirCloser>;

// Works on ASCII only and ignores the locale, so bytes of multi-byte UTF-8 characters pass
// unchanged. Folding goes to upper case, which affects order: '_' (95) sorts after 'Z' (90) and so
// after the letters.
char FoldLetter(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// A file that cannot be opened gives an empty string, which the callers here parse as having no
// entries. Reading to the end of the stream, without asking for a size, also suits files under
// /proc, which report size 0.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool IsFolder(const std::string& path) {
    // stat follows links, so a known folder that is a link to a directory counts, unlike in
    // Listable.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    // An empty HOME is treated as unset; the password database comes next, and "/" is the last
    // resort.
    if (home && *home) return home;
    const passwd* user = ::getpwuid(::getuid());
    return user && user->pw_dir ? user->pw_dir : "/";
}

std::string UserDirsText() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string folder = config && *config ? config : HomeFolder() + "/.config";
    return ReadText(folder + "/user-dirs.dirs");
}

// The check for a trailing slash keeps "/" and "home" from becoming "//home".
std::string JoinPath(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::int64_t Milliseconds(const timespec& time) {
    // Fractions of a millisecond are cut off: 5 s and 1,999,999 ns give 5001.
    return static_cast<std::int64_t>(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
}

std::int64_t NowMs() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return Milliseconds(now);
}

// An abandoned temporary goes, unless a "write" holds it right now.
void RemoveAbandonedTemp(const std::string& path) {
    // With O_NOFOLLOW a symbolic link fails to open, and it is then left in place.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return;
    // LOCK_NB makes a held lock fail at once, so a listing does not wait for a running write. The
    // name is removed while this lock is still held.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) (void)::unlink(path.c_str());
    ::close(fd);
}

// udev writes unsafe bytes of a label link's name as "\x20".
std::string Unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A full escape takes four characters, so one cut short at the end of the text is copied
        // literally. "My\x20Disk" becomes "My Disk".
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 3]))) {
            // Both digits were checked above, so stoi cannot throw; "20" in base 16 is 32, a
            // space.
            out += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool IsPseudoFs(const std::string& type) {
    // Types are compared whole. Image and disc formats such as squashfs and iso9660 are listed
    // too, so their mounts do not appear as drives.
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
    // Counts the path components below a prefix, or gives -1 outside it. "/run/media/u/USB" leaves
    // "u/USB" with one slash, so 2, and is accepted; "/mnt/a/b" also gives 2, but there 1 is
    // required.
    auto depthBelow = [&](const std::string& prefix) -> int {
        if (point.size() <= prefix.size() || point.compare(0, prefix.size(), prefix) != 0) {
            return -1;
        }
        return static_cast<int>(std::count(point.begin() + prefix.size(), point.end(), '/')) + 1;
    };
    return point == "/" || point == "/home" || depthBelow("/mnt/") == 1 ||
           depthBelow("/media/") == 1 || depthBelow("/run/media/") == 2;
}

// Label of the block device mounted at a folder, from udev's by-label links.
std::string DriveLabel(const std::string& mountPoint) {
    struct stat mounted {};
    if (::stat(mountPoint.c_str(), &mounted) != 0) return {};
    TDir dir(::opendir("/dev/disk/by-label"));
    if (!dir) return {};
    while (const dirent* entry = ::readdir(dir.get())) {
        std::string name = entry->d_name;
        struct stat device {};
        if (name == "." || name == ".." ||
            ::stat(("/dev/disk/by-label/" + name).c_str(), &device) != 0) {
            continue;
        }
        // stat followed the label link to its device node, so st_rdev is the number of that
        // device, while st_dev of the mount point is the device its file system lives on. Equality
        // ties the label to the mount.
        if (S_ISBLK(device.st_mode) && device.st_rdev == mounted.st_dev) return Unescape(name);
    }
    return {};
}

// Shared by HasSubfolder and Subfolders, so the "more" flag and the names shown on expanding
// follow the same rule. lstat keeps links to folders out.
bool Listable(const std::string& folder, const dirent* entry) {
    std::string name = entry->d_name;
    if (name == "." || name == ".." || IsIgnored(name, 0)) return false;
    struct stat st {};
    return ::lstat(JoinPath(folder, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool HasSubfolder(const std::string& folder) {
    TDir dir(::opendir(folder.c_str()));
    // A folder that cannot be read is reported as having no subfolders.
    if (!dir) return false;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (Listable(folder, entry)) return true;
    }
    return false;
}

// Below this depth a folder is closed before its subfolders are read and
// they are opened by path, so that a very deep tree cannot run out of handles.
constexpr int WalkHeldDepth = 128;

struct TTreeWriter {
    std::string& out;
    // Taken once per writer, so the age of each temporary in the walk is measured against the same
    // instant.
    std::int64_t now = NowMs();

    // Entries are held back until the folder has been read to its end, because a temporary that
    // makes a file busy may turn up after that file.
    struct TKept {
        TWalkEntry entry;
        bool busy = false;
    };

    std::string itemPath; // room for an item's path, kept from item to item

    void Item(const std::string& relative, const TKept& kept) {
        const TWalkEntry& entry = kept.entry;
        // The last character tells whether a comma is needed: '[' means first item, otherwise the
        // text ends in the '}' of the previous one. The caller must have written '[' already,
        // since back() on an empty string is undefined.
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

    // Writes the folder's own items first, then descends into each subfolder in turn. With a file
    // "a" and a folder "b" holding "c", the order is "a", "b", "b/c" if "a" is read first. The
    // handle is taken by value, so this call owns it.
    void Folder(TWalkFolder folder, const std::string& path, const std::string& relative,
                int depth) {
        // A folder that cannot be opened still has its own item, written by the parent, but adds
        // no children.
        if (!folder.IsOpen()) return;
        std::vector<std::string> downloads; // finished names, lower case
        std::vector<TKept> kept;
        TWalkEntry entry;
        while (folder.Next(entry)) {
            const std::string& name = entry.name;
            // Tested before the ignore rule, which could otherwise skip the temporary and leave it
            // behind. An aged one is skipped even if a lock keeps it in place, so it marks no file
            // busy.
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
            // The name reference points into entry and must not be used after this move.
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
        // Depths 0 to 127 keep their handle while descending; from depth 128 on it is released
        // here, before the recursion, and children are opened by childPath.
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
        // Unsigned values put bytes from 0x80 up after ASCII; a signed char would sort them first.
        auto x = static_cast<unsigned char>(FoldLetter(a[i]));
        auto y = static_cast<unsigned char>(FoldLetter(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    // When one text is a prefix of the other, the shorter comes first. "file" and "File" compare
    // equal, so Subfolders leaves their relative order open.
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
        // The length test keeps a lone quote from counting as both the opening and the closing
        // one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        // With home "/home/u", "$HOME/Music" becomes "/home/u/Music". A value that is still not
        // absolute is dropped below, and the conventional name then applies.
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
        // Both sides are trimmed, so "/home/u/" also counts as home, which would otherwise be
        // listed twice.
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
        // The type is checked after the earlier mount was erased: a tmpfs mounted over an ext4
        // drive at "/mnt/a" hides it, so neither is listed.
        if (!IsPseudoFs(mount.Type)) drives.push_back(mount);
    }
    return drives;
}

std::string DriveName(const std::string& label, const std::string& mountPoint) {
    return (label.empty() ? std::string("Local Disk") : label) + " (" + mountPoint + ")";
}

TJson FolderEntry(const std::string& path, const std::string& name) {
    TJson entry = TJson::object();
    // Only the answer carries the wire form; the id and the subfolder check need the local path.
    entry["path"] = LocalToWire(path);
    entry["name"] = name;
    entry["depth"] = 0;
    entry["id"] = static_cast<std::int64_t>(FileNode(path));
    entry["more"] = HasSubfolder(path);
    return entry;
}

TJson StartingPoints() {
    TJson folders = TJson::array();
    for (const auto& path : KnownFolders(HomeFolder(), UserDirsText())) {
        if (!IsFolder(path)) continue;
        std::size_t slash = path.rfind('/');
        // KnownFolders has trimmed trailing slashes, so the part after the last slash is not
        // empty; "/" keeps its whole path as name.
        std::string name =
            slash == std::string::npos || path == "/" ? path : path.substr(slash + 1);
        folders.push_back(FolderEntry(path, name));
    }
    for (const auto& drive : DriveMounts(ParseMountInfo(ReadText("/proc/self/mountinfo")))) {
        if (IsFolder(drive.Point)) {
            folders.push_back(
                FolderEntry(drive.Point, DriveName(DriveLabel(drive.Point), drive.Point)));
        }
    }
    return folders;
}

std::vector<std::string> Subfolders(const std::string& folder) {
    std::vector<std::string> names;
    TDir dir(::opendir(folder.c_str()));
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (Listable(folder, entry)) names.push_back(entry->d_name);
    }
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; });
    return names;
}

// The relative path is empty for the root itself and uses '/' between components. All recursive
// calls append to the same array, so positions recorded in files count from its start, not from
// this folder.
void ListTree(const std::string& root, const std::string& relative, TJson& items) {
    std::string folder = relative.empty() ? root : JoinPath(root, relative);
    TDir dir(::opendir(folder.c_str()));
    if (!dir) return;
    std::vector<std::string> downloads;       // finished names, lower case
    std::map<std::string, std::size_t> files; // lower-case name -> item index
    std::vector<std::string> subfolders;
    while (const dirent* entry = ::readdir(dir.get())) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::lstat(JoinPath(folder, name).c_str(), &st) != 0) continue;
        bool isFile = S_ISREG(st.st_mode);
        bool isFolder = S_ISDIR(st.st_mode);
        if (isFile && IsSyncTempName(name) &&
            NowMs() - Milliseconds(st.st_mtim) > ServerTempMaxAgeMs) {
            RemoveAbandonedTemp(JoinPath(folder, name));
            continue;
        }
        std::string target = isFile ? DownloadTarget(name) : std::string();
        if (!target.empty()) downloads.push_back(LowerCase(target));
        // Links, devices, sockets and pipes are neither listed nor entered.
        if (IsIgnored(name, 0) || (!isFile && !isFolder)) continue;
        std::string p = relative.empty() ? name : relative + "/" + name;
        TJson item = TJson::object();
        item["p"] = p;
        item["d"] = isFolder;
        item["s"] = isFile ? static_cast<std::int64_t>(st.st_size) : 0;
        item["m"] = isFile ? Milliseconds(st.st_mtim) : 0;
        item["i"] = static_cast<std::int64_t>(st.st_ino);
        if (isFile) {
            // Stored before the push, so it is the position the item is about to take: 7 if seven
            // items are already there.
            files[LowerCase(name)] = items.size();
        } else {
            subfolders.push_back(p);
        }
        items.push_back(std::move(item));
    }
    // Closed before the recursion, so this walk has one directory open at a time, however deep the
    // tree.
    dir.reset();
    // Done after the whole folder is read, since readdir returns names in no set order.
    for (const auto& target : downloads) {
        auto file = files.find(target);
        if (file != files.end()) items[file->second]["b"] = true;
    }
    for (const auto& sub : subfolders) ListTree(root, sub, items);
}

} // namespace Ls

namespace Ls {

void WriteTreeItems(const std::string& root, std::string& out) {
    // Item looks for this bracket to recognise the first element. A root that cannot be opened
    // results in "[]".
    out += '[';
    TTreeWriter writer{out};
    writer.Folder(TWalkFolder(root), root, "", 0);
    out += ']';
}

} // namespace Ls
