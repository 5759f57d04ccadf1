// Linux side of the "folders" answer's starting points: the XDG user
// folders, and the drives from the mount table with udev's labels.

#include "server/LsServerListing.h"

#include <cctype>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/stat.h>

#include "core/LsUser.h"
#include "crypto/LsJson.h"
#include "files/LsLocalFs.h"

namespace Ls {

namespace {

struct TDirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using TDir = std::unique_ptr<DIR, TDirCloser>;

// Reads to the end of the stream, not by file size, because files under /proc report size 0. A
// file that cannot be opened gives empty text, from which KnownFolders falls back to its
// conventional names.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string UserDirsText() {
    // A variable that is set but empty counts as unset.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string folder = config && *config ? config : HomeFolder() + "/.config";
    return ReadText(folder + "/user-dirs.dirs");
}

// udev writes unsafe bytes of a label link's name as "\x20".
std::string Unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must exist and be hex, or stoi could throw; an incomplete escape is copied
        // as it stands. "USB\x20Stick" becomes "USB Stick", the index skipping the three
        // characters after the backslash.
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
    // st_dev names the device that holds the folder. It is matched below with st_rdev of the node
    // each label link leads to, since stat follows links. Without a match the label is empty and
    // DriveName supplies its own text.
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

} // namespace

TJson StartingPoints(TLocalFs& fs) {
    TJson folders = TJson::array();
    for (const auto& path : KnownFolders(HomeFolder(), UserDirsText())) {
        // KnownFolders returns paths unchecked, so missing ones are dropped here.
        if (!IsFolderPath(fs, path)) continue;
        std::size_t slash = path.rfind('/');
        // The root keeps its whole path as name, because the text after its last slash is empty.
        std::string name =
            slash == std::string::npos || path == "/" ? path : path.substr(slash + 1);
        folders.push_back(FolderEntry(path, name, fs));
    }
    for (const auto& drive : DriveMounts(ParseMountInfo(ReadText("/proc/self/mountinfo")))) {
        if (IsFolderPath(fs, drive.Point)) {
            folders.push_back(
                FolderEntry(drive.Point, DriveName(DriveLabel(drive.Point), drive.Point), fs));
        }
    }
    return folders;
}

} // namespace Ls
