// Folder watching on real folders. Every wait is bounded.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <mutex>
#include <unistd.h>

#include <gtest/gtest.h>

#include "FilesTestUtil.h"
#include "files/LsWatch.h"

namespace Ls::Test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The longest a test waits for something that should happen. Waits end as soon as it does, so a
// passing test rarely comes near it.
constexpr auto Bound = 10s;

// Collects what a watcher reports; callbacks may be held back to let events
// pile up in the kernel queue.
class TRecorder {
public:
    // The returned callback keeps a pointer to this recorder, so the recorder must outlive the
    // watcher. The tests get this by declaring the recorder first, since locals are destroyed in
    // reverse order.
    Ls::TFolderWatch::TDetailedCallback Callback() {
        return [this](const std::vector<std::string>& names, bool incomplete) {
            std::unique_lock lock(Mutex);
            Calls.push_back({names, incomplete});
            Changed.notify_all();
            // Waiting gives up Mutex, so the test thread can still call WaitFor, Count or SetHold
            // while the callback is held. With Hold false this returns at once, and with Hold left
            // on it gives up after Bound.
            Changed.wait_for(lock, Bound, [this] { return !Hold; });
        };
    }

    // Waits until some report names path (or, for an empty path, until an
    // incomplete report arrives).
    bool WaitFor(const std::string& path) {
        std::unique_lock lock(Mutex);
        // Seen is tried before the first wait, and Calls is never cleared, so a report that came
        // in before this call counts too.
        return Changed.wait_for(lock, Bound, [&] { return Seen(path); });
    }

    // Takes no lock itself, because WaitFor calls it with Mutex already held and a std::mutex
    // cannot be locked twice by one thread.
    bool Seen(const std::string& path) const {
        for (const auto& [names, incomplete] : Calls) {
            // A name must match as a whole: a report of "a/b/c" does not satisfy a wait for "a/b".
            if (path.empty() ? incomplete : std::count(names.begin(), names.end(), path) > 0) {
                return true;
            }
        }
        return false;
    }

    std::size_t Count() {
        const std::lock_guard lock(Mutex);
        return Calls.size();
    }

    // Looks for a part of a name, unlike Seen, so a file is found under whatever folder it was
    // reported.
    bool AnyNameContains(const std::string& part) {
        const std::lock_guard lock(Mutex);
        for (const auto& call : Calls) {
            for (const std::string& name : call.first) {
                if (name.find(part) != std::string::npos) return true;
            }
        }
        return false;
    }

    void SetHold(bool hold) {
        const std::lock_guard lock(Mutex);
        Hold = hold;
        // Wakes a callback held in the recorder. Threads in WaitFor wake as well, check their
        // condition again and go on waiting.
        Changed.notify_all();
    }

    std::mutex Mutex;
    // Signals both a new report and a change of Hold. As waiters with different conditions share
    // it, notify_one could wake the wrong one; hence notify_all.
    std::condition_variable Changed;
    // One entry per callback call, in order of arrival: the reported names and the incomplete
    // flag.
    std::vector<std::pair<std::vector<std::string>, bool>> Calls;
    bool Hold = false;
};

// Polls every 10 ms, as the recorder hears nothing when a watcher stops. The last read of running
// decides, so a stop right at the deadline still counts.
bool WaitUntilStopped(const Ls::TFolderWatch& watch) {
    const auto end = std::chrono::steady_clock::now() + Bound;
    while (watch.running && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(10ms);
    }
    return !watch.running;
}

TEST(FolderWatchTest, ChangeDeepInsideIsNamedRelativeToTheFolder) {
    TTempDir root;
    fs::create_directories(root / "a/b/c/d");
    TRecorder recorder;
    // The trailing slash must stay in path as given and yet not disturb the relative names
    // expected below.
    Ls::TFolderWatch watch(root.Path + "/", recorder.Callback());
    ASSERT_TRUE(watch.running);
    EXPECT_EQ(watch.path, root.Path + "/");
    WriteFile(root / "a/b/c/d/deep.txt", "x");
    ASSERT_TRUE(recorder.WaitFor("a/b/c/d/deep.txt"));
    fs::remove(root / "a/b/c/d/deep.txt");
    ASSERT_TRUE(recorder.WaitFor("a/b/c/d/deep.txt"));
    EXPECT_FALSE(recorder.Seen(""));
    EXPECT_EQ(watch.Error(), "");
}

