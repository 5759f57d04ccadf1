// The handles of the local-file seam and the small helpers over it; the
// platform's own side is LsLocalFs_linux.cpp.

#include "files/LsLocalFs.h"

#include <utility>

namespace Ls {

// ---- TFolder ----

TFolder::TFolder(TFolder&& other) noexcept
    : FFs(std::exchange(other.FFs, nullptr)), FNative(std::exchange(other.FNative, -1)),
      FPath(std::move(other.FPath)) {}

TFolder& TFolder::operator=(TFolder&& other) noexcept {
    if (this != &other) {
        Close();
        FFs = std::exchange(other.FFs, nullptr);
        FNative = std::exchange(other.FNative, -1);
        FPath = std::move(other.FPath);
    }
    return *this;
}

TFolder::~TFolder() { Close(); }

void TFolder::Close() {
    if (FFs) FFs->CloseFolder(FNative);
    FFs = nullptr;
    FNative = -1;
}

std::string TFolder::Join(const std::string& rel) const {
    if (rel.empty()) return FPath;
    return FPath.empty() || FPath.back() == '/' ? FPath + rel : FPath + "/" + rel;
}

TFolder TFolder::Open(const std::string& rel, TFsResult* why) const {
    if (!FFs) {
        if (why) *why = {TFsError::NotFound, 0};
        return {};
    }
    return FFs->OpenFolder(*this, rel, why);
}

bool TFolder::Facts(const std::string& rel, TFileFacts& out) const {
    return FFs && FFs->Facts(*this, rel, out);
}

bool TFolder::List(std::vector<TDirEntry>& out) const { return FFs && FFs->List(*this, out); }

TLocalFile TFolder::OpenFile(const std::string& rel, const TOpenOptions& options,
                             TFsResult* why) const {
    if (!FFs) {
        if (why) *why = {TFsError::NotFound, 0};
        return {};
    }
    return FFs->OpenFile(*this, rel, options, why);
}

namespace {

constexpr TFsResult NotOpen{TFsError::NotFound, 0};

} // namespace

TFsResult TFolder::MakeFolder(const std::string& rel) const {
    return FFs ? FFs->MakeFolder(*this, rel) : NotOpen;
}

TFsResult TFolder::Remove(const std::string& rel) const {
    return FFs ? FFs->Remove(*this, rel) : NotOpen;
}

TFsResult TFolder::RemoveTree(const std::string& rel) const {
    return FFs ? FFs->RemoveTree(*this, rel) : NotOpen;
}

TFsResult TFolder::Rename(const std::string& rel, const TFolder& to, const std::string& toRel,
                          bool replace) const {
    return FFs && to.IsOpen() ? FFs->Rename(*this, rel, to, toRel, replace) : NotOpen;
}

TFsResult TFolder::SetTime(const std::string& rel, std::int64_t mtimeMs) const {
    return FFs ? FFs->SetTime(*this, rel, mtimeMs) : NotOpen;
}

TFsResult TFolder::Flush() const { return FFs ? FFs->FlushFolder(*this) : NotOpen; }

std::int64_t TFolder::FreeBytes() const { return FFs ? FFs->FolderFreeBytes(*this) : -1; }

bool TFolder::MoveToTrash(const std::string& rel) const {
    return FFs && FFs->MoveToTrash(*this, rel);
}

// ---- TLocalFile ----

TLocalFile::TLocalFile(TLocalFile&& other) noexcept
    : FFs(std::exchange(other.FFs, nullptr)), FNative(std::exchange(other.FNative, -1)),
      FPath(std::move(other.FPath)) {}

TLocalFile& TLocalFile::operator=(TLocalFile&& other) noexcept {
    if (this != &other) {
        Close();
        FFs = std::exchange(other.FFs, nullptr);
        FNative = std::exchange(other.FNative, -1);
        FPath = std::move(other.FPath);
    }
    return *this;
}

TLocalFile::~TLocalFile() { Close(); }

void TLocalFile::Close() {
    if (FFs) FFs->CloseFile(FNative);
    FFs = nullptr;
    FNative = -1;
}

std::int64_t TLocalFile::Read(void* data, std::size_t count) {
    return FFs ? FFs->Read(*this, data, count) : -1;
}

std::int64_t TLocalFile::WriteAt(const void* data, std::size_t count, std::int64_t at) {
    return FFs ? FFs->WriteAt(*this, data, count, at) : -1;
}

bool TLocalFile::Seek(std::int64_t position) { return FFs && FFs->Seek(*this, position); }

bool TLocalFile::Truncate(std::int64_t size) { return FFs && FFs->Truncate(*this, size); }

bool TLocalFile::SetTime(std::int64_t mtimeMs) { return FFs && FFs->SetFileTime(*this, mtimeMs); }

bool TLocalFile::SetMode(std::uint32_t mode) { return FFs && FFs->SetMode(*this, mode); }

bool TLocalFile::Flush() { return FFs && FFs->Flush(*this); }

bool TLocalFile::Facts(TFileFacts& out) const { return FFs && FFs->FileFacts(*this, out); }

void TLocalFile::WriteBack(std::int64_t from, std::int64_t count, TWriteBack how) {
    if (FFs) FFs->WriteBack(*this, from, count, how);
}

// ---- TLocalFs ----

TFolder TLocalFs::MakeFolderHandle(std::intptr_t native, std::string path) {
    TFolder folder;
    folder.FFs = this;
    folder.FNative = native;
    folder.FPath = std::move(path);
    return folder;
}

TLocalFile TLocalFs::MakeFileHandle(std::intptr_t native, std::string path) {
    TLocalFile file;
    file.FFs = this;
    file.FNative = native;
    file.FPath = std::move(path);
    return file;
}

void TLocalFs::Adopt(TFolder& folder) {
    if (folder.FFs) folder.FFs = this;
}

void TLocalFs::Adopt(TLocalFile& file) {
    if (file.FFs) file.FFs = this;
}

// ---- Helpers ----

bool IsFolderPath(TLocalFs& fs, const std::string& path) {
    TFileFacts facts;
    return !path.empty() && fs.PathFacts(path, facts, true) && facts.IsFolder();
}

bool PathExists(TLocalFs& fs, const std::string& path) {
    TFileFacts facts;
    return !path.empty() && fs.PathFacts(path, facts, false);
}

bool MakeFolders(const TFolder& base, const std::string& rel) {
    if (!base.IsOpen()) return false;
    std::size_t start = 0;
    while (start < rel.size()) {
        const std::size_t slash = rel.find('/', start);
        const std::size_t end = slash == std::string::npos ? rel.size() : slash;
        const std::string level = rel.substr(0, end);
        start = end + 1;
        TFileFacts facts;
        if (!base.Facts(level, facts)) {
            const TFsResult made = base.MakeFolder(level);
            if (!made.Ok() && made.error != TFsError::Exists) return false;
            if (!base.Facts(level, facts)) return false;
        }
        if (!facts.IsFolder()) return false;
    }
    return true;
}

std::string ParentRel(const std::string& rel) {
    const auto slash = rel.rfind('/');
    return slash == std::string::npos ? std::string() : rel.substr(0, slash);
}

std::string LeafRel(const std::string& rel) {
    const auto slash = rel.rfind('/');
    return slash == std::string::npos ? rel : rel.substr(slash + 1);
}

std::string JoinRel(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return a + "/" + b;
}

std::string FolderOfPath(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOfPath(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

TFsResult RemovePath(TLocalFs& fs, const std::string& path) {
    TFsResult why;
    const TFolder folder = fs.OpenRoot(FolderOfPath(path), &why);
    return folder.IsOpen() ? folder.Remove(NameOfPath(path)) : why;
}

TFsResult RenamePath(TLocalFs& fs, const std::string& from, const std::string& to, bool replace) {
    TFsResult why;
    const TFolder source = fs.OpenRoot(FolderOfPath(from), &why);
    if (!source.IsOpen()) return why;
    const TFolder target = fs.OpenRoot(FolderOfPath(to), &why);
    if (!target.IsOpen()) return why;
    return source.Rename(NameOfPath(from), target, NameOfPath(to), replace);
}

TFsResult SetTimePath(TLocalFs& fs, const std::string& path, std::int64_t mtimeMs) {
    TFsResult why;
    const TFolder folder = fs.OpenRoot(FolderOfPath(path), &why);
    return folder.IsOpen() ? folder.SetTime(NameOfPath(path), mtimeMs) : why;
}

bool MakeFoldersPath(TLocalFs& fs, const std::string& path) {
    if (path.empty()) return false;
    // From the nearest folder that is there, the rest made level by level.
    std::string existing = path;
    std::string rest;
    while (!IsFolderPath(fs, existing)) {
        if (existing == "/" || existing == "." || PathExists(fs, existing)) return false;
        rest = JoinRel(NameOfPath(existing), rest);
        existing = FolderOfPath(existing);
    }
    return MakeFolders(fs.OpenRoot(existing), rest);
}

} // namespace Ls
