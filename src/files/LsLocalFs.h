#pragma once
// The one seam between this program and the local file system. The sync
// engine, the peer server and the phone simulator are handed a TLocalFs when
// they are made and do every file call through it; SystemFs() is the real
// one (LsLocalFs_linux.cpp here), and tests wrap it to fail a chosen path.
//
// Two ways in:
// - by path, for what a user or a test names (a pair's folder, a shared
//   folder, a file a tool copies): symbolic links in such a path are
//   followed as the system follows them;
// - below an open folder (TFolder), for everything inside such a folder: a
//   relative path ("a/b.txt", "" for the folder itself) is resolved beneath
//   the folder and never through a symbolic link, so that a subfolder
//   swapped for a link meanwhile cannot lead an operation out of it.
//
// No call throws; failures are results. No type here is a platform's own:
// a folder or file is held as an opaque number that only the implementation
// that opened it reads.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Ls {

class TLocalFs;
class TLocalFile;

enum class TFileKind : std::uint8_t {
    None,   // nothing there
    File,   // a regular file
    Folder, // a folder
    Link,   // a symbolic link (never followed below a folder)
    Other,  // a device, socket or pipe
};

// What the file system says about one entry.
struct TFileFacts {
    TFileKind kind = TFileKind::None;
    std::int64_t size = 0;    // bytes of a file; 0 for anything else
    std::int64_t mtime = 0;   // last write of its content, ms since 1970 UTC
    std::int64_t ctime = 0;   // last change of the entry (content, name or attributes), ms
    std::uint64_t node = 0;   // identity within its file system; survives a rename
    std::uint64_t device = 0; // the file system that holds it
    std::uint32_t mode = 0;   // permission bits (owner, group, others, set-id, sticky)

    [[nodiscard]] bool IsFile() const { return kind == TFileKind::File; }
    [[nodiscard]] bool IsFolder() const { return kind == TFileKind::Folder; }
    [[nodiscard]] bool IsLink() const { return kind == TFileKind::Link; }
};

// One entry of a folder, in the order the file system gives them.
struct TDirEntry {
    std::string name;
    TFileFacts facts; // of the entry itself: a link is a link
};

// Why a call failed.
enum class TFsError : std::uint8_t {
    None,
    NotFound,    // nothing there, or a folder on the way is missing
    Exists,      // something is there already
    Link,        // a symbolic link on the way below a folder
    NotFolder,   // something else where a folder was needed
    IsFolder,    // a folder where a file was needed
    Busy,        // another holder has it (a lock)
    NoSpace,     // the disk is full
    Denied,      // no permission
    CrossDevice, // a move between file systems
    Other,
};

struct TFsResult {
    TFsError error = TFsError::None;
    int system = 0; // the system's own number for the failure; 0 when there is none
    [[nodiscard]] bool Ok() const { return error == TFsError::None; }
};

// How a file is opened. Only regular files open: a folder, device or pipe
// in the way fails (and a pipe never blocks the opening).
struct TOpenOptions {
    bool write = false;        // for writing as well as reading
    bool create = false;       // made when missing, with `mode`
    bool truncate = false;     // emptied
    bool exclusive = false;    // with create: must not exist yet
    bool lock = false;         // held by this holder alone: another locking open fails Busy
    bool sequential = false;   // to be read through once (the system may read ahead)
    std::uint32_t mode = 0666; // permission bits of a new file, before the umask
};

// What a written range of a file should become, as a hint: a file system
// that takes none loses speed, never bytes.
enum class TWriteBack : std::uint8_t {
    Start, // the disk may start writing it now
    Drop,  // wait until the disk has it, then drop it from the cache
};

// An open folder. Moves, never copies; closed when it goes. A folder that
// is not open fails every call.
class TFolder {
public:
    TFolder() = default;
    TFolder(TFolder&& other) noexcept;
    TFolder& operator=(TFolder&& other) noexcept;
    TFolder(const TFolder&) = delete;
    TFolder& operator=(const TFolder&) = delete;
    ~TFolder();

    [[nodiscard]] bool IsOpen() const { return FFs != nullptr; }
    // The implementation that opened it; null when not open.
    [[nodiscard]] TLocalFs* Fs() const { return FFs; }
    // The path it was opened as, for messages and for telling folders apart.
    [[nodiscard]] const std::string& Path() const { return FPath; }
    // Path() and rel joined with "/".
    [[nodiscard]] std::string Join(const std::string& rel) const;
    // The implementation's own number for it; only for TLocalFs implementations.
    [[nodiscard]] std::intptr_t Native() const { return FNative; }

