// Folder watching on inotify. inotify watches one folder, not a tree, so the
// watcher keeps one watch per folder of the subtree and adds watches as
// folders are created or moved in (listing what they already hold, since
// their contents may have arrived before the watch did). A read of queued
// events is one callback, as on systems that report a whole tree at once.

#include "files/LsWatch.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <thread>

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/LsFilesConst.h"
#include "files/LsPaths.h"

namespace Ls {

namespace {

constexpr std::uint32_t ChangeMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                                     IN_EXCL_UNLINK | IN_ONLYDIR;

std::string Join(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

bool IsUnderOrSame(const std::string& path, const std::string& folder) {
    return path == folder ||
           (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
            path[folder.size()] == '/');
}

enum class TAdd {
    Ok,
    Limit,
    Failed
};

} // namespace

struct TFolderWatch::TState {
    std::string Root; // the path without a trailing "/"
    int Limit = 0;    // above 0: stands in for the system's limit of watches
    int Inotify = -1;
    int Wake = -1;
    int RootWd = -1;
    std::map<int, std::string> Dirs; // watch -> folder relative to Root
    std::atomic<bool> Stop{false};
    std::thread Thread;
    mutable std::mutex ErrorMutex;
    std::string Error;

    std::string Full(const std::string& relative) const {
        return relative.empty() ? Root : Root + "/" + relative;
    }

    void SetError(const char* word) {
        const std::lock_guard lock(ErrorMutex);
        Error = word;
    }

    TAdd AddWatch(const std::string& relative, bool isRoot) {
        if (Limit > 0 && static_cast<int>(Dirs.size()) >= Limit) return TAdd::Limit;
        const std::uint32_t mask = isRoot ? ChangeMask : ChangeMask | IN_DONT_FOLLOW;
        const int wd = inotify_add_watch(Inotify, Full(relative).c_str(), mask);
        if (wd < 0) return errno == ENOSPC ? TAdd::Limit : TAdd::Failed;
        Dirs[wd] = relative;
        if (isRoot) RootWd = wd;
        return TAdd::Ok;
    }

    // Watches every folder below relative (which is watched already) and
    // collects the entries found into found when given. Folders that vanish
    // or cannot be read meanwhile are skipped; only the limit is an error.
    TAdd AddTree(const std::string& relative, std::vector<std::string>* found) {
        std::vector<std::string> pending{relative};
        while (!pending.empty()) {
            const std::string folder = pending.back();
            pending.pop_back();
            DIR* dir = opendir(Full(folder).c_str());
            if (!dir) continue;
            while (const dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                if (name == "." || name == "..") continue;
                const std::string child = Join(folder, name);
                if (found && !IsIgnored(name)) found->push_back(child);
                if (!IsRealFolder(entry, child)) continue;
                const TAdd added = AddWatch(child, false);
                if (added == TAdd::Limit) {
                    closedir(dir);
                    return TAdd::Limit;
                }
                if (added == TAdd::Ok) pending.push_back(child);
            }
            closedir(dir);
        }
        return TAdd::Ok;
    }

