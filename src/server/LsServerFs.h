#pragma once
// The file-system calls of the peer server's operations and transfers,
// behind one seam so another platform supplies its own side. All take local
// paths and report failure by result; none throws.

#include <cstddef>
#include <cstdint>
#include <string>

namespace Ls {

// One open file of the server, closed with the object.
class TServerFile {
public:
    TServerFile() = default;
    explicit TServerFile(int fd) : Fd(fd) {}
    ~TServerFile() { Close(); }
    TServerFile(TServerFile&& other) noexcept : Fd(other.Fd) { other.Fd = -1; }
    TServerFile& operator=(TServerFile&& other) noexcept;
    TServerFile(const TServerFile&) = delete;
    TServerFile& operator=(const TServerFile&) = delete;

    [[nodiscard]] bool IsOpen() const { return Fd >= 0; }
    [[nodiscard]] int Descriptor() const { return Fd; }
    [[nodiscard]] bool Seek(std::int64_t position);
    // Bytes read; 0 at the end, -1 on failure.
    [[nodiscard]] std::int64_t Read(void* data, std::size_t count);
    // The last-write time, ms since 1970 UTC.
    [[nodiscard]] bool SetTime(std::int64_t ms);
    // Data and size on the disk.
    [[nodiscard]] bool Flush();
    void Close();

private:
    int Fd = -1;
};

[[nodiscard]] bool ServerPathExists(const std::string& path); // not following a last link
[[nodiscard]] bool ServerIsFolder(const std::string& path);
[[nodiscard]] bool ServerIsFile(const std::string& path);
// Creates the folder and its missing parents; true when a folder is there.
[[nodiscard]] bool ServerMakeFolders(const std::string& path);
// A regular file for reading; a pipe or device put in its place meanwhile
// neither blocks nor opens.
[[nodiscard]] TServerFile ServerOpenForRead(const std::string& path);
// The volume that holds a path, 0 when unknown.
[[nodiscard]] std::uint64_t ServerVolumeOf(const std::string& path);

// --- The hidden temporaries of incoming files ---
// Removes a stale temporary unless another "write" holds it right now; true
// when none is left.
[[nodiscard]] bool ServerRemoveTempUnlessHeld(const std::string& temp);
// Removes the temporaries in a folder whose names start with prefix, all but
// keep, unless held.
void ServerRemoveOtherTemps(const std::string& folder, const std::string& prefix,
                            const std::string& keep);
// The temporary, opened for this transfer alone (held until closed), cut to
// the offset and given the permissions of the file it will replace.
[[nodiscard]] TServerFile ServerOpenTemp(const std::string& temp, std::int64_t offset,
                                         const std::string& target);
[[nodiscard]] bool ServerReplace(const std::string& from, const std::string& to);
void ServerRemove(const std::string& path);
// Makes the renames in a folder durable.
void ServerSyncFolder(const std::string& folder);

} // namespace Ls
