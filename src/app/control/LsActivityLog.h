#pragma once
// The Activity list kept across runs: its newest ActivityRows events in
// "activity.json" of the data folder, read at the start by every view and
// written atomically, as the store writes its files. Writes are gathered:
// a burst of events (a copy of thousands of files) costs one write a
// second, on a thread of the log's own; the last ones are written when the
// log goes.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "sync/LsRecords.h"

namespace Ls {

// The file's text for events (newest first), and back. A text that is not
// one reads as no events; events beyond ActivityRows are dropped.
[[nodiscard]] std::string ActivityText(const std::deque<TEvent>& events);
[[nodiscard]] std::deque<TEvent> ParseActivity(const std::string& text);

class TActivityLog {
public:
    // dataDir empty: nothing is kept.
    explicit TActivityLog(std::string dataDir, std::int64_t gatherMs = 1000);
    ~TActivityLog(); // writes what is not written yet
    TActivityLog(const TActivityLog&) = delete;
    TActivityLog& operator=(const TActivityLog&) = delete;

    // The events of earlier runs, newest first; a missing file is none.
    [[nodiscard]] std::deque<TEvent> Load();
    // Any thread: one more event, written within the gathering time.
    void Add(const TEvent& event);
    // Writes now what was added (at the end of the run).
    void Flush();

private:
    void Run();
    void WriteOut(std::unique_lock<std::mutex>& lock);

    const std::string FPath;
    const std::int64_t FGatherMs;
    std::mutex FLock; // guards the members below
    std::condition_variable FChanged;
    std::deque<TEvent> FEvents; // newest first, at most ActivityRows
    bool FDirty = false;
    bool FStop = false;
    std::thread FThread;
};

} // namespace Ls
