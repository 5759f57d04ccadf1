#pragma once
// TFolderWatch watches one local folder and its whole subtree and calls back
// from a thread of its own when something in it changed. It only signals; it
// never lists or compares anything.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Ls {

class TFolderWatch {
public:
    using TSimpleCallback = std::function<void()>;
    // The changed names relative to the watched folder ("/"-separated), and
    // whether the list is incomplete (changes were lost; the list is then
    // empty and the owner should look at the whole folder).
    using TDetailedCallback =
        std::function<void(const std::vector<std::string>& names, bool incomplete)>;

    // Both start watching at once; on failure running stays false and no
    // thread is started. Callbacks run on the watcher's own thread, never
    // concurrently with themselves. watchLimit above 0 stands in for the
    // system's limit of folder watches (tests reach it with a few folders):
    // more folders than that fail as the system's limit fails them.
    TFolderWatch(const std::string& path, TSimpleCallback onChanged, int watchLimit = 0);
    TFolderWatch(const std::string& path, TDetailedCallback onChanges, int watchLimit = 0);
    // Ends the watching thread and returns promptly. Must not be called from
    // a callback of this watcher.
    ~TFolderWatch();
    TFolderWatch(const TFolderWatch&) = delete;
    TFolderWatch& operator=(const TFolderWatch&) = delete;

    // The watched folder exactly as passed to the constructor.
    const std::string path;
    // True from a successful start until watching fails: the folder was
    // deleted, renamed or unmounted, or the system's limit of watches was
    // reached. A watcher that reads false never calls back again; its owner
    // replaces it. Read-only for owners.
    std::atomic<bool> running{false};

    // Why watching failed: "" while running, "open" (the folder could not be
    // watched), "limit" (the system's limit of folder watches was reached;
    // the watches it had are given back at once, for the user's other
    // programs), "gone" (the folder was deleted, renamed or unmounted), "read".
    [[nodiscard]] std::string Error() const;

    struct TState;

private:
    void Open();
    void Run();
    void Fail(const char* error);
    void Deliver(const std::vector<std::string>& names, bool incomplete);

    TSimpleCallback FOnChanged;
    TDetailedCallback FOnChanges;
    std::unique_ptr<TState> FState;
};

// The word of Error() for the system's limit of folder watches.
inline constexpr const char* WatchLimitError = "limit";

} // namespace Ls