TEST(FolderWatchTest, NewFoldersAreWatchedWithTheirContents) {
    TTempDir root;
    TRecorder recorder;
    Ls::TFolderWatch watch(root.Path, recorder.Callback());
    ASSERT_TRUE(watch.running);

    // Written into at once: reported from the event or from listing it.
    fs::create_directories(root / "new/inner");
    WriteFile(root / "new/inner/first.txt", "1");
    ASSERT_TRUE(recorder.WaitFor("new/inner/first.txt"));
    // An inotify watch covers one folder, not the tree below it, so this report needs a watch on
    // "new/inner" itself.
    WriteFile(root / "new/inner/later.txt", "2");
    ASSERT_TRUE(recorder.WaitFor("new/inner/later.txt"));

    // Moved in from outside with contents: listed, then watched.
    TTempDir outside;
    WriteFile(outside / "album/sub/p.jpg", "p");
    // The rename moves the whole tree in one step. The kernel tells only of "album", so p.jpg can
    // become known only by listing the folder.
    fs::rename(outside / "album", root / "album");
    ASSERT_TRUE(recorder.WaitFor("album/sub/p.jpg"));
    WriteFile(root / "album/sub/q.jpg", "q");
    ASSERT_TRUE(recorder.WaitFor("album/sub/q.jpg"));
}

TEST(FolderWatchTest, RenamedAndRemovedFoldersKeepNamesRight) {
    TTempDir root;
    TTempDir outside;
    fs::create_directories(root / "old/inner");
    fs::create_directories(root / "leaving");
    TRecorder recorder;
    Ls::TFolderWatch watch(root.Path, recorder.Callback());
    ASSERT_TRUE(watch.running);

    fs::rename(root / "old", root / "renamed");
    ASSERT_TRUE(recorder.WaitFor("renamed"));
    // A kernel watch stays with its folder through a rename. The name must therefore be built from
    // the new path, not from the "old/inner" under which the watch was made.
    WriteFile(root / "renamed/inner/f.txt", "f");
    ASSERT_TRUE(recorder.WaitFor("renamed/inner/f.txt"));

    fs::rename(root / "leaving", outside / "left");
    ASSERT_TRUE(recorder.WaitFor("leaving"));
    // The watch on the moved folder would follow it out of the tree, so this write shows whether
    // the watcher has dropped it.
    WriteFile(outside / "left/ghost.txt", "g");
    // Events of one inotify instance arrive in order. Once this later file is reported, an event
    // for ghost.txt would have been read as well, so its absence means something.
    WriteFile(root / "sentinel.txt", "s");
    ASSERT_TRUE(recorder.WaitFor("sentinel.txt"));
    EXPECT_FALSE(recorder.AnyNameContains("ghost"));
    EXPECT_TRUE(watch.running);
}

TEST(FolderWatchTest, IgnoredNamesCallNothing) {
    TTempDir root;
    fs::create_directories(root / "sub");
    TRecorder recorder;
    Ls::TFolderWatch watch(root.Path, recorder.Callback());
    ASSERT_TRUE(watch.running);
    for (const char* name :
         {"desktop.ini", "~$report.docx", "sub/Thumbs.db", "a.tmp", ".lssync-1", "b.part"}) {
        WriteFile(root / name, "x");
    }
    // Quiet period: nothing may arrive for ignored names.
    std::this_thread::sleep_for(300ms);
    // Counts calls rather than names, so even an empty report would fail here.
    EXPECT_EQ(recorder.Count(), 0u);
    // Only the leaf is tested: a change below a dot folder is reported.
    fs::create_directories(root / ".git");
    std::this_thread::sleep_for(100ms);
    WriteFile(root / ".git/HEAD", "ref");
    ASSERT_TRUE(recorder.WaitFor(".git/HEAD"));
}

