#pragma once
// For tests of what a folder swapped for a symbolic link can lead to: a
// thread that swaps a folder for a link to another one and back, as fast as
// it can, and a snapshot of a folder tree to see that nothing in it changed.
// Not supported: swapping several folders, or a file.

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace Ls::Test {

// Every entry below a folder with the content of its files.
inline std::map<std::string, std::string> Snapshot(const std::filesystem::path& folder) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string rel = std::filesystem::relative(entry.path(), folder).string();
        std::string content = "<folder>";
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            content = text.str();
        }
        entries[rel] = content;
    }
    return entries;
}

// Swaps `folder` for a link to `target` and back until stopped. While it
// runs the real folder is at a hidden name beside it.
class TSwapper {
public:
    TSwapper(std::filesystem::path folder, std::filesystem::path target)
        : FFolder(std::move(folder)), FTarget(std::move(target)),
          FHeld(FFolder.parent_path() / ("." + FFolder.filename().string() + "-held")),
          FThread([this] { Run(); }) {}
    ~TSwapper() { Stop(); }
    TSwapper(const TSwapper&) = delete;
    TSwapper& operator=(const TSwapper&) = delete;

    void Stop() {
        FStop = true;
        if (FThread.joinable()) FThread.join();
    }
    [[nodiscard]] int Swaps() const { return FSwaps.load(); }

private:
    void Run() {
        while (!FStop) {
            if (::rename(FFolder.c_str(), FHeld.c_str()) != 0) {
                std::this_thread::yield();
                continue;
            }
            if (::symlink(FTarget.c_str(), FFolder.c_str()) == 0) {
                ++FSwaps;
                ::unlink(FFolder.c_str());
            }
            // What someone made in its place meanwhile goes, so that the real
            // folder always comes back.
            for (int tries = 0; tries < 100 && ::rename(FHeld.c_str(), FFolder.c_str()) != 0;
                 ++tries) {
                std::error_code ignored;
                std::filesystem::remove_all(FFolder, ignored);
            }
        }
    }

    std::filesystem::path FFolder, FTarget, FHeld;
    std::atomic<bool> FStop{false};
    std::atomic<int> FSwaps{0};
    std::thread FThread;
};

} // namespace Ls::Test
