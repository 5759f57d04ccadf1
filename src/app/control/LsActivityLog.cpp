/*
 * Holds recent events in memory and mirrors them to a JSON file from a background thread. Add puts
 * an event in the list and marks it dirty under FLock; Run wakes, waits out the gathering time and
 * calls WriteOut, which turns the list into text and writes it with the lock released. Load goes
 * the other way, from file through ParseActivity to the tail of the same list. An empty data
 * folder leaves the path empty, and then no thread starts and no file is touched.
 */
#include "app/control/LsActivityLog.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "app/control/LsControlConst.h"
#include "core/LsFileIo.h"
#include "core/LsStore.h"
#include "crypto/LsJson.h"

namespace Ls {

namespace {

constexpr const char* FileName = "activity.json";
// Far more than ActivityRows events of the longest texts take.
constexpr std::size_t FileLimit = 16 << 20;
constexpr double MsPerDay = 86400000.0;
constexpr unsigned FileMode = 0600;

TJson EventJson(const TEvent& event) {
    // The keys here and in ReadEvent must match, or a field is lost on the next start. Time is
    // counted in days: 1.5 is stored as 129600000 ms and divided back to 1.5.
    TJson json = TJson::object();
    // Whole milliseconds of the local date-time: the writer keeps to integers.
    json["time"] = static_cast<std::int64_t>(std::llround(event.time * MsPerDay));
    json["device"] = event.phoneId;
    json["pair"] = event.pairId;
    json["text"] = event.text;
    json["kind"] = static_cast<std::int64_t>(event.kind);
    json["icon"] = static_cast<std::int64_t>(event.icon);
    json["title"] = event.title;
    return json;
}

TEvent ReadEvent(const TJson& item) {
    TEvent event;
    event.time = double(JsonInt(&item, "time")) / MsPerDay;
    event.phoneId = JsonStr(&item, "device");
    event.pairId = JsonStr(&item, "pair");
    event.text = JsonStr(&item, "text");
    const std::int64_t kind = JsonInt(&item, "kind");
    // A number that is no known kind, from a damaged or foreign file, becomes EventInfo.
    event.kind = kind == EventWarning ? EventWarning : kind == EventError ? EventError : EventInfo;
    // What the list cannot show is shown by its kind (ShownIcon).
    event.icon = static_cast<TEventIcon>(std::clamp<std::int64_t>(JsonInt(&item, "icon"), -1, 5));
    event.title = JsonStr(&item, "title");
    return event;
}

} // namespace

std::string ActivityText(const std::deque<TEvent>& events) {
    TJson list = TJson::array();
    for (const TEvent& event : events) {
        if (list.size() >= ActivityRows) break;
        list.push_back(EventJson(event));
    }
    return JsonText(TJson{{"events", std::move(list)}}) + "\r\n";
}

std::deque<TEvent> ParseActivity(const std::string& text) {
    std::deque<TEvent> events;
    const std::optional<TJson> json = JsonParse(text);
    if (!json || !json->is_object()) return events;
    const auto list = json->find("events");
    if (list == json->end() || !list->is_array()) return events;
    for (const TJson& item : *list) {
        if (events.size() >= ActivityRows) break;
        // Items that are not objects are skipped and do not use up the cap.
        if (item.is_object()) events.push_back(ReadEvent(item));
    }
    return events;
}

TActivityLog::TActivityLog(std::string dataDir, std::int64_t gatherMs)
    : FPath(dataDir.empty() ? std::string() : dataDir + "/" + FileName), FGatherMs(gatherMs) {
    if (!FPath.empty()) FThread = std::thread(&TActivityLog::Run, this);
}

TActivityLog::~TActivityLog() {
    {
        std::lock_guard guard(FLock);
        FStop = true;
        FChanged.notify_all();
    }
    if (FThread.joinable()) FThread.join();
}

std::deque<TEvent> TActivityLog::Load() {
    std::string text;
    std::deque<TEvent> events;
    if (!FPath.empty() && ReadFileBytes(FPath, text, FileLimit)) events = ParseActivity(text);
    // Taken only after the file is read, so Add does not wait for the disk. FDirty stays as it is,
    // since these events came from the file. Call this once: a second call would append the same
    // events again.
    std::lock_guard guard(FLock);
    // Events added before the load stay the newest.
    for (const TEvent& event : events) {
        if (FEvents.size() >= ActivityRows) break;
        FEvents.push_back(event);
    }
    return events;
}

void TActivityLog::Add(const TEvent& event) {
    std::lock_guard guard(FLock);
    FEvents.push_front(event);
    while (FEvents.size() > ActivityRows) FEvents.pop_back();
    FDirty = true;
    FChanged.notify_all();
}

void TActivityLog::Flush() {
    std::unique_lock lock(FLock);
    if (FDirty) WriteOut(lock);
}

// Under the lock; the file is written outside it, from a copy.
void TActivityLog::WriteOut(std::unique_lock<std::mutex>& lock) {
    if (FPath.empty()) return;
    // Cleared before the lock is released, so an Add during the write sets it again and Run makes
    // another pass.
    FDirty = false;
    const std::string text = ActivityText(FEvents);
    lock.unlock();
    std::string error;
    (void)AtomicWrite(FPath, text, FileMode, error); // a failed write is tried with the next event
    lock.lock();
}

void TActivityLog::Run() {
    std::unique_lock lock(FLock);
    for (;;) {
        FChanged.wait(lock, [this] { return FDirty || FStop; });
        // The wait below ends early only for a stop; further events do not cut it short or extend
        // it.
        if (!FStop) {
            // Gather what follows the first event for a moment.
            FChanged.wait_for(lock, std::chrono::milliseconds(FGatherMs), [this] { return FStop; });
        }
        // Written before the stop is looked at, so events still waiting when the destructor runs
        // reach the file.
        if (FDirty) WriteOut(lock);
        if (FStop) return;
    }
}

} // namespace Ls
