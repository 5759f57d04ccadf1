// The sync engine's transfers against the phone simulator over loopback,
// beside the standard tools on the same disk:
//   (a) one run that downloads a large file and one that uploads it, in MB/s,
//       against the phone simulator and against the peer server of a second
//       store (two computers), the engine on a thread of its own as the
//       program runs it; next to a durable dd of the same size (the disk's
//       own limit), cp and sync timed apart, and rsync through a local rsync
//       daemon both ways, each figure with its ratio to dd and to rsync;
//   (b) runs that copy many small files down from the phone and up to it,
//       which show what recording each finished copy as it happens costs.
// The engine's own work over many files (listings, base, memory) is measured
// by bench/engine.cpp.
// Run by hand (scripts/bench); prints a small table. Not a test.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LsBenchPhone.h"
#include "core/LsStore.h"
#include "files/LsPaths.h"
#include "link/LsLink.h"
#include "link/LsResponder.h"
#include "phonesim/LsPhoneSim.h"
#include "server/LsServer.h"
#include "sync/LsPairSync.h"

namespace fs = std::filesystem;

namespace {

using LsBench::MakeTree;
using LsBench::Median;
using LsBench::Seconds;

struct TOptions {
    std::int64_t sizeMiB = 1024;
    int small = 10000;
    int repeat = 1;
    std::string only; // "", "transfers" or "small"
    std::string dir;
};

// The program runs each sync on a thread of its own, whose heap is not the
// main thread's: the engine is timed the same way.
double SecondsOnThread(const std::function<void()>& work) {
    return Seconds([&] { std::thread(work).join(); });
}

void WriteBig(const std::string& path, std::int64_t bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<char> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>((i * 131) ^ (i >> 9));
    for (std::int64_t done = 0; done < bytes; done += static_cast<std::int64_t>(block.size())) {
        block[0] = static_cast<char>(done >> 20); // no two blocks alike
        out.write(block.data(),
                  static_cast<std::streamsize>(std::min<std::int64_t>(block.size(), bytes - done)));
    }
}

// One phone, one pair, one store: the engine's whole setting; each run is
// timed on a thread of its own (SecondsOnThread).
class TBench : public LsBench::TPhoneBench {
public:
    using TPhoneBench::TPhoneBench;
    bool Sync(bool rescan) { return SyncHere(rescan); }
};

// A second computer: a store of its own whose peer server shares one
// folder with this one, the engine's store; the engine syncs against it
// over loopback as against any other computer.
class TComputerBench {
public:
    explicit TComputerBench(const std::string& dir) : Dir(dir) {
        Shared = Dir + "/b/Shared";
        fs::create_directories(Shared);
        fs::create_directories(Dir + "/a/local");
        StoreB = std::make_unique<Ls::TStore>(Dir + "/b/data");
        StoreB->Load();
        Ls::TPhone client;
        client.id = Ls::DeviceId(Key.Public());
        client.name = "Bench A";
        client.model = "Linux";
        client.key = Key.Public();
        client.host = "127.0.0.1";
        client.isComputer = true;
        client.shared.push_back(
            Ls::TShared{Ls::LocalToWire(Shared), Ls::LocalToWire(Dir + "/a/local"), 0});
        (void)StoreB->PutPhone(client);
        Server = std::make_unique<Ls::TSyncServer>(*StoreB);
        Server->Start();
        if (!Server->Running()) throw std::runtime_error("peer server did not start");
        ServerKey = Ls::TX25519(StoreB->ComputerKey()).Public();
        StoreA = std::make_unique<Ls::TStore>(Dir + "/a/data");
        StoreA->Load();
        Device.id = Ls::DeviceId(ServerKey);
        Device.name = "Bench B";
        Device.model = "Linux";
        Device.key = ServerKey;
        Device.host = "127.0.0.1";
        Device.isComputer = true;
        (void)StoreA->PutPhone(Device);
        Pair.id = "{BENCHPC}";
        Pair.phone = Device.id;
        Pair.phonePath = Ls::LocalToWire(Shared);
        Pair.local = Dir + "/a/local";
        (void)StoreA->PutPair(Pair);
    }
    ~TComputerBench() { Server->Stop(); }

    bool Sync() {
        Ls::TLink link;
        Ls::TPhoneHello hello;
        if (!link.Connect("127.0.0.1", Server->ListenPort(), 2000) ||
            link.Handshake(Key, "Bench A", Ls::TLinkMode::Known, {}, ServerKey, hello) != 0)
            return false;
        Ls::TPairSync sync(link, *StoreA, Device, Pair, {}, {});
        Ls::TPairState state;
        bool changed = false;
        const bool ok = sync.Run(state, Cache, true, changed);
        link.Bye();
        return ok && state.status.rfind("Synced at", 0) == 0;
    }

    std::string Dir;
    std::string Shared;
    Ls::TX25519 Key;
    Ls::TBytes ServerKey;
    std::unique_ptr<Ls::TStore> StoreB;
    std::unique_ptr<Ls::TSyncServer> Server;
    std::unique_ptr<Ls::TStore> StoreA;
    Ls::TPhone Device;
    Ls::TPair Pair;
    Ls::TListing Cache;
};

int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
}

