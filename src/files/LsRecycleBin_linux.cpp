// The desktop Trash on Linux, after the freedesktop.org Trash specification:
// an entry of the home file system goes to $XDG_DATA_HOME/Trash, an entry of
// another mount to "$topdir/.Trash/$uid" or "$topdir/.Trash-$uid". Each
// deletion leaves info/NAME.trashinfo (Path=, DeletionDate=) beside
// files/NAME, so that file managers can show and restore it.
//
// The info file is made first (it claims the name) and the entry moved
// second, so a kill between the two would leave an info file that names
// nothing. While the two steps run, a marker in the trash folder names the
// claim and is held locked; a later deletion into the same trash removes the
// info files of markers whose owner is gone (the lock is free) and that
// still name nothing.

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "crypto/LsCodec.h"
#include "crypto/LsCrypto.h"
#include "files/LsLocalFs.h"
#include "files/LsFilesConst.h"
#include "files/LsMounts.h"
#include "files/LsTrash.h"
#include "files/LsTrashInternal.h"

namespace Ls {

namespace {

constexpr std::string_view InfoSuffix = ".trashinfo";
constexpr std::string_view MarkerPrefix = ".larkspan-";
constexpr std::string_view MarkerSuffix = ".pending";
// Room kept in a file name for " (nnnnnn)" and ".trashinfo".
constexpr std::size_t NameReserve = 10 + 9;

// A folder owned by us, made with mode 0700 when missing; never a symlink.
bool EnsurePrivateDir(const std::string& dir) {
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid();
}

bool EnsureTrashDir(const std::string& dir) {
    return EnsurePrivateDir(dir) && EnsurePrivateDir(dir + "/files") &&
           EnsurePrivateDir(dir + "/info");
}

// The name kept short enough for "<name> (n).trashinfo", cut on a UTF-8
// character boundary.
std::string TrashName(const std::string& leaf) {
    if (leaf.size() + NameReserve <= NAME_MAX) return leaf;
    std::size_t cut = NAME_MAX - NameReserve;
    while (cut > 0 && (static_cast<unsigned char>(leaf[cut]) & 0xC0) == 0x80) --cut;
    return leaf.substr(0, cut);
}

std::string DeletionDate() {
    const std::time_t now = std::chrono::system_clock::to_time_t(TrashDetail::Now());
    std::tm tm{};
    localtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    return text;
}

bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Makes info/<name>.trashinfo exclusively, so that a second deletion of the
// same name never overwrites the record of the first; taken tells a name in
// use from a failure.
bool WriteInfo(const std::string& infoPath, const std::string& pathField, bool& taken) {
    taken = false;
    const int fd = open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        taken = errno == EEXIST;
        return false;
    }
    const std::string text = "[Trash Info]\nPath=" + TrashDetail::TrashPathEncode(pathField) +
                             "\nDeletionDate=" + DeletionDate() + "\n";
    const bool written = WriteAll(fd, text) && fsync(fd) == 0;
    if (close(fd) != 0 || !written) {
        unlink(infoPath.c_str());
        return false;
    }
    return true;
}

bool IsMarkerName(const std::string& name) {
    return name.size() > MarkerPrefix.size() + MarkerSuffix.size() &&
           name.starts_with(MarkerPrefix) && name.ends_with(MarkerSuffix);
}

// A claim in progress: a locked file in the trash folder that names the
// info file being made. Closing it (or the death of the process) frees it.
class TClaimMarker {
public:
    explicit TClaimMarker(const std::string& trashDir) {
        const TBytes salt = Random(8);
        FPath = trashDir + "/" + std::string(MarkerPrefix) + Hex(salt) + std::string(MarkerSuffix);
        FFd = open(FPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Locked before anything is written: a marker that cannot be locked
        // is never taken for an orphan's.
        if (FFd >= 0 && flock(FFd, LOCK_EX | LOCK_NB) != 0) Drop();
    }
    ~TClaimMarker() { Drop(); }
    TClaimMarker(const TClaimMarker&) = delete;
    TClaimMarker& operator=(const TClaimMarker&) = delete;

    [[nodiscard]] bool Ok() const { return FFd >= 0; }
    // Names the info file about to be made; on disk before it is.
    [[nodiscard]] bool Name(const std::string& candidate) {
        return ftruncate(FFd, 0) == 0 && lseek(FFd, 0, SEEK_SET) == 0 && WriteAll(FFd, candidate) &&
               fsync(FFd) == 0;
    }

private:
    void Drop() {
        if (FFd < 0) return;
        unlink(FPath.c_str());
        close(FFd);
        FFd = -1;
    }
    std::string FPath;
    int FFd = -1;
};

// Removes what killed deletions left in trashDir: the info files their
// markers name that have no entry in files/, and the markers.
void RemoveOrphanClaims(const std::string& trashDir) {
    DIR* dir = opendir(trashDir.c_str());
    if (!dir) return;
    std::vector<std::string> markers;
    while (const dirent* entry = readdir(dir)) {
        if (IsMarkerName(entry->d_name)) markers.emplace_back(entry->d_name);
    }
    closedir(dir);
    for (const std::string& name : markers) {
        const std::string path = trashDir + "/" + name;
        const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) { // its deletion is still running
            close(fd);
            continue;
        }
        char buffer[NAME_MAX + 1];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        const std::string candidate = n > 0 ? std::string(buffer, std::size_t(n)) : std::string();
        struct stat st {};
        if (!candidate.empty() && candidate.size() < sizeof buffer &&
            candidate.find('/') == std::string::npos && candidate != "." && candidate != ".." &&
            lstat((trashDir + "/files/" + candidate).c_str(), &st) != 0 && errno == ENOENT) {
            unlink((trashDir + "/info/" + candidate + std::string(InfoSuffix)).c_str());
        }
        unlink(path.c_str());
        close(fd);
    }
}

// The absolute path of an entry with its folder's symbolic links resolved
// (the entry itself is not followed: trashing a link trashes the link).
std::string EntryPath(const std::string& path) {
    std::string absolute = path;
    if (absolute.empty()) return {};
    if (absolute.front() != '/') {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd)) return {};
        absolute = std::string(cwd) + "/" + absolute;
    }
    while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
    const std::size_t slash = absolute.rfind('/');
    const std::string leaf = absolute.substr(slash + 1);
    if (leaf.empty() || leaf == "." || leaf == "..") return {};
    char parent[PATH_MAX];
    if (!realpath(slash == 0 ? "/" : absolute.substr(0, slash).c_str(), parent)) return {};
    const std::string folder = parent;
    return (folder == "/" ? "" : folder) + "/" + leaf;
}