TEST(FolderWatchTest, SimpleCallbackSignalsChanges) {
    TTempDir root;
    std::promise<void> called;
    std::atomic<int> calls{0};
    Ls::TFolderWatch watch(root.Path, [&] {
        // One write may cause several callbacks, and a second set_value on the promise would
        // throw, so only the first call sets it.
        if (calls++ == 0) called.set_value();
    });
    ASSERT_TRUE(watch.running);
    WriteFile(root / "a.txt", "a");
    EXPECT_EQ(called.get_future().wait_for(Bound), std::future_status::ready);
}

TEST(FolderWatchTest, QueueOverflowIsReportedAsIncompleteAndWatchingGoesOn) {
    int queueLimit = 0;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queueLimit;
    // If the limit cannot be read, queueLimit stays 0 and the test is skipped too.
    if (queueLimit <= 0 || queueLimit > 200000) {
        GTEST_SKIP() << "queue limit " << queueLimit << " too large for a quick burst";
    }
    TTempDir root;
    fs::create_directories(root / "burst");
    TRecorder recorder;
    Ls::TFolderWatch watch(root.Path, recorder.Callback());
    ASSERT_TRUE(watch.running);

    // Hold the watcher inside its first callback while the queue overflows.
    recorder.SetHold(true);
    WriteFile(root / "trigger.txt", "t");
    // Once this report is seen, the watcher is held inside the callback and reads no further
    // events, so the burst below stays in the kernel queue.
    ASSERT_TRUE(recorder.WaitFor("trigger.txt"));
    // The kernel merges only identical neighbouring events, and each file has its own name. With a
    // limit of 16384, the 16484 new files are more than the queue can take.
    for (int i = 0; i < queueLimit + 100; ++i) {
        const std::string name = root / ("burst/f" + std::to_string(i));
        const int fd = open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    // A folder made while events were lost must still be watched afterwards.
    fs::create_directories(root / "made-during-overflow");
    recorder.SetHold(false);
    ASSERT_TRUE(recorder.WaitFor(""));
    {
        const std::lock_guard lock(recorder.Mutex);
        for (const auto& [names, incomplete] : recorder.Calls) {
            if (incomplete) {
                // After an overflow it is unknown what was lost, so such a report carries the flag
                // alone and no names.
                EXPECT_TRUE(names.empty());
            }
        }
    }
    EXPECT_TRUE(watch.running);
    WriteFile(root / "made-during-overflow/after.txt", "a");
    ASSERT_TRUE(recorder.WaitFor("made-during-overflow/after.txt"));
}

TEST(FolderWatchTest, DeletedOrRenamedFolderEndsTheWatcher) {
    {
        TTempDir parent;
        fs::create_directories(parent / "watched/sub");
        TRecorder recorder;
        Ls::TFolderWatch watch(parent / "watched", recorder.Callback());
        ASSERT_TRUE(watch.running);
        fs::remove_all(parent / "watched");
        EXPECT_TRUE(WaitUntilStopped(watch));
        EXPECT_EQ(watch.Error(), "gone");
    }
    {
        TTempDir parent;
        fs::create_directories(parent / "watched");
        TRecorder recorder;
        Ls::TFolderWatch watch(parent / "watched", recorder.Callback());
        ASSERT_TRUE(watch.running);
        // The kernel watch would live on under the new name, but the path given to the watcher no
        // longer leads to the folder, so this ends it just like a removal.
        fs::rename(parent / "watched", parent / "elsewhere");
        EXPECT_TRUE(WaitUntilStopped(watch));
        EXPECT_EQ(watch.Error(), "gone");
        // Taken after the watcher has stopped, so reports of the rename itself are already counted
        // and the two writes below must add nothing.
        const std::size_t calls = recorder.Count();
        WriteFile(parent / "elsewhere/late.txt", "x");
        WriteFile(parent / "late2.txt", "x");
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(recorder.Count(), calls);
    }
}

TEST(FolderWatchTest, FolderThatCannotBeWatchedStartsNoThread) {
    TTempDir root;
    WriteFile(root / "file.txt", "x");
    // A missing path, a plain file and an empty path all have to end in the same error word.
    for (const std::string& path : {root / "missing", root / "file.txt", std::string()}) {
        TRecorder recorder;
        Ls::TFolderWatch watch(path, recorder.Callback());
        EXPECT_FALSE(watch.running) << path;
        EXPECT_EQ(watch.Error(), "open") << path;
    }
}

// The inotify instances this process holds open.
int InotifyInstances() {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        // With the error code, a descriptor that is gone by the time it is read gives an empty
        // path and is not counted, instead of throwing.
        if (fs::read_symlink(entry.path(), error).string() == "anon_inode:inotify") ++count;
    }
    return count;
}

