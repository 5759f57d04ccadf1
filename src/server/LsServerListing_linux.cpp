// Linux side of the "folders" answer and the reference tree listing: the
// XDG user folders, the drives from the mount table and udev's labels, and
// folders read by path.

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
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/LsUser.h"
#include "crypto/LsJson.h"
#include "files/LsFileFacts.h"
#include "files/LsPaths.h"
#include "server/LsServerConst.h"
#include "server/LsServerListingInternal.h"
#include "sync/LsListings.h"

namespace Ls {

namespace {

using ListingDetail::JoinPath;

struct TDirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using TDir = std::unique_ptr<DIR, TDirCloser>;

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string UserDirsText() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string folder = config && *config ? config : HomeFolder() + "/.config";
    return ReadText(folder + "/user-dirs.dirs");
}

std::int64_t Milliseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
}

std::int64_t NowMs() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return Milliseconds(now);
}

// An abandoned temporary goes, unless a "write" holds it right now.
void RemoveAbandonedTemp(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) (void)::unlink(path.c_str());
    ::close(fd);
}

// udev writes unsafe bytes of a label link's name as "\x20".
std::string Unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 3]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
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
        if (S_ISBLK(device.st_mode) && device.st_rdev == mounted.st_dev) return Unescape(name);
    }
    return {};
}

bool Listable(const std::string& folder, const dirent* entry) {
    std::string name = entry->d_name;
    if (name == "." || name == ".." || IsIgnored(name, 0)) return false;
    struct stat st {};
    return ::lstat(JoinPath(folder, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

bool ListingDetail::HasSubfolder(const std::string& folder) {
    TDir dir(::opendir(folder.c_str()));
    if (!dir) return false;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (Listable(folder, entry)) return true;
    }
    return false;
}


TJson StartingPoints() {
    TJson folders = TJson::array();
    for (const auto& path : KnownFolders(HomeFolder(), UserDirsText())) {
        if (!IsFolder(path)) continue;
        std::size_t slash = path.rfind('/');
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
            files[LowerCase(name)] = items.size();
        } else {
            subfolders.push_back(p);
        }
        items.push_back(std::move(item));
    }
    dir.reset();
    for (const auto& target : downloads) {
        auto file = files.find(target);
        if (file != files.end()) items[file->second]["b"] = true;
    }
    for (const auto& sub : subfolders) ListTree(root, sub, items);
}

std::string ListingDetail::JoinPath(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

} // namespace Ls
