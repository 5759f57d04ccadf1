// The sync engine's own work over many files, against the phone simulator
// over loopback, the engine on a thread of its own as the program runs it:
// a run with nothing to do over a pair of many files with the local listing
// cached, and one that must list the folder again, next to find listing the
// same tree; the server's "tree" answer alone; the base loaded and saved;
// the memory a run holds per file. Each figure stands beside its reference
// (a standard tool in the same run, or the target) as a ratio. Transfers are
// measured by bench/sync.cpp. The no-change runs are timed once more against
// a second computer's peer server in this process (two real instances), as
// the sync thread runs them against a linked computer. Run by hand
// (scripts/bench); prints a small table. Not a test.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "LsBenchComputer.h"
#include "LsBenchOptions.h"
#include "LsBenchPhone.h"
#include "core/LsMemory.h"
#include "core/LsStore.h"
#include "phonesim/LsPhoneSimOps.h"
#include "server/LsServerListing.h"

namespace fs = std::filesystem;

namespace {

using LsBench::MakeTree;
using LsBench::Median;
using LsBench::Seconds;

struct TOptions : LsBench::TOptions {
    std::int64_t files = 100000;
};

// One long-lived thread that runs the engine, as the program's sync thread
// does: its heap and its caches are those of a thread, not of main.
class TEngineThread {
public:
    TEngineThread() : FThread([this] { Loop(); }) {}
    ~TEngineThread() {
        {
            std::lock_guard lock(FMutex);
            FStop = true;
        }
        FWake.notify_all();
        FThread.join();
    }
    void Run(const std::function<void()>& work) {
        std::unique_lock lock(FMutex);
        FWork = &work;
        FWake.notify_all();
        FWake.wait(lock, [this] { return FWork == nullptr; });
    }

private:
    void Loop() {
        std::unique_lock lock(FMutex);
        for (;;) {
            FWake.wait(lock, [this] { return FStop || FWork != nullptr; });
            if (FStop) return;
            lock.unlock();
            (*FWork)();
            lock.lock();
            FWork = nullptr;
            FWake.notify_all();
        }
    }

    std::mutex FMutex;
    std::condition_variable FWake;
    const std::function<void()>* FWork = nullptr;
    bool FStop = false;
    std::thread FThread;
};

// A run of the engine on its thread; false when it failed.
template <class TBenchOf>
bool SyncOn(TEngineThread& engine, TBenchOf& bench, bool rescan) {
    bool ok = false;
    engine.Run([&] { ok = bench.SyncHere(rescan); });
    return ok;
}

struct TRow {
    std::string what;
    double value = 0;      // seconds, or bytes per file
    std::string reference; // what it is measured against
    double against = 0;    // the reference's value; 0: none
    bool ok = true;
    const char* unit = "s";
    int digits = 3;
};

void Print(const std::vector<TRow>& rows) {
    std::printf("| %-46s | %11s | %-34s | %10s | %6s |\n", "what", "value", "reference", "ref",
                "ratio");
    std::printf("|%s|%s|%s|%s|%s|\n", std::string(48, '-').c_str(), std::string(13, '-').c_str(),
                std::string(36, '-').c_str(), std::string(12, '-').c_str(),
                std::string(8, '-').c_str());
    for (const TRow& row : rows) {
        const std::string what = row.ok ? row.what : row.what + " (FAILED)";
        char value[32];
        char against[32] = "";
        char ratio[16] = "";
        std::snprintf(value, sizeof value, "%.*f %s", row.digits, row.value, row.unit);
        if (row.against > 0) {
            std::snprintf(against, sizeof against, "%.*f %s", row.digits, row.against, row.unit);
            std::snprintf(ratio, sizeof ratio, "%.2f", row.value / row.against);
        }
        std::printf("| %-46s | %11s | %-34s | %10s | %6s |\n", what.c_str(), value,
                    row.reference.c_str(), against, ratio);
    }
}

// The median of repeat timings of one step.
double Timed(int repeat, const std::function<void()>& work) {
    std::vector<double> times;
    for (int i = 0; i < std::max(1, repeat); ++i) times.push_back(Seconds(work));
    return Median(times);
}

// Resident and peak resident bytes of this process.
std::int64_t StatusBytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::atoll(line.c_str() + std::strlen(field)) * 1024;
    }
    return 0;
}

