#pragma once
// Whole-file reads of the store's small files.

#include <cstddef>
#include <string>

namespace Ls {

// Reads at most limit bytes of a regular file; false when it cannot be read.
[[nodiscard]] bool ReadFileBytes(const std::string& path, std::string& bytes, std::size_t limit);
// Reads a UTF-8 text file whole, without a leading byte-order mark.
[[nodiscard]] bool ReadTextFile(const std::string& path, std::string& text);

} // namespace Ls