bool TrashOnOwnMount(const std::string& entry, dev_t device) {
    const std::optional<TMount> mount = MountOfPath(entry.substr(0, entry.rfind('/') + 1));
    if (!mount || TrashDetail::IsTrashlessFsType(mount->Type)) return false;
    struct stat top {};
    if (stat(mount->Point.c_str(), &top) != 0 || top.st_dev != device) return false;
    const std::string dir = TrashDetail::TopdirTrash(mount->Point, getuid());
    if (dir.empty()) return false;
    const std::string relative =
        mount->Point == "/" ? entry.substr(1) : entry.substr(mount->Point.size() + 1);
    return TrashDetail::PutInTrash(dir, entry, relative) == TrashDetail::TPutResult::Moved;
}

} // namespace

std::string TrashDetail::HomeTrash() {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome && dataHome[0] == '/') return std::string(dataHome) + "/Trash";
    const char* home = std::getenv("HOME");
    std::string homeDir = home && home[0] == '/' ? home : "";
    if (homeDir.empty()) {
        const passwd* user = getpwuid(getuid());
        if (!user || !user->pw_dir) return {};
        homeDir = user->pw_dir;
    }
    return homeDir + "/.local/share/Trash";
}

bool TrashDetail::IsTrashlessFsType(const std::string& fsType) {
    for (std::string_view type :
         {"tmpfs",       "ramfs",    "devtmpfs",  "proc",    "sysfs",      "devpts",
          "cgroup",      "cgroup2",  "debugfs",   "tracefs", "securityfs", "pstore",
          "bpf",         "configfs", "hugetlbfs", "mqueue",  "fusectl",    "autofs",
          "binfmt_misc", "efivarfs", "rootfs",    "nsfs",    "squashfs",   "iso9660"}) {
        if (fsType == type) return true;
    }
    return false;
}

