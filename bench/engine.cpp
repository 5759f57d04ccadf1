// The sync engine's own work over many files, against the phone simulator
// over loopback: a run with nothing to do over a pair of many files with the
// local listing cached, and one that must list the folder again, next to find
// listing the same tree with size and time. Transfers are measured by
// bench/sync.cpp. Run by hand (scripts/bench); prints a small table. Not a test.

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/LsStore.h"
#include "link/LsLink.h"
#include "phonesim/LsPhoneSim.h"
#include "sync/LsPairSync.h"

namespace fs = std::filesystem;

namespace {

struct TOptions {
    int files = 100000;
    std::string only; // "" or "listings"
    std::string dir;
};

double Seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One phone, one pair, one store: the engine's whole setting.
class TBench {
public:
    explicit TBench(const std::string& dir) : Dir(dir) {
        fs::create_directories(Dir + "/phone/Docs");
        fs::create_directories(Dir + "/local");
        Ls::TPhoneSimOptions options;
        options.Root = Dir + "/phone";
        options.StateDir = Dir + "/phonestate";
        Phone = std::make_unique<Ls::TPhoneSim>(options);
        if (!Phone->Start()) throw std::runtime_error("phone simulator: " + Phone->Error());
        Phone->AddComputer(Key.Public(), "Bench");
        Store = std::make_unique<Ls::TStore>(Dir + "/data");
        Device.id = Phone->Id();
        Device.name = "Bench iPhone";
        Device.key = Phone->PublicKey();
        (void)Store->PutPhone(Device);
        Pair.id = "{BENCH}";
        Pair.phone = Device.id;
        Pair.phonePath = "Docs";
        Pair.local = Dir + "/local";
        (void)Store->PutPair(Pair);
    }
    ~TBench() { Phone->Stop(); }

    // One run over a fresh link; the listing cache is kept between runs.
    bool Sync(bool rescan) {
        Ls::TLink link;
        Ls::TPhoneHello hello;
        if (!link.Connect("127.0.0.1", Phone->Port(), 2000) ||
            link.Handshake(Key, "Bench", Ls::TLinkMode::Known, {}, Phone->PublicKey(), hello) != 0)
            return false;
        Ls::TPairSync sync(link, *Store, Device, Pair, {}, {});
        Ls::TPairState state;
        bool changed = false;
        const bool ok = sync.Run(state, Cache, rescan, changed);
        link.Bye();
        return ok && state.status.rfind("Synced at", 0) == 0;
    }

    std::string Dir;
    Ls::TX25519 Key;
    std::unique_ptr<Ls::TPhoneSim> Phone;
    std::unique_ptr<Ls::TStore> Store;
    Ls::TPhone Device;
    Ls::TPair Pair;
    Ls::TListing Cache;
};

struct TRow {
    std::string what;
    double seconds = 0;
    bool ok = true;
};

void Print(const std::vector<TRow>& rows) {
    std::printf("| %-52s | %9s |\n", "what", "seconds");
    std::printf("|%s|%s|\n", std::string(54, '-').c_str(), std::string(11, '-').c_str());
    for (const TRow& row : rows) {
        const std::string what = row.ok ? row.what : row.what + " (FAILED)";
        std::printf("| %-52s | %9.3f |\n", what.c_str(), row.seconds);
    }
}

int Run(const std::string& command) { return std::system(command.c_str()); }

void MakeTree(const std::string& root, int files, std::int64_t seconds) {
    for (int i = 0; i < files; ++i) {
        const std::string folder = root + "/d" + std::to_string(i / 1000);
        if (i % 1000 == 0) fs::create_directories(folder);
        const std::string path = folder + "/f" + std::to_string(i) + ".txt";
        std::ofstream(path) << "file " << i;
        const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
        utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
}

void Listings(const TOptions& o, std::vector<TRow>& rows) {
    const std::string count = std::to_string(o.files);
    TBench bench(o.dir + "/tree");
    MakeTree(bench.Dir + "/phone/Docs", o.files, 1700000000);
    MakeTree(bench.Dir + "/local", o.files, 1700000000);
    bool ok = false;
    // Identical trees with no base: the first run only records them.
    double s = Seconds([&] { ok = bench.Sync(true); });
    rows.push_back({"sync: first run, " + count + " files identical", s, ok});
    s = Seconds([&] { ok = bench.Sync(false); });
    rows.push_back({"sync: nothing to do, " + count + " files, cache warm", s, ok});
    s = Seconds([&] { ok = bench.Sync(true); });
    rows.push_back({"sync: nothing to do, " + count + " files, rescan", s, ok});
    s = Seconds([&] {
        ok = Run("find '" + bench.Dir + "/local' -printf '%s %T@ %p\\n' > /dev/null") == 0;
    });
    rows.push_back({"find with size and time, " + count + " files", s, ok});
}

TOptions ReadOptions(int argc, char** argv) {
    TOptions o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--files") o.files = std::atoi(argv[i + 1]);
        if (name == "--dir") o.dir = argv[i + 1];
        if (name == "--only") o.only = argv[i + 1];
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