TEST(FolderWatchTest, WatchLimitIsReportedNotHidden) {
    TTempDir root;
    // Makes four folders, a, b, c and c/d, which with the root need five watches. A limit of 3 is
    // too low at the start, while 5 is just enough until "e" is made.
    for (const char* dir : {"a", "b", "c/d"}) fs::create_directories(root / dir);
    const int before = InotifyInstances();
    { // too many folders from the start
        TRecorder recorder;
        Ls::TFolderWatch watch(root.Path, recorder.Callback(), 3);
        EXPECT_FALSE(watch.running);
        EXPECT_EQ(watch.Error(), "limit");
        EXPECT_EQ(InotifyInstances(), before) << "what it had is given back at once";
    }
    { // the limit reached by folders made later
        TRecorder recorder;
        Ls::TFolderWatch watch(root.Path, recorder.Callback(), 5);
        ASSERT_TRUE(watch.running);
        EXPECT_EQ(InotifyInstances(), before + 1);
        fs::create_directories(root / "e/f");
        ASSERT_TRUE(recorder.WaitFor("e"));
        EXPECT_TRUE(WaitUntilStopped(watch));
        EXPECT_EQ(watch.Error(), "limit");
        // Counted right after running turned false, so the instance must be closed before that
        // flag changes.
        EXPECT_EQ(InotifyInstances(), before) << "given back as it stopped";
    }
    { // a limit of this watcher's own leaves the next one alone
        TRecorder recorder;
        Ls::TFolderWatch watch(root.Path, recorder.Callback());
        EXPECT_TRUE(watch.running);
    }
}

TEST(FolderWatchTest, DestructionReturnsWhileAReadIsPending) {
    TTempDir root;
    fs::create_directories(root / "sub");
    TRecorder recorder;
    auto watch = std::make_unique<Ls::TFolderWatch>(root.Path, recorder.Callback());
    ASSERT_TRUE(watch->running);
    // Destroyed on another thread, so that a destructor that hangs shows as a timeout here.
    auto done = std::async(std::launch::async, [&] { watch.reset(); });
    EXPECT_EQ(done.wait_for(Bound), std::future_status::ready);
    // Events queued but not yet read do not hold the destructor either.
    auto second = std::make_unique<Ls::TFolderWatch>(root.Path, recorder.Callback());
    // Holds the watcher in the callback for one.txt, so that the event for two.txt is still queued
    // when the hold ends and destruction begins.
    recorder.SetHold(true);
    WriteFile(root / "one.txt", "1");
    ASSERT_TRUE(recorder.WaitFor("one.txt"));
    WriteFile(root / "two.txt", "2");
    recorder.SetHold(false);
    auto done2 = std::async(std::launch::async, [&] { second.reset(); });
    EXPECT_EQ(done2.wait_for(Bound), std::future_status::ready);
}

} // namespace
} // namespace Ls::Test