    bool IsRealFolder(const dirent* entry, const std::string& relative) const {
        if (entry->d_type != DT_UNKNOWN) return entry->d_type == DT_DIR;
        struct stat st {};
        return lstat(Full(relative).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }

    // Points the watches of a folder moved inside the tree to its new path.
    void Remap(const std::string& from, const std::string& to) {
        for (auto& [wd, folder] : Dirs) {
            if (IsUnderOrSame(folder, from)) folder = to + folder.substr(from.size());
        }
    }

    // Drops the watches of a folder that left the tree.
    void Forget(const std::string& relative) {
        for (auto it = Dirs.begin(); it != Dirs.end();) {
            if (it->first != RootWd && IsUnderOrSame(it->second, relative)) {
                inotify_rm_watch(Inotify, it->first);
                it = Dirs.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Gives the watches back: a watcher that cannot watch its whole tree
    // must not hold, until it goes, watches the user's other programs need.
    void Release() {
        if (Inotify >= 0) close(Inotify);
        Inotify = -1;
        Dirs.clear();
        RootWd = -1;
    }

    // A fresh inotify instance with the whole tree watched. "" on success,
    // otherwise the error word.
    const char* Start() {
        if (Inotify >= 0) close(Inotify);
        Dirs.clear();
        RootWd = -1;
        Inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (Inotify < 0) return "open";
        const TAdd root = AddWatch("", true);
        if (root != TAdd::Ok) return root == TAdd::Limit ? WatchLimitError : "open";
        return AddTree("", nullptr) == TAdd::Ok ? "" : WatchLimitError;
    }
};

namespace {

struct TReadResult {
    std::vector<std::string> Names;
    bool Overflow = false;
    bool RootGone = false;
    bool Limit = false;
};

// Applies one event to the set of watches and collects its names.
void HandleEvent(TFolderWatch::TState& state, const inotify_event& event, TReadResult& result,
                 std::map<std::uint32_t, std::string>& movedFrom) {
    if (event.mask & IN_Q_OVERFLOW) {
        result.Overflow = true;
        return;
    }
    const bool isRoot = event.wd == state.RootWd;
    if (event.mask & IN_IGNORED) {
        state.Dirs.erase(event.wd);
        result.RootGone = result.RootGone || isRoot;
        return;
    }
    if (isRoot && (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT))) {
        result.RootGone = true;
        return;
    }
    const auto folder = state.Dirs.find(event.wd);
    if (folder == state.Dirs.end() || event.len == 0 || event.name[0] == '\0') return;
    const std::string name = event.name;
    const std::string relative = Join(folder->second, name);
    if (!IsIgnored(name)) result.Names.push_back(relative);
    if (!(event.mask & IN_ISDIR)) return;
    if (event.mask & IN_MOVED_FROM) {
        movedFrom[event.cookie] = relative;
    } else if ((event.mask & IN_MOVED_TO) && movedFrom.count(event.cookie)) {
        state.Remap(movedFrom[event.cookie], relative);
        movedFrom.erase(event.cookie);
    } else if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
        // A new folder may hold entries already: list them and watch below.
        TAdd added = state.AddWatch(relative, false);
        if (added == TAdd::Ok) added = state.AddTree(relative, &result.Names);
        result.Limit = result.Limit || added == TAdd::Limit;
    }
}

TReadResult HandleRead(TFolderWatch::TState& state, const char* buffer, std::size_t count) {
    TReadResult result;
    std::map<std::uint32_t, std::string> movedFrom;
    for (std::size_t at = 0; at + sizeof(inotify_event) <= count;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        HandleEvent(state, *event, result, movedFrom);
        at += sizeof(inotify_event) + event->len;
    }
    // A folder moved out of the tree keeps its watches on the kernel side.
    for (const auto& [cookie, relative] : movedFrom) state.Forget(relative);
    return result;
}

} // namespace

TFolderWatch::TFolderWatch(const std::string& pathIn, TSimpleCallback onChanged, int watchLimit)
    : path(pathIn), FOnChanged(std::move(onChanged)), FState(std::make_unique<TState>()) {
    FState->Limit = watchLimit;
    Open();
}

TFolderWatch::TFolderWatch(const std::string& pathIn, TDetailedCallback onChanges,
                           int watchLimit)
    : path(pathIn), FOnChanges(std::move(onChanges)), FState(std::make_unique<TState>()) {
    FState->Limit = watchLimit;
    Open();
}

TFolderWatch::~TFolderWatch() {
    FState->Stop = true;
    if (FState->Wake >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(FState->Wake, &one, sizeof one);
    }
    if (FState->Thread.joinable()) FState->Thread.join();
    if (FState->Inotify >= 0) close(FState->Inotify);
    if (FState->Wake >= 0) close(FState->Wake);
}

void TFolderWatch::Open() {
    TState& state = *FState;
    state.Root = path;
    while (state.Root.size() > 1 && state.Root.back() == '/') state.Root.pop_back();
    const char* error = path.empty() ? "open" : state.Start();
    if (*error == '\0') {
        state.Wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (state.Wake < 0) error = "open";
    }
    if (*error != '\0') {
        state.Release();
        state.SetError(error);
        return;
    }
    running = true;
    state.Thread = std::thread([this] { Run(); });
}

void TFolderWatch::Fail(const char* error) {
    // On the watcher's own thread, which alone uses the instance; the
    // destructor joins it before it looks at the descriptor.
    FState->Release();
    FState->SetError(error);
    running = false;
}

void TFolderWatch::Deliver(const std::vector<std::string>& names, bool incomplete) {
    if (FOnChanged) FOnChanged();
    if (FOnChanges) FOnChanges(names, incomplete);
}

void TFolderWatch::Run() {
    TState& state = *FState;
    // 8-byte units keep the records aligned.
    std::vector<std::uint64_t> storage(WatchBufferBytes / sizeof(std::uint64_t));
    char* const buffer = reinterpret_cast<char*>(storage.data());
    while (!state.Stop) {
        pollfd fds[2] = {{state.Inotify, POLLIN, 0}, {state.Wake, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return Fail("read");
        }
        if (state.Stop || (fds[1].revents & POLLIN)) return;
        if (!(fds[0].revents & POLLIN)) continue;
        const ssize_t count = read(state.Inotify, buffer, WatchBufferBytes);
        if (count < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (count <= 0) return Fail("read");
        TReadResult result = HandleRead(state, buffer, static_cast<std::size_t>(count));
        // Lost events may have hidden new folders: watch the tree afresh
        // before telling the owner to look at everything.
        const char* restart = result.Overflow && !result.RootGone ? state.Start() : "";
        if (state.Stop) return;
        if (result.Overflow) {
            Deliver({}, true);
        } else if (!result.Names.empty()) {
            Deliver(result.Names, false);
        }
        if (result.RootGone) return Fail("gone");
        if (result.Limit || *restart != '\0') return Fail(*restart != '\0' ? restart : WatchLimitError);
    }
}

std::string TFolderWatch::Error() const {
    const std::lock_guard lock(FState->ErrorMutex);
    return FState->Error;
}

} // namespace Ls