std::string TrashDetail::TrashPathEncode(const std::string& path) {
    static constexpr char HexDigits[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : path) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~' ||
                          c == '/';
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += HexDigits[c >> 4];
            out += HexDigits[c & 15];
        }
    }
    return out;
}

std::string TrashDetail::TopdirTrash(const std::string& topdir, unsigned uid) {
    const std::string base = topdir == "/" ? "" : topdir;
    const std::string shared = base + "/.Trash";
    struct stat st {};
    // The shared folder counts only when the administrator made it a real,
    // sticky folder; otherwise another user could swap it for a link.
    if (lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0) {
        const std::string own = shared + "/" + std::to_string(uid);
        if (EnsureTrashDir(own)) return own;
    }
    const std::string own = base + "/.Trash-" + std::to_string(uid);
    return EnsureTrashDir(own) ? own : std::string();
}

TrashDetail::TPutResult TrashDetail::PutInTrash(const std::string& trashDir,
                                                const std::string& entry,
                                                const std::string& pathField) {
    if (!EnsureTrashDir(trashDir)) return TPutResult::Failed;
    RemoveOrphanClaims(trashDir);
    TClaimMarker marker(trashDir);
    if (!marker.Ok()) return TPutResult::Failed;
    const std::string name = TrashName(entry.substr(entry.rfind('/') + 1));
    for (int n = 1; n < 1000000; ++n) {
        const std::string candidate = n == 1 ? name : NumberedName(name, n);
        const std::string infoPath = trashDir + "/info/" + candidate + std::string(InfoSuffix);
        if (!marker.Name(candidate)) return TPutResult::Failed;
        bool taken = false;
        if (!WriteInfo(infoPath, pathField, taken)) {
            if (taken) continue;
            return TPutResult::Failed;
        }
        const TFsResult moved =
            RenamePath(SystemFs(), entry, trashDir + "/files/" + candidate, false);
        if (moved.Ok()) return TPutResult::Moved;
        unlink(infoPath.c_str());
        if (moved.error != TFsError::Exists) {
            return moved.error == TFsError::CrossDevice ? TPutResult::CrossDevice
                                                        : TPutResult::Failed;
        }
    }
    return TPutResult::Failed;
}

bool MoveToRecycleBin(const std::string& path) {
    if (path.empty() || Utf16(path).size() > RecycleBinMaxPath) return false;
    const std::string entry = EntryPath(path);
    struct stat st {};
    if (entry.empty() || lstat(entry.c_str(), &st) != 0) return false;
    const std::string home = TrashDetail::HomeTrash();
    struct stat homeSt {};
    std::error_code ignored;
    if (!home.empty()) {
        std::filesystem::create_directories(std::filesystem::path(home).parent_path(), ignored);
    }
    if (!home.empty() && EnsureTrashDir(home) && stat(home.c_str(), &homeSt) == 0 &&
        homeSt.st_dev == st.st_dev) {
        // A bind mount of the home file system refuses the move (EXDEV); its
        // own top-directory trash takes the entry then.
        const TrashDetail::TPutResult put = TrashDetail::PutInTrash(home, entry, entry);
        if (put != TrashDetail::TPutResult::CrossDevice) {
            return put == TrashDetail::TPutResult::Moved;
        }
    }
    return TrashOnOwnMount(entry, st.st_dev);
}

} // namespace Ls
