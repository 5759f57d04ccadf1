// The sync engine's own work over many files, against the phone simulator
// over loopback, the engine on a thread of its own as the program runs it:
// a run with nothing to do over a pair of many files with the local listing
// cached, and one that must list the folder again, next to find listing the
// same tree; the server's "tree" answer alone; the base loaded and saved;
// the memory a run holds per file. Each figure stands beside its reference
// (a standard tool in the same run, or the target) as a ratio. Transfers are
// measured by bench/sync.cpp. Run by hand (scripts/bench); prints a small
// table. Not a test.

#include <fcntl.h>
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
#include <vector>

#include "LsBenchPhone.h"
#include "core/LsStore.h"
#include "link/LsLink.h"
#include "phonesim/LsPhoneSim.h"
#include "phonesim/LsPhoneSimOps.h"
#include "server/LsServerListing.h"
#include "sync/LsPairSync.h"

namespace fs = std::filesystem;

namespace {

using LsBench::MakeTree;
using LsBench::Median;
using LsBench::Seconds;

struct TOptions {
    int files = 100000;
    std::string only; // "" or "listings"
    int repeat = 3;   // runs of each timed step; the median counts
    std::string dir;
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

// One phone, one pair, one store: the engine's whole setting.
class TBench : public LsBench::TPhoneBench {
public:
    using TPhoneBench::TPhoneBench;

    // One run over a fresh link on the engine's thread; the listing cache is
    // kept between runs.
    bool Sync(bool rescan) {
        bool ok = false;
        Engine.Run([&] { ok = SyncHere(rescan); });
        return ok;
    }

    TEngineThread Engine;
};
struct TRow {
    std::string what;
    double value = 0;      // seconds, or bytes per file
    std::string reference; // what it is measured against
    double against = 0;    // the reference's value; 0: none
    bool ok = true;
    const char* unit = "s";
};

void Print(const std::vector<TRow>& rows) {
    std::printf("| %-46s | %10s | %-34s | %10s | %6s |\n", "what", "value", "reference", "ref",
                "ratio");
    std::printf("|%s|%s|%s|%s|%s|\n", std::string(48, '-').c_str(), std::string(12, '-').c_str(),
                std::string(36, '-').c_str(), std::string(12, '-').c_str(),
                std::string(8, '-').c_str());
    for (const TRow& row : rows) {
        const std::string what = row.ok ? row.what : row.what + " (FAILED)";
        char value[32];
        char against[32] = "";
        char ratio[16] = "";
        std::snprintf(value, sizeof value, "%.3f %s", row.value, row.unit);
        if (row.against > 0) {
            std::snprintf(against, sizeof against, "%.3f %s", row.against, row.unit);
            std::snprintf(ratio, sizeof ratio, "%.2f", row.value / row.against);
        }
        std::printf("| %-46s | %10s | %-34s | %10s | %6s |\n", what.c_str(), value,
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
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::atoll(line.c_str() + std::strlen(field)) * 1024;
    return 0;
}

// Lets the peak start again from what is resident now.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

int Run(const std::string& command) { return std::system(command.c_str()); }

void Listings(const TOptions& o, std::vector<TRow>& rows) {
    const std::string count = std::to_string(o.files);
    const double files = o.files;
    TBench bench(o.dir + "/tree");
    MakeTree(bench.Dir + "/phone/Docs", o.files, 1700000000);
    MakeTree(bench.Dir + "/local", o.files, 1700000000);
    bool ok = true;
    const auto sync = [&](bool rescan) { ok = bench.Sync(rescan) && ok; };
    // Memory is counted from before the engine's first run: what it holds
    // between runs (the local listing it caches) counts as its own.
    const std::int64_t before = StatusBytes("VmRSS:");
    // Identical trees with no base: the first run only records them.
    double s = Seconds([&] { sync(true); });
    rows.push_back({"sync: first run, " + count + " files identical", s, "", 0, ok});

    ok = true;
    ResetPeak();
    s = Timed(o.repeat, [&] { sync(false); });
    const double perFile = static_cast<double>(StatusBytes("VmHWM:") - before) / files;
    rows.push_back({"sync: nothing to do, cache warm", s, "target 0.5 s per 100,000 files",
                    0.5 * files / 100000, ok});
    ok = true;
    s = Timed(o.repeat, [&] { sync(true); });
    const std::string local = bench.Dir + "/local";
    bool found = true;
    const double find = Timed(o.repeat, [&] {
        found = Run("find '" + local + "' -printf '%s %T@ %i\\n' > /dev/null") == 0 && found;
    });
    rows.push_back(
        {"sync: nothing to do, rescan", s, "find -printf '%s %T@ %i'", find, ok && found});

    std::string text;
    s = Timed(o.repeat, [&] {
        text.clear();
        Ls::WriteTreeItems(local, text);
    });
    rows.push_back({"server: tree answer of " + count + " files", s, "find -printf '%s %T@ %i'",
                    find, text.size() > 2});
    Ls::PhoneSim::TContext phone;
    phone.root = bench.Dir + "/phone";
    s = Timed(o.repeat, [&] { text = Ls::PhoneSim::TreeAnswerText(phone, "Docs"); });
    rows.push_back(
        {"phone simulator: tree answer", s, "find -printf '%s %T@ %i'", find, text.size() > 2});

    // The base the runs recorded, loaded and saved into a store of its own
    // (a store skips saving a base it knows unchanged).
    const Ls::TBase base = bench.Store->LoadBase(bench.Pair.id);
    const bool whole = base.size() >= static_cast<std::size_t>(o.files);
    int round = 0;
    s = Timed(o.repeat, [&] {
        Ls::TStore store(o.dir + "/base" + std::to_string(round++));
        const bool saved = store.SaveBase("{B}", base);
        ok = saved && store.LoadBase("{B}").size() == base.size();
    });
    rows.push_back({"base of " + std::to_string(base.size()) + " entries: save + load", s,
                    "target 0.3 s per 100,000 entries", 0.3 * files / 100000, ok && whole});

    rows.push_back(
        {"memory per file, no-change run (peak RSS)", perFile, "target 600 bytes", 600, true, "B"});
}

TOptions ReadOptions(int argc, char** argv) {
    TOptions o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--files") o.files = std::atoi(argv[i + 1]);
        if (name == "--dir") o.dir = argv[i + 1];
        if (name == "--only") o.only = argv[i + 1];
        if (name == "--repeat") o.repeat = std::atoi(argv[i + 1]);
    }
    if (o.dir.empty()) {
        std::string pattern = (fs::temp_directory_path() / "lsbench-XXXXXX").string();
        o.dir = mkdtemp(pattern.data()) ? pattern : "/tmp/lsbench";
    }
    return o;
}

} // namespace

int main(int argc, char** argv) {
    const TOptions options = ReadOptions(argc, argv);
    fs::create_directories(options.dir);
    std::vector<TRow> rows;
    try {
        const auto wanted = [&](const char* part) {
            return options.only.empty() || options.only == part;
        };
        if (wanted("listings")) Listings(options, rows);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_engine: %s\n", error.what());
    }
    std::error_code ignored;
    fs::remove_all(options.dir, ignored);
    Print(rows);
    for (const TRow& row : rows)
        if (!row.ok) return 1;
    return rows.empty() ? 1 : 0;
}
