/*
 * Writes and reads whole files and sets or reads modification times in milliseconds since 1970.
 * Tests use these helpers to prepare both sides of a sync and to look at the outcome.
 */
#pragma once
// Small helpers shared by the sync tests: temporary folders and files with
// chosen contents and times.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/LsTempDir.h"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Ls::Test {

inline void WriteText(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A file that cannot be opened reads as an empty string, so polling for contents can begin before
// the file exists.
inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void SetMtime(const std::string& path, std::int64_t ms) {
    timespec times[2];
    times[0].tv_sec = 0;
    // Leaves the access time untouched.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = ms / 1000;
    // For 1500 ms this gives 1 second and 500,000,000 ns.
    times[1].tv_nsec = (ms % 1000) * 1000000;
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

inline std::int64_t MtimeOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

} // namespace Ls::Test
