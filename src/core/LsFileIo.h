#pragma once
// The store's file calls: whole-file reads of its small files, the atomic
// replace and its private folders. Defined by the platform (LsFileIo_linux.cpp)
// except ReadTextFile.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace Ls {

// Reads at most limit bytes of a regular file; false when it cannot be read.
[[nodiscard]] bool ReadFileBytes(const std::string& path, std::string& bytes, std::size_t limit);
// Reads a UTF-8 text file whole, without a leading byte-order mark.
[[nodiscard]] bool ReadTextFile(const std::string& path, std::string& text);

// How a read in pieces ended: the file could not be read (or is not a
// regular file), it was read to its end or to the limit, or the receiver
// stopped it.
enum class TPiecesRead { Failed, Done, Stopped };
// Reads at most limit bytes of a regular file in pieces of up to pieceBytes,
// handing each to take, which answers whether to go on. A large file is
// never held whole.
[[nodiscard]] TPiecesRead ReadFilePieces(const std::string& path, std::size_t limit,
                                         std::size_t pieceBytes,
                                         const std::function<bool(std::string_view)>& take);

// mkdir -p with the given mode for what it makes; an existing last folder
// of this user loses any access for others (the data folder holds the
// computer key).
void MakePrivateFolders(const std::string& folder, unsigned mode);
// One folder with that mode, when it is missing.
void MakeFolder(const std::string& folder, unsigned mode);
// Sets the file's mode when others have any access to it.
void RestrictFileMode(const std::string& path, unsigned mode);
// Deletes a file; a missing one is no error.
void RemoveFile(const std::string& path);

} // namespace Ls
