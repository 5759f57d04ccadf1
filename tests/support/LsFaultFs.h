#pragma once
// A local file system for tests: every call goes to another one (the real
// one by default) unless a rule makes it fail first. Rules name the call and
// the path it touches ('*' in a pattern stands for any run of characters,
// "/" included); a rename is matched by its source and by its target.
//
// Not supported: failing the n-th call only, failing a close, partial faults
// inside the desktop Trash (a trash call fails whole), rules by thread, and
// paths other than as the handles name them (a folder opened by one path and
// reached again through a link is matched by the path it was opened as).
// Reads are never shortened.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "files/LsLocalFs.h"

namespace Ls::Test {

enum class TFsOp : std::uint8_t {
    OpenFolder, // OpenRoot, TFolder::Open
    Facts,      // PathFacts, TFolder::Facts, TLocalFile::Facts
    List,
    OpenFile,
    Read,
    Write,
    Truncate,
    SetTime, // of a file or by name
    SetMode,
    Flush, // of a file
    FlushFolder,
    MakeFolder,
    Remove, // Remove, RemoveTree
    Rename,
    Trash,
};

class TFaultFs final : public TLocalFs {
public:
    explicit TFaultFs(TLocalFs& inner = SystemFs()) : FInner(inner) {}

    // `op` on a path matching `pattern` fails with `error`.
    void Fail(TFsOp op, const std::string& pattern, TFsError error = TFsError::Other);
    // A file matching `pattern` takes no byte past `bytes`: the write that
    // crosses it stops there, later ones fail (NoSpace).
    void ShortWrites(const std::string& pattern, std::int64_t bytes);
    // The disk takes this many more bytes in all, then is full.
    void DiskFullAfter(std::int64_t bytes);
    // Free space reads as this everywhere; nullopt: what the inner one says.
    void SetFreeSpace(std::optional<std::int64_t> bytes);
    // No rules any more.
    void Clear();
    // Calls a rule failed or shortened so far.
    [[nodiscard]] int Faults() const;

    bool PathFacts(const std::string& path, TFileFacts& out, bool follow) override;
    TFolder OpenRoot(const std::string& path, TFsResult* why = nullptr) override;
    TLocalFile OpenPathFile(const std::string& path, const TOpenOptions& options,
                            TFsResult* why = nullptr) override;
    std::string RealPath(const std::string& path, TFsResult* why = nullptr) override;
    bool IsNetworkPath(const std::string& path) override;
    std::int64_t FreeBytes(const std::string& path) override;

    TFolder OpenFolder(const TFolder& base, const std::string& rel, TFsResult* why) override;
    bool Facts(const TFolder& base, const std::string& rel, TFileFacts& out) override;
    bool List(const TFolder& folder, std::vector<TDirEntry>& out) override;
    TLocalFile OpenFile(const TFolder& base, const std::string& rel, const TOpenOptions& options,
                        TFsResult* why) override;
    TFsResult MakeFolder(const TFolder& base, const std::string& rel) override;
    TFsResult Remove(const TFolder& base, const std::string& rel) override;
    TFsResult RemoveTree(const TFolder& base, const std::string& rel) override;
    TFsResult Rename(const TFolder& from, const std::string& fromRel, const TFolder& to,
                     const std::string& toRel, bool replace) override;
    TFsResult SetTime(const TFolder& base, const std::string& rel, std::int64_t mtimeMs) override;
    TFsResult FlushFolder(const TFolder& folder) override;
    std::int64_t FolderFreeBytes(const TFolder& folder) override;
    bool MoveToTrash(const TFolder& base, const std::string& rel) override;

    std::int64_t Read(TLocalFile& file, void* data, std::size_t count) override;
    std::int64_t WriteAt(TLocalFile& file, const void* data, std::size_t count,
                         std::int64_t at) override;
    bool Seek(TLocalFile& file, std::int64_t position) override;
    bool Truncate(TLocalFile& file, std::int64_t size) override;
    bool SetFileTime(TLocalFile& file, std::int64_t mtimeMs) override;
    bool SetMode(TLocalFile& file, std::uint32_t mode) override;
    bool Flush(TLocalFile& file) override;
    bool FileFacts(const TLocalFile& file, TFileFacts& out) override;
    void WriteBack(TLocalFile& file, std::int64_t from, std::int64_t count,
                   TWriteBack how) override;
    void CloseFolder(std::intptr_t native) override;
    void CloseFile(std::intptr_t native) override;

private:
    struct TRule {
        TFsOp op;
        std::string pattern;
        TFsError error;
    };
    struct TShort {
        std::string pattern;
        std::int64_t bytes;
    };
    // The error a rule gives `op` on `path`; None when no rule does.
    [[nodiscard]] TFsError Rule(TFsOp op, const std::string& path);
    // How many of `count` bytes at `at` a write to `path` may write; -1: none.
    [[nodiscard]] std::int64_t WritableBytes(const std::string& path, std::size_t count,
                                             std::int64_t at);
    [[nodiscard]] TFolder Wrap(TFolder folder);
    [[nodiscard]] TLocalFile Wrap(TLocalFile file);

    TLocalFs& FInner;
    mutable std::mutex FLock;
    std::vector<TRule> FRules;
    std::vector<TShort> FShort;
    std::optional<std::int64_t> FDiskLeft;
    std::optional<std::int64_t> FFree;
    int FFaults = 0;
};

// Whether text matches pattern, '*' standing for any run of characters.
[[nodiscard]] bool GlobMatch(const std::string& pattern, const std::string& text);

} // namespace Ls::Test
