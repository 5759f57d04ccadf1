#pragma once
// A fresh folder under the system's temporary folder (or a given base),
// removed with everything in it when the object goes. Path is empty when the
// folder could not be made.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace Ls::Test {

class TTempDir {
public:
    explicit TTempDir(const std::string& base = std::filesystem::temp_directory_path().string()) {
        std::string pattern = base + "/larkspan-test-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) Path = pattern;
    }
    ~TTempDir() {
        std::error_code ignored;
        if (!Path.empty()) std::filesystem::remove_all(Path, ignored);
    }
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    [[nodiscard]] std::string operator/(const std::string& relative) const {
        return Path + "/" + relative;
    }

    std::string Path;
};

} // namespace Ls::Test