// Pages this process has touched for the first time since it started, in
// every thread (the engine's, the scan's, the simulator's).
std::int64_t FreshPages() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// What one first touch of a page costs on this machine: 64 MiB mapped,
// written a byte per page and given back, the median of repeat rounds. The
// program gives its memory back between runs, so each run pays this for
// every page it uses again; under some virtual machines it is far dearer
// than the microsecond or less of bare hardware.
double FreshPageMicros(int repeat) {
    constexpr std::size_t Size = std::size_t(64) << 20;
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    bool mapped = true;
    const double s = Timed(repeat, [&] {
        void* block =
            mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) {
            mapped = false;
            return;
        }
        auto* bytes = static_cast<volatile char*>(block);
        for (std::size_t at = 0; at < Size; at += page) bytes[at] = 1;
        munmap(block, Size);
    });
    return mapped ? s * 1e6 / static_cast<double>(Size / page) : -1;
}

// Lets the peak start again from what is resident now.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

int Run(const std::string& command) { return std::system(command.c_str()); }

// A run and its reference timed in turns, each the median of its repeat
// timings: both meet the same quiet and busy moments of the machine.
std::pair<double, double> TimedInTurns(int repeat, const std::function<void()>& run,
                                       const std::function<void()>& reference) {
    std::vector<double> runs, references;
    for (int i = 0; i < std::max(1, repeat); ++i) {
        runs.push_back(Seconds(run));
        references.push_back(Seconds(reference));
    }
    return {Median(runs), Median(references)};
}

// The reference of a rescan: find listing the same tree with the same facts
// (size, time, file number); false when find failed.
bool Find(const std::string& folder) {
    return Run("find '" + folder + "' -printf '%s %T@ %i\\n' > /dev/null") == 0;
}

// A rescan and find over the folder, timed in turns; find's time is
// negative when it failed.
std::pair<double, double> RescanBesideFind(int repeat, const std::function<void()>& rescan,
                                           const std::string& folder) {
    bool found = true;
    auto [s, find] = TimedInTurns(repeat, rescan, [&] { found = Find(folder) && found; });
    return {s, found ? find : -1};
}

constexpr const char* FindName = "find -printf '%s %T@ %i'";