    // Below this folder; see TLocalFs for each.
    [[nodiscard]] TFolder Open(const std::string& rel, TFsResult* why = nullptr) const;
    [[nodiscard]] bool Facts(const std::string& rel, TFileFacts& out) const;
    [[nodiscard]] bool List(std::vector<TDirEntry>& out) const;
    [[nodiscard]] TLocalFile OpenFile(const std::string& rel, const TOpenOptions& options,
                                      TFsResult* why = nullptr) const;
    [[nodiscard]] TFsResult MakeFolder(const std::string& rel) const;
    [[nodiscard]] TFsResult Remove(const std::string& rel) const;
    [[nodiscard]] TFsResult RemoveTree(const std::string& rel) const;
    [[nodiscard]] TFsResult Rename(const std::string& rel, const TFolder& to,
                                   const std::string& toRel, bool replace) const;
    [[nodiscard]] TFsResult SetTime(const std::string& rel, std::int64_t mtimeMs) const;
    [[nodiscard]] TFsResult Flush() const;
    [[nodiscard]] std::int64_t FreeBytes() const;
    [[nodiscard]] bool MoveToTrash(const std::string& rel) const;

private:
    friend class TLocalFs;
    void Close();

    TLocalFs* FFs = nullptr;
    std::intptr_t FNative = -1;
    std::string FPath;
};

// An open regular file; the same rules as TFolder.
class TLocalFile {
public:
    TLocalFile() = default;
    TLocalFile(TLocalFile&& other) noexcept;
    TLocalFile& operator=(TLocalFile&& other) noexcept;
    TLocalFile(const TLocalFile&) = delete;
    TLocalFile& operator=(const TLocalFile&) = delete;
    ~TLocalFile();

    [[nodiscard]] bool IsOpen() const { return FFs != nullptr; }
    [[nodiscard]] const std::string& Path() const { return FPath; }
    [[nodiscard]] std::intptr_t Native() const { return FNative; }

    // Bytes read from the current position on; 0 at the end, -1 on failure.
    [[nodiscard]] std::int64_t Read(void* data, std::size_t count);
    // Bytes written at `at` (the current position is not used): all of them,
    // fewer when the disk filled up, -1 on failure.
    [[nodiscard]] std::int64_t WriteAt(const void* data, std::size_t count, std::int64_t at);
    [[nodiscard]] bool Seek(std::int64_t position);
    [[nodiscard]] bool Truncate(std::int64_t size);
    // The last-write time; the access time is left alone.
    [[nodiscard]] bool SetTime(std::int64_t mtimeMs);
    [[nodiscard]] bool SetMode(std::uint32_t mode);
    // Data and size on the disk.
    [[nodiscard]] bool Flush();
    [[nodiscard]] bool Facts(TFileFacts& out) const;
    void WriteBack(std::int64_t from, std::int64_t count, TWriteBack how);
    void Close();

private:
    friend class TLocalFs;

    TLocalFs* FFs = nullptr;
    std::intptr_t FNative = -1;
    std::string FPath;
};

class TLocalFs {
public:
    virtual ~TLocalFs() = default;

    // --- By path (links in it followed as the system follows them) ---
    // follow: a last symbolic link is followed; otherwise its own facts.
    [[nodiscard]] virtual bool PathFacts(const std::string& path, TFileFacts& out, bool follow) = 0;
    [[nodiscard]] virtual TFolder OpenRoot(const std::string& path, TFsResult* why = nullptr) = 0;
    [[nodiscard]] virtual TLocalFile OpenPathFile(const std::string& path,
                                                  const TOpenOptions& options,
                                                  TFsResult* why = nullptr) = 0;
    // The absolute path with every link resolved; empty when that fails.
    [[nodiscard]] virtual std::string RealPath(const std::string& path,
                                               TFsResult* why = nullptr) = 0;
    // On a network file system (the type of the mount that holds it).
    [[nodiscard]] virtual bool IsNetworkPath(const std::string& path) = 0;
    // Bytes free for this user on the file system of path; -1 on failure.
    [[nodiscard]] virtual std::int64_t FreeBytes(const std::string& path) = 0;