bool PortOpen(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool open = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return open;
}

// A local rsync daemon on loopback serving one folder; stopped by its pid.
class TRsyncDaemon {
public:
    TRsyncDaemon(const std::string& dir, const std::string& served) : Port(FreePort()) {
        const std::string conf = dir + "/rsyncd.conf";
        std::ofstream(conf) << "address = 127.0.0.1\nport = " << Port << "\nuse chroot = false\n"
                            << "pid file = " << dir << "/rsyncd.pid\n[bench]\npath = " << served
                            << "\nread only = true\n[drop]\npath = " << dir
                            << "/rsync-up\nread only = false\n";
        fs::create_directories(dir + "/rsync-up");
        // As root the daemon would serve as "nobody", who cannot read a 0700 folder.
        if (geteuid() == 0) std::ofstream(conf, std::ios::app) << "uid = root\ngid = root\n";
        Pid = fork();
        if (Pid == 0) {
            execlp("rsync", "rsync", "--daemon", "--no-detach", ("--config=" + conf).c_str(),
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 100 && !PortOpen(Port); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~TRsyncDaemon() {
        if (Pid > 0) {
            kill(Pid, SIGTERM);
            waitpid(Pid, nullptr, 0);
        }
    }
    int Port;
    pid_t Pid = -1;
};

struct TRow {
    std::string what;
    double seconds = 0;
    double mbps = 0; // 0: not a throughput row
    bool ok = true;
    std::string ratio; // this figure beside its references
};

void Print(const std::vector<TRow>& rows) {
    std::printf("| %-52s | %9s | %9s | %-24s |\n", "what", "seconds", "MB/s", "time / reference");
    std::printf("|%s|%s|%s|%s|\n", std::string(54, '-').c_str(), std::string(11, '-').c_str(),
                std::string(11, '-').c_str(), std::string(26, '-').c_str());
    for (const TRow& row : rows) {
        const std::string what = row.ok ? row.what : row.what + " (FAILED)";
        if (row.mbps > 0)
            std::printf("| %-52s | %9.2f | %9.1f | %-24s |\n", what.c_str(), row.seconds, row.mbps,
                        row.ratio.c_str());
        else
            std::printf("| %-52s | %9.3f | %9s | %-24s |\n", what.c_str(), row.seconds, "",
                        row.ratio.c_str());
    }
}

int Run(const std::string& command) { return std::system(command.c_str()); }

std::string Ratio(double seconds, double reference, const char* name) {
    char text[48];
    std::snprintf(text, sizeof text, "%.2fx %s", seconds / reference, name);
    return text;
}

// One round of the transfer figures; the ratios are set once the rounds are
// in.
void TransfersOnce(const TOptions& o, std::vector<TRow>& rows) {
    const std::int64_t bytes = o.sizeMiB << 20;
    const double mb = static_cast<double>(bytes) / 1e6;
    const std::string size = std::to_string(o.sizeMiB) + " MiB";
    const auto row = [&](const std::string& what, double s, bool ok) {
        rows.push_back({what, s, mb / s, ok, ""});
        return rows.size() - 1;
    };
    bool ok = false;
    Run("sync");
    // The disk's own limit: the same bytes written and flushed, nothing else.
    const std::string ddFile = o.dir + "/dd.bin";
    double s = Seconds([&] {
        ok = Run("dd if=/dev/zero of='" + ddFile + "' bs=1M count=" + std::to_string(o.sizeMiB) +
                 " conv=fsync status=none") == 0;
    });
    row("dd conv=fsync of " + size + " (the disk's limit)", s, ok);
    fs::remove(ddFile);

    TBench bench(o.dir + "/copy");
    WriteBig(bench.Dir + "/phone/Docs/big.bin", bytes);
    // Every timed copy starts with nothing left for the disk to write.
    Run("sync");
    s = SecondsOnThread([&] { ok = bench.Sync(true); });
    (void)(row("sync: download " + size + " from the phone", s, ok));
    WriteBig(bench.Dir + "/local/up.bin", bytes);
    Run("sync");
    s = SecondsOnThread([&] { ok = bench.Sync(true); });
    (void)(row("sync: upload " + size + " to the phone", s, ok));

    {
        TComputerBench pc(o.dir + "/pc");
        WriteBig(pc.Shared + "/big.bin", bytes);
        Run("sync");
        s = SecondsOnThread([&] { ok = pc.Sync(); });
        (void)(row("sync: download " + size + " from a computer", s, ok));
        WriteBig(pc.Dir + "/a/local/up.bin", bytes);
        Run("sync");
        s = SecondsOnThread([&] { ok = pc.Sync(); });
        (void)(row("sync: upload " + size + " to a computer", s, ok));
    }
    fs::remove_all(o.dir + "/pc");

    fs::create_directories(o.dir + "/cp");
    Run("sync");
    s = Seconds([&] { ok = Run("cp '" + bench.Dir + "/local/up.bin' '" + o.dir + "/cp/'") == 0; });
    row("cp of the same file, same disk (no flush)", s, ok);
    s = Seconds([&] { ok = Run("sync") == 0; });
    row("sync after the cp", s, ok);
    fs::remove_all(o.dir + "/cp");

    TRsyncDaemon daemon(o.dir, bench.Dir + "/local");
    fs::create_directories(o.dir + "/rsync");
    const std::string url = "rsync://127.0.0.1:" + std::to_string(daemon.Port);
    s = Seconds(
        [&] { ok = Run("rsync -q " + url + "/bench/up.bin '" + o.dir + "/rsync/' && sync") == 0; });
    row("rsync download via a local daemon, then sync", s, ok);
    s = Seconds([&] {
        ok = Run("rsync -q '" + bench.Dir + "/local/up.bin' " + url + "/drop/ && sync") == 0;
    });
    row("rsync upload via a local daemon, then sync", s, ok);
    fs::remove_all(o.dir + "/rsync");
    fs::remove_all(o.dir + "/rsync-up");
}

// With --repeat N each figure is the median of N rounds, so that one slow
// moment of a shared machine does not decide it. Every figure is shown as a
// ratio to the durable dd, and the engine's also to rsync the same way.
void Transfers(const TOptions& o, std::vector<TRow>& rows) {
    std::vector<std::vector<TRow>> rounds;
    for (int i = 0; i < std::max(1, o.repeat); ++i) {
        rounds.emplace_back();
        TransfersOnce(o, rounds.back());
        fs::remove_all(o.dir + "/copy");
    }
    const std::size_t first = rows.size();
    for (std::size_t r = 0; r < rounds[0].size(); ++r) {
        TRow row = rounds[0][r];
        std::vector<double> seconds;
        for (const auto& round : rounds) {
            if (r >= round.size()) continue;
            seconds.push_back(round[r].seconds);
            row.ok = row.ok && round[r].ok;
        }
        row.seconds = Median(seconds);
        row.mbps = row.mbps > 0 ? row.mbps * rounds[0][r].seconds / row.seconds : 0;
        if (rounds.size() > 1) row.what += " (median of " + std::to_string(rounds.size()) + ")";
        rows.push_back(row);
    }
    const auto find = [&](const char* start) -> double {
        for (std::size_t i = first; i < rows.size(); ++i)
            if (rows[i].what.rfind(start, 0) == 0) return rows[i].seconds;
        return 0;
    };
    const double dd = find("dd ");
    const double rsyncDown = find("rsync download");
    const double rsyncUp = find("rsync upload");
    for (std::size_t i = first; i < rows.size(); ++i) {
        TRow& row = rows[i];
        if (row.what.rfind("dd ", 0) == 0 || dd <= 0) continue;
        row.ratio = Ratio(row.seconds, dd, "dd");
        if (row.what.rfind("sync: ", 0) == 0) {
            const bool up = row.what.find("upload") != std::string::npos;
            row.ratio += ", " + Ratio(row.seconds, up ? rsyncUp : rsyncDown, "rsync");
        }
    }
}

// Small files copied in one run, each way; with --repeat N the median of N
// fresh runs.
void SmallFiles(const TOptions& o, std::vector<TRow>& rows) {
    const std::string count = std::to_string(o.small);
    std::vector<double> down;
    std::vector<double> up;
    bool okDown = true;
    bool okUp = true;
    for (int i = 0; i < std::max(1, o.repeat); ++i) {
        TBench bench(o.dir + "/small" + std::to_string(i));
        MakeTree(bench.Dir + "/phone/Docs", o.small, 1700000000);
        bool ok = false;
        down.push_back(SecondsOnThread([&] { ok = bench.Sync(true); }));
        okDown = okDown && ok;
        MakeTree(bench.Dir + "/local/up", o.small, 1700000100);
        up.push_back(SecondsOnThread([&] { ok = bench.Sync(true); }));
        okUp = okUp && ok;
        std::error_code ignored;
        fs::remove_all(bench.Dir, ignored);
    }
    const std::string runs = o.repeat > 1 ? " (median of " + std::to_string(o.repeat) + ")" : "";
    rows.push_back({"sync: download " + count + " small files" + runs, Median(down), 0, okDown});
    rows.push_back({"sync: upload " + count + " small files" + runs, Median(up), 0, okUp});
}

TOptions ReadOptions(int argc, char** argv) {
    TOptions o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--size-mib") o.sizeMiB = std::atoll(argv[i + 1]);
        if (name == "--dir") o.dir = argv[i + 1];
        if (name == "--small") o.small = std::atoi(argv[i + 1]);
        if (name == "--repeat") o.repeat = std::atoi(argv[i + 1]);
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
        if (wanted("transfers")) {
            Transfers(options, rows);
            fs::remove_all(options.dir + "/copy");
        }
        if (wanted("small")) SmallFiles(options, rows);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_sync: %s\n", error.what());
    }
    std::error_code ignored;
    fs::remove_all(options.dir, ignored);
    Print(rows);
    for (const TRow& row : rows)
        if (!row.ok) return 1;
    return rows.empty() ? 1 : 0;
}
