#pragma once
// The directory walk of the server's "tree" answer, behind one seam so that
// another platform supplies its own side. A folder is read relative to its
// parent's open handle: no path is built and looked up again per entry.

#include <cstdint>
#include <string>

namespace Ls {

// One entry of a folder, in the order the file system gives them.
struct TWalkEntry {
    std::string name;
    bool isFile = false;   // a regular file
    bool isFolder = false; // a folder; links, devices, sockets and pipes are neither
    std::int64_t size = 0;
    std::int64_t mtime = 0; // ms since 1970 UTC
    std::int64_t id = 0;    // file id
};

// One open folder. Moves, never copies; closes its handle when destroyed.
class TWalkFolder {
public:
    TWalkFolder() = default;
    explicit TWalkFolder(const std::string& path);
    TWalkFolder(TWalkFolder&& other) noexcept;
    TWalkFolder& operator=(TWalkFolder&& other) noexcept;
    TWalkFolder(const TWalkFolder&) = delete;
    TWalkFolder& operator=(const TWalkFolder&) = delete;
    ~TWalkFolder();

    [[nodiscard]] bool IsOpen() const { return FHandle != nullptr; }
    // The next entry ("." and ".." left out); false at the end. An entry
    // whose facts cannot be read is passed over.
    [[nodiscard]] bool Next(TWalkEntry& entry);
    // A subfolder by name, never through a symbolic link; not open when it
    // cannot be opened.
    [[nodiscard]] TWalkFolder Enter(const std::string& name) const;
    // Deletes a file of this folder unless a writer holds its lock now.
    void RemoveUnlessLocked(const std::string& name) const;

private:
    void* FHandle = nullptr; // the platform's folder stream
};

} // namespace Ls
