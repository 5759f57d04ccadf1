// The desktop Trash on Linux, after the freedesktop.org Trash specification:
// an entry of the home file system goes to $XDG_DATA_HOME/Trash, an entry of
// another mount to "$topdir/.Trash/$uid" or "$topdir/.Trash-$uid". Each
// deletion leaves info/NAME.trashinfo (Path=, DeletionDate=) beside
// files/NAME, so that file managers can show and restore it.
//
// The entry is reached through the open folder that holds it and the trash
// through a handle of its own, its files/ and info/ opened relative to it,
// never through a symbolic link: a folder swapped for a link meanwhile can
// neither send an outside file to the trash nor the entry anywhere else.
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

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "crypto/LsCodec.h"
#include "crypto/LsCrypto.h"
#include "files/LsFilesConst.h"
#include "files/LsLocalFs_linux.h"
#include "files/LsMounts.h"
#include "files/LsTrash.h"
#include "files/LsTrashInternal.h"

namespace Ls {

namespace {

using namespace LinuxFs;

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

// A trash folder and its two halves, each by its own handle.
struct TTrashDirs {
    int trash = -1;
    int files = -1;
    int info = -1;

    TTrashDirs() = default;
    TTrashDirs(const TTrashDirs&) = delete;
    TTrashDirs& operator=(const TTrashDirs&) = delete;
    ~TTrashDirs() {
        for (const int fd : {trash, files, info}) {
            if (fd >= 0) close(fd);
        }
    }
    [[nodiscard]] bool Ok() const { return trash >= 0 && files >= 0 && info >= 0; }
};

// A folder of ours below `at` (or at a path), not a link.
int OpenOwnFolder(int at, const char* name) {
    const int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && (fstat(fd, &st) != 0 || st.st_uid != getuid())) {
        close(fd);
        return -1;
    }
    return fd;
}

// Made when missing, then opened; not Ok when it is not ours.
void OpenTrashDirs(const std::string& dir, TTrashDirs& out) {
    if (!EnsureTrashDir(dir)) return;
    out.trash = OpenOwnFolder(AT_FDCWD, dir.c_str());
    if (out.trash < 0) return;
    out.files = OpenOwnFolder(out.trash, "files");
    out.info = OpenOwnFolder(out.trash, "info");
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
bool WriteInfo(int infoFd, const std::string& infoName, const std::string& pathField, bool& taken) {
    taken = false;
    const int fd = openat(infoFd, infoName.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        taken = errno == EEXIST;
        return false;
    }
    const std::string text = "[Trash Info]\nPath=" + TrashDetail::TrashPathEncode(pathField) +
                             "\nDeletionDate=" + DeletionDate() + "\n";
    const bool written = WriteAll(fd, text) && fsync(fd) == 0;
    if (close(fd) != 0 || !written) {
        unlinkat(infoFd, infoName.c_str(), 0);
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
    explicit TClaimMarker(int trashFd) : FTrash(trashFd) {
        const TBytes salt = Random(8);
        FName = std::string(MarkerPrefix) + Hex(salt) + std::string(MarkerSuffix);
        FFd =
            openat(FTrash, FName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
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
        unlinkat(FTrash, FName.c_str(), 0);
        close(FFd);
        FFd = -1;
    }
    int FTrash;
    std::string FName;
    int FFd = -1;
};

// The name an orphaned marker holds, empty when it holds none fit for one.
std::string MarkedName(int fd) {
    char buffer[NAME_MAX + 1];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    const std::string candidate = n > 0 ? std::string(buffer, std::size_t(n)) : std::string();
    if (candidate.empty() || candidate.size() >= sizeof buffer ||
        candidate.find('/') != std::string::npos || candidate == "." || candidate == "..") {
        return {};
    }
    return candidate;
}

// Removes what killed deletions left in the trash: the info files their
// markers name that have no entry in files/, and the markers.
void RemoveOrphanClaims(const TTrashDirs& dirs) {
    std::vector<std::string> names;
    (void)ReadNames(dirs.trash, names);
    for (const std::string& name : names) {
        if (!IsMarkerName(name)) continue;
        const int fd = openat(dirs.trash, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) { // its deletion is still running
            close(fd);
            continue;
        }
        const std::string candidate = MarkedName(fd);
        struct stat st {};
        if (!candidate.empty() &&
            fstatat(dirs.files, candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 &&
            errno == ENOENT) {
            unlinkat(dirs.info, (candidate + std::string(InfoSuffix)).c_str(), 0);
        }
        unlinkat(dirs.trash, name.c_str(), 0);
        close(fd);
    }
}

// Records the entry `leaf` of the folder `parentFd` in the trash: an info
// file made with O_EXCL under a free name (never replacing an earlier
// deletion), then the move. pathField is the Path= value before
// percent-encoding.
TrashDetail::TPutResult PutBelow(const TTrashDirs& dirs, int parentFd, const std::string& leaf,
                                 const std::string& pathField) {
    using TrashDetail::TPutResult;
    if (!dirs.Ok()) return TPutResult::Failed;
    RemoveOrphanClaims(dirs);
    TClaimMarker marker(dirs.trash);
    if (!marker.Ok()) return TPutResult::Failed;
    const std::string name = TrashName(leaf);
    for (int n = 1; n < 1000000; ++n) {
        const std::string candidate = n == 1 ? name : TrashDetail::NumberedName(name, n);
        const std::string infoName = candidate + std::string(InfoSuffix);
        if (!marker.Name(candidate)) return TPutResult::Failed;
        bool taken = false;
        if (!WriteInfo(dirs.info, infoName, pathField, taken)) {
            if (taken) continue;
            return TPutResult::Failed;
        }
        const TFsResult moved = RenameAt(parentFd, leaf, dirs.files, candidate, false);
        if (moved.Ok()) return TPutResult::Moved;
        unlinkat(dirs.info, infoName.c_str(), 0);
        if (moved.error != TFsError::Exists) {
            return moved.error == TFsError::CrossDevice ? TPutResult::CrossDevice
                                                        : TPutResult::Failed;
        }
    }
    return TPutResult::Failed;
}

// The absolute path of an open folder with every link resolved, as the
// kernel holds it; empty when it cannot tell.
std::string RealFolderPath(int fd) {
    char text[PATH_MAX + 1];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(link.c_str(), text, PATH_MAX);
    if (n <= 0 || text[0] != '/') return {};
    return std::string(text, std::size_t(n));
}

bool TrashOnOwnMount(int parentFd, const std::string& leaf, const std::string& entry,
                     dev_t device) {
    const std::optional<TMount> mount = MountOfPath(entry.substr(0, entry.rfind('/') + 1));
    if (!mount || TrashDetail::IsTrashlessFsType(mount->Type)) return false;
    struct stat top {};
    if (stat(mount->Point.c_str(), &top) != 0 || top.st_dev != device) return false;
    const std::string dir = TrashDetail::TopdirTrash(mount->Point, getuid());
    if (dir.empty()) return false;
    TTrashDirs dirs;
    OpenTrashDirs(dir, dirs);
    const std::string relative =
        mount->Point == "/" ? entry.substr(1) : entry.substr(mount->Point.size() + 1);
    return PutBelow(dirs, parentFd, leaf, relative) == TrashDetail::TPutResult::Moved;
}

// The home trash when it is on the entry's file system.
TrashDetail::TPutResult TrashAtHome(int parentFd, const std::string& leaf, const std::string& entry,
                                    dev_t device) {
    const std::string home = TrashDetail::HomeTrash();
    if (home.empty()) return TrashDetail::TPutResult::CrossDevice;
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(home).parent_path(), ignored);
    TTrashDirs dirs;
    OpenTrashDirs(home, dirs);
    struct stat homeSt {};
    if (!dirs.Ok() || fstat(dirs.trash, &homeSt) != 0 || homeSt.st_dev != device) {
        return TrashDetail::TPutResult::CrossDevice;
    }
    return PutBelow(dirs, parentFd, leaf, entry);
}

} // namespace

bool LinuxFs::TrashBelow(int baseFd, const std::string& basePath, const std::string& rel,
                         TResolve resolve) {
    const std::string path =
        basePath.empty() || basePath.back() == '/' ? basePath + rel : basePath + "/" + rel;
    if (rel.empty() || Utf16(path).size() > RecycleBinMaxPath) return false;
    const TParent parent(baseFd, rel, resolve);
    struct stat st {};
    if (!parent.Ok() ||
        fstatat(parent.Fd(), parent.Leaf().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    const std::string folder = RealFolderPath(parent.Fd());
    if (folder.empty()) return false;
    const std::string entry = (folder == "/" ? "" : folder) + "/" + parent.Leaf();
    // A bind mount of the home file system refuses the move (EXDEV); its own
    // top-directory trash takes the entry then.
    const TrashDetail::TPutResult put = TrashAtHome(parent.Fd(), parent.Leaf(), entry, st.st_dev);
    if (put != TrashDetail::TPutResult::CrossDevice) return put == TrashDetail::TPutResult::Moved;
    return TrashOnOwnMount(parent.Fd(), parent.Leaf(), entry, st.st_dev);
}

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
    TTrashDirs dirs;
    OpenTrashDirs(trashDir, dirs);
    const std::size_t slash = entry.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : entry.substr(0, slash + 1);
    const int parent = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) return TPutResult::Failed;
    const TPutResult put = PutBelow(dirs, parent, entry.substr(slash + 1), pathField);
    close(parent);
    return put;
}

bool MoveToRecycleBin(const std::string& path) {
    if (path.empty() || Utf16(path).size() > RecycleBinMaxPath) return false;
    std::string absolute = path;
    if (absolute.front() != '/') {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd)) return false;
        absolute = std::string(cwd) + "/" + absolute;
    }
    while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
    const std::size_t slash = absolute.rfind('/');
    const std::string leaf = absolute.substr(slash + 1);
    if (leaf.empty() || leaf == "." || leaf == "..") return false;
    // The folder that holds it as the system finds it, links and all; the
    // entry itself is not followed (trashing a link trashes the link).
    const std::string folder = slash == 0 ? "/" : absolute.substr(0, slash);
    const int parent = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) return false;
    const bool moved = LinuxFs::TrashBelow(parent, folder, leaf, TResolve::Kernel);
    close(parent);
    return moved;
}

} // namespace Ls