    // --- Below an open folder (never through a symbolic link) ---
    [[nodiscard]] virtual TFolder OpenFolder(const TFolder& base, const std::string& rel,
                                             TFsResult* why) = 0;
    [[nodiscard]] virtual bool Facts(const TFolder& base, const std::string& rel,
                                     TFileFacts& out) = 0;
    // The folder's entries, "." and ".." left out. False when it cannot be
    // read whole (an entry gone meanwhile is left out, not a failure): a
    // listing with holes would read as deletions.
    [[nodiscard]] virtual bool List(const TFolder& folder, std::vector<TDirEntry>& out) = 0;
    [[nodiscard]] virtual TLocalFile OpenFile(const TFolder& base, const std::string& rel,
                                              const TOpenOptions& options, TFsResult* why) = 0;
    // One folder; Exists when anything is there already.
    [[nodiscard]] virtual TFsResult MakeFolder(const TFolder& base, const std::string& rel) = 0;
    // A file or a link (a link itself, never what it points to); not a folder.
    [[nodiscard]] virtual TFsResult Remove(const TFolder& base, const std::string& rel) = 0;
    // An entry and, for a folder, everything in it, links never followed.
    [[nodiscard]] virtual TFsResult RemoveTree(const TFolder& base, const std::string& rel) = 0;
    // replace false: Exists when the target is taken; an existing entry is
    // never replaced.
    [[nodiscard]] virtual TFsResult Rename(const TFolder& from, const std::string& fromRel,
                                           const TFolder& to, const std::string& toRel,
                                           bool replace) = 0;
    [[nodiscard]] virtual TFsResult SetTime(const TFolder& base, const std::string& rel,
                                            std::int64_t mtimeMs) = 0;
    // The folder's own changes (renames into it) made durable.
    [[nodiscard]] virtual TFsResult FlushFolder(const TFolder& folder) = 0;
    [[nodiscard]] virtual std::int64_t FolderFreeBytes(const TFolder& folder) = 0;
    // To the desktop's Trash, restorable there; false when it cannot go
    // (the entry then stays where it is, never deleted).
    [[nodiscard]] virtual bool MoveToTrash(const TFolder& base, const std::string& rel) = 0;

    // --- An open file ---
    [[nodiscard]] virtual std::int64_t Read(TLocalFile& file, void* data, std::size_t count) = 0;
    [[nodiscard]] virtual std::int64_t WriteAt(TLocalFile& file, const void* data,
                                               std::size_t count, std::int64_t at) = 0;
    [[nodiscard]] virtual bool Seek(TLocalFile& file, std::int64_t position) = 0;
    [[nodiscard]] virtual bool Truncate(TLocalFile& file, std::int64_t size) = 0;
    [[nodiscard]] virtual bool SetFileTime(TLocalFile& file, std::int64_t mtimeMs) = 0;
    [[nodiscard]] virtual bool SetMode(TLocalFile& file, std::uint32_t mode) = 0;
    [[nodiscard]] virtual bool Flush(TLocalFile& file) = 0;
    [[nodiscard]] virtual bool FileFacts(const TLocalFile& file, TFileFacts& out) = 0;
    virtual void WriteBack(TLocalFile& file, std::int64_t from, std::int64_t count,
                           TWriteBack how) = 0;

    // Closing, called by the handles themselves.
    virtual void CloseFolder(std::intptr_t native) = 0;
    virtual void CloseFile(std::intptr_t native) = 0;

protected:
    // Handles owned by this implementation.
    [[nodiscard]] TFolder MakeFolderHandle(std::intptr_t native, std::string path);
    [[nodiscard]] TLocalFile MakeFileHandle(std::intptr_t native, std::string path);
    // A handle another implementation opened, from now on closed and served
    // through this one (a wrapper around that implementation).
    void Adopt(TFolder& folder);
    void Adopt(TLocalFile& file);
};

// The real file system of this computer; stateless, shared by every thread.
[[nodiscard]] TLocalFs& SystemFs();

// --- Small helpers over the interface ---

// An existing folder at path (a last link followed).
[[nodiscard]] bool IsFolderPath(TLocalFs& fs, const std::string& path);
// Anything at path, a dangling link too.
[[nodiscard]] bool PathExists(TLocalFs& fs, const std::string& path);
// rel's folders below base, made one level at a time where missing. False
// when a level cannot be made or is not a real folder (a link there would
// lead what comes next out of base).
[[nodiscard]] bool MakeFolders(const TFolder& base, const std::string& rel);
// The folder part of a relative path ("" for a name) and its last name.
[[nodiscard]] std::string ParentRel(const std::string& rel);
[[nodiscard]] std::string LeafRel(const std::string& rel);
// a and b joined with "/", either may be empty.
[[nodiscard]] std::string JoinRel(const std::string& a, const std::string& b);
// The folder of a local path ("/" for a top-level entry, "." for a bare
// name) and its last name.
[[nodiscard]] std::string FolderOfPath(const std::string& path);
[[nodiscard]] std::string NameOfPath(const std::string& path);

// The same calls by path, on the entry's folder as the system finds it.
[[nodiscard]] TFsResult RemovePath(TLocalFs& fs, const std::string& path);
[[nodiscard]] TFsResult RenamePath(TLocalFs& fs, const std::string& from, const std::string& to,
                                   bool replace);
[[nodiscard]] TFsResult SetTimePath(TLocalFs& fs, const std::string& path, std::int64_t mtimeMs);
// The folder and its missing parents; true when a folder is there.
[[nodiscard]] bool MakeFoldersPath(TLocalFs& fs, const std::string& path);
// The system's text for a failure ("No space left on device"); empty when
// the failure has no number of the system's.
[[nodiscard]] std::string FsErrorText(const TFsResult& result);

} // namespace Ls
