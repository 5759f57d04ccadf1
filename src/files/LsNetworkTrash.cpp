// The network trash: deleted entries of a folder on a network drive are kept
// in that folder's ".Larkspan Trash", one subfolder per local day, and whole
// days are removed once they are older than 30 days.

#include <ctime>
#include <map>
#include <mutex>
#include <vector>

#include "core/LsLocalTime.h"
#include "files/LsFilesConst.h"
#include "files/LsLocalFs.h"
#include "files/LsPaths.h"
#include "files/LsTrash.h"
#include "files/LsTrashInternal.h"

namespace Ls {

namespace {

using TClock = std::chrono::system_clock;

std::mutex ClockMutex;
TTrashClock TestClock;

// Lower-case-free on purpose: on this platform two roots that differ in
// letter case are two folders.
std::mutex PurgeMutex;
std::map<std::string, TClock::time_point> LastPurge;

struct TDate {
    int Year = 0;
    int Month = 0;
    int Day = 0;
};

std::tm LocalTm(TClock::time_point when) {
    const std::time_t t = TClock::to_time_t(when);
    TLocalTime local;
    (void)LocalTimeAt(t, local); // a moment out of range reads as all zero
    return local.fields;
}

std::chrono::year_month_day CivilDate(const TDate& date) {
    return std::chrono::year(date.Year) / std::chrono::month(static_cast<unsigned>(date.Month)) /
           std::chrono::day(static_cast<unsigned>(date.Day));
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t DayNumber(const TDate& date) {
    return std::chrono::sys_days(CivilDate(date)).time_since_epoch().count();
}

TDate LocalDate(TClock::time_point when) {
    const std::tm tm = LocalTm(when);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

std::string DateText(const TDate& date) {
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.Year, date.Month, date.Day);
    return text;
}

int Digits(const std::string& text, std::size_t from, std::size_t count) {
    int value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// A day folder's name "yyyy-mm-dd" that forms a valid date.
bool ParseDayName(const std::string& name, TDate& date) {
    if (name.size() != 10 || name[4] != '-' || name[7] != '-') return false;
    date = {Digits(name, 0, 4), Digits(name, 5, 2), Digits(name, 8, 2)};
    if (date.Year < 1 || date.Month < 1 || date.Day < 1) return false;
    return CivilDate(date).ok();
}

// The local date-time one calendar day after when.
TClock::time_point NextDay(TClock::time_point when) {
    std::tm tm = LocalTm(when);
    tm.tm_mday += NetworkTrashPurgeEveryDays;
    tm.tm_isdst = -1;
    return TClock::from_time_t(std::mktime(&tm));
}

std::string WithoutTrailingSeparator(std::string path) {
    if (!path.empty() && path.back() == '/') path.pop_back();
    return path;
}

// Takes the root's turn to clean up; false when it was cleaned less than a
// day ago.
bool TakePurgeTurn(const std::string& root, TClock::time_point now) {
    const std::lock_guard lock(PurgeMutex);
    const auto found = LastPurge.find(root);
    if (found != LastPurge.end() && now < NextDay(found->second)) return false;
    LastPurge[root] = now;
    return true;
}

} // namespace

void SetTrashClock(TTrashClock clock) {
    const std::lock_guard lock(ClockMutex);
    TestClock = std::move(clock);
}

TClock::time_point TrashDetail::Now() {
    const std::lock_guard lock(ClockMutex);
    return TestClock ? TestClock() : TClock::now();
}

std::string TrashDetail::NumberedName(const std::string& path, int n) {
    const std::size_t slash = path.rfind('/');
    const std::size_t leafStart = slash == std::string::npos ? 0 : slash + 1;
    std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot < leafStart) dot = path.size();
    return path.substr(0, dot) + " (" + std::to_string(n) + ")" + path.substr(dot);
}

bool MoveIntoNetworkTrash(const TFolder& root, const std::string& rel) {
    TFileFacts facts;
    // "..", "." or empty parts could lead out of the root or into nowhere.
    if (!root.IsOpen() || !IsSafeRelativePath(rel) || !root.Facts(rel, facts)) return false;
    const std::string target =
        std::string(NetworkTrashName) + "/" + DateText(LocalDate(TrashDetail::Now())) + "/" + rel;
    if (!MakeFolders(root, ParentRel(target))) return false;
    for (int n = 1; n < 1000000; ++n) {
        const std::string candidate = n == 1 ? target : TrashDetail::NumberedName(target, n);
        const TFsResult moved = root.Rename(rel, root, candidate, false);
        if (moved.Ok()) return true;
        if (moved.error != TFsError::Exists) return false;
    }
    return false;
}

bool MoveIntoNetworkTrash(const std::string& rootIn, const std::string& pathIn) {
    if (rootIn.empty()) return false;
    const std::string root = WithoutTrailingSeparator(rootIn);
    const std::string path = WithoutTrailingSeparator(pathIn);
    // Case-sensitive on purpose: this file system tells "/Data" from "/data".
    if (path.size() <= root.size() + 1 || path.compare(0, root.size() + 1, root + "/") != 0) {
        return false;
    }
    return MoveIntoNetworkTrash(SystemFs().OpenRoot(root), path.substr(root.size() + 1));
}

void PurgeNetworkTrash(const TFolder& root) {
    if (!root.IsOpen()) return;
    const TClock::time_point now = TrashDetail::Now();
    if (!TakePurgeTurn(WithoutTrailingSeparator(root.Path()), now)) return;
    const std::int64_t oldestKept = DayNumber(LocalDate(now)) - NetworkTrashKeepDays;
    const TFolder trash = root.Open(NetworkTrashName);
    std::vector<TDirEntry> days;
    (void)trash.List(days);
    for (const TDirEntry& day : days) {
        TDate date;
        if (day.facts.IsFolder() && ParseDayName(day.name, date) && DayNumber(date) < oldestKept) {
            (void)trash.RemoveTree(day.name);
        }
    }
}

void PurgeNetworkTrash(const std::string& rootIn) {
    PurgeNetworkTrash(SystemFs().OpenRoot(WithoutTrailingSeparator(rootIn)));
}

bool MoveToTrash(const TFolder& root, const std::string& rel) {
    if (!root.IsOpen()) return false;
    if (!root.Fs()->IsNetworkPath(root.Path())) return root.MoveToTrash(rel);
    const bool moved = MoveIntoNetworkTrash(root, rel);
    PurgeNetworkTrash(root);
    return moved;
}

bool MoveToTrash(const std::string& path, const std::string& root) {
    if (!SystemFs().IsNetworkPath(root)) return MoveToRecycleBin(path);
    const bool moved = MoveIntoNetworkTrash(root, path);
    PurgeNetworkTrash(root);
    return moved;
}

} // namespace Ls