void Listings(const TOptions& o, std::vector<TRow>& rows) {
    const std::string count = std::to_string(o.files);
    const double files = o.files;
    LsBench::TPhoneBench bench(o.work + "/tree");
    MakeTree(bench.Dir + "/phone/Docs", o.files, 1700000000);
    MakeTree(bench.Dir + "/local", o.files, 1700000000);
    TEngineThread engine;
    bool ok = true;
    const auto sync = [&](bool rescan) { ok = SyncOn(engine, bench, rescan) && ok; };
    // Memory is counted from before the engine's first run: what it holds
    // between runs (the local listing it caches) counts as its own.
    const std::int64_t before = StatusBytes("VmRSS:");
    // Identical trees with no base: the first run only records them.
    double s = Seconds([&] { sync(true); });
    rows.push_back({"sync: first run, " + count + " files identical", s, "", 0, ok});

    ok = true;
    ResetPeak();
    const std::int64_t pagesBefore = FreshPages();
    s = Timed(o.repeat, [&] { sync(false); });
    const double pages = static_cast<double>(FreshPages() - pagesBefore) / std::max(1, o.repeat);
    const double perFile = static_cast<double>(StatusBytes("VmHWM:") - before) / files;
    rows.push_back({"sync: nothing to do, cache warm", s, "target 0.5 s per 100,000 files",
                    0.5 * files / 100000, ok});
    const double warm = s;
    ok = true;
    const std::string local = bench.Dir + "/local";
    double find = 0;
    std::tie(s, find) = RescanBesideFind(o.repeat, [&] { sync(true); }, local);
    const bool found = find > 0;
    rows.push_back({"sync: nothing to do, rescan", s, FindName, find, ok && found});

    std::string text;
    s = Timed(o.repeat, [&] {
        text.clear();
        Ls::WriteTreeItems(local, text);
    });
    rows.push_back({"server: tree answer of " + count + " files", s, FindName, find,
                    found && text.size() > 2});
    Ls::PhoneSim::TContext phone;
    phone.root = bench.Dir + "/phone";
    s = Timed(o.repeat, [&] { text = Ls::PhoneSim::TreeAnswerText(phone, "Docs"); });
    rows.push_back({"phone simulator: tree answer", s, FindName, find, found && text.size() > 2});

    // The base the runs recorded, loaded and saved into a store of its own
    // (a store skips saving a base it knows unchanged).
    const Ls::TBase base = bench.Store->LoadBase(bench.Pair.id);
    const bool whole = base.size() >= static_cast<std::size_t>(o.files);
    int round = 0;
    s = Timed(o.repeat, [&] {
        Ls::TStore store(o.work + "/base" + std::to_string(round++));
        const bool saved = store.SaveBase("{B}", base);
        ok = saved && store.LoadBase("{B}").size() == base.size();
    });
    rows.push_back({"base of " + std::to_string(base.size()) + " entries: save + load", s,
                    "target 0.3 s per 100,000 entries", 0.3 * files / 100000, ok && whole});

    rows.push_back(
        {"memory per file, no-change run (peak RSS)", perFile, "target 600 bytes", 600, true, "B"});
    // How much of a run with nothing to do is the first touch of pages it
    // uses again, here: the pages it touched times what one touch costs, as a
    // share of the run.
    const double micros = FreshPageMicros(o.repeat);
    rows.push_back({"fresh pages touched, no-change run", pages, "", 0, pages >= 0, "pages", 0});
    rows.push_back({"first touch of a fresh page", micros, "", 0, micros > 0, "us"});
    rows.push_back({"  those pages' first touches", pages * micros / 1e6,
                    "sync: nothing to do, cache warm", warm, micros > 0});
}

// The same tree synced with a second computer: its peer server in this
// process over loopback, the engine on its own thread; the no-change runs
// timed as against the phone simulator, beside the same references.
void Computer(const TOptions& o, std::vector<TRow>& rows) {
    const std::string count = std::to_string(o.files);
    const double files = static_cast<double>(o.files);
    LsBench::TComputerBench pc(o.work + "/pc",
                               [&](const std::string& shared, const std::string& local) {
                                   MakeTree(shared, o.files, 1700000000);
                                   MakeTree(local, o.files, 1700000000);
                               });
    TEngineThread engine;
    bool ok = true;
    const auto sync = [&](bool rescan) { ok = SyncOn(engine, pc, rescan) && ok; };
    double s = Seconds([&] { sync(true); });
    rows.push_back({"computer: first run, " + count + " files identical", s, "", 0, ok});
    ok = true;
    s = Timed(o.repeat, [&] { sync(false); });
    rows.push_back({"computer: nothing to do, cache warm", s, "target 0.5 s per 100,000 files",
                    0.5 * files / 100000, ok});
    ok = true;
    double find = 0;
    std::tie(s, find) = RescanBesideFind(o.repeat, [&] { sync(true); }, pc.Local);
    rows.push_back({"computer: nothing to do, rescan", s, FindName, find, ok && find > 0});
}

} // namespace

int main(int argc, char** argv) {
    Ls::MapLargeBlocks(); // as the program starts
    TOptions options;
    options.repeat = 3; // each step is short: a median of three costs little
    if (!LsBench::ReadOptions(argc, argv, options, {{"--files", &options.files}},
                              {"listings", "computer"})) {
        return 2;
    }
    const LsBench::TWorkDir work("bench_engine", options);
    if (!work.Ready()) return 1;
    std::vector<TRow> rows;
    try {
        const auto wanted = [&](const char* part) {
            return options.only.empty() || options.only == part;
        };
        if (wanted("listings")) Listings(options, rows);
        fs::remove_all(options.work + "/tree");
        if (wanted("computer")) Computer(options, rows);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_engine: %s\n", error.what());
    }
    Print(rows);
    for (const TRow& row : rows) {
        if (!row.ok) return 1;
    }
    return rows.empty() ? 1 : 0;
}
