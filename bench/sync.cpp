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

#include "LsBenchComputer.h"
#include "LsBenchOptions.h"
#include "LsBenchPhone.h"
#include "core/LsMemory.h"

namespace fs = std::filesystem;

namespace {

using LsBench::MakeTree;
using LsBench::Median;
using LsBench::Seconds;
using LsBench::TComputerBench;
using LsBench::TPhoneBench;

struct TOptions : LsBench::TOptions {
    std::int64_t sizeMiB = 1024;
    std::int64_t small = 10000;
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
    for (std::size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<char>((i * 131) ^ (i >> 9));
    }
    for (std::int64_t done = 0; done < bytes; done += static_cast<std::int64_t>(block.size())) {
        block[0] = static_cast<char>(done >> 20); // no two blocks alike
        out.write(block.data(),
                  static_cast<std::streamsize>(std::min<std::int64_t>(block.size(), bytes - done)));
    }
}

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
        for (int i = 0; i < 100 && !PortOpen(Port); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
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
        if (row.mbps > 0) {
            std::printf("| %-52s | %9.2f | %9.1f | %-24s |\n", what.c_str(), row.seconds, row.mbps,
                        row.ratio.c_str());
        } else {
            std::printf("| %-52s | %9.3f | %9s | %-24s |\n", what.c_str(), row.seconds, "",
                        row.ratio.c_str());
        }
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
    const std::string ddFile = o.work + "/dd.bin";
    double s = Seconds([&] {
        ok = Run("dd if=/dev/zero of='" + ddFile + "' bs=1M count=" + std::to_string(o.sizeMiB) +
                 " conv=fsync status=none") == 0;
    });
    row("dd conv=fsync of " + size + " (the disk's limit)", s, ok);
    fs::remove(ddFile);

    TPhoneBench bench(o.work + "/copy");
    WriteBig(bench.Dir + "/phone/Docs/big.bin", bytes);
    // Every timed copy starts with nothing left for the disk to write.
    Run("sync");
    s = SecondsOnThread([&] { ok = bench.SyncHere(true); });
    (void)(row("sync: download " + size + " from the phone", s, ok));
    WriteBig(bench.Dir + "/local/up.bin", bytes);
    Run("sync");
    s = SecondsOnThread([&] { ok = bench.SyncHere(true); });
    (void)(row("sync: upload " + size + " to the phone", s, ok));

    {
        TComputerBench pc(o.work + "/pc");
        WriteBig(pc.Shared + "/big.bin", bytes);
        Run("sync");
        s = SecondsOnThread([&] { ok = pc.SyncHere(true); });
        (void)(row("sync: download " + size + " from a computer", s, ok));
        WriteBig(pc.Local + "/up.bin", bytes);
        Run("sync");
        s = SecondsOnThread([&] { ok = pc.SyncHere(true); });
        (void)(row("sync: upload " + size + " to a computer", s, ok));
    }
    fs::remove_all(o.work + "/pc");

    fs::create_directories(o.work + "/cp");
    Run("sync");
    s = Seconds([&] { ok = Run("cp '" + bench.Dir + "/local/up.bin' '" + o.work + "/cp/'") == 0; });
    row("cp of the same file, same disk (no flush)", s, ok);
    s = Seconds([&] { ok = Run("sync") == 0; });
    row("sync after the cp", s, ok);
    fs::remove_all(o.work + "/cp");

    TRsyncDaemon daemon(o.work, bench.Dir + "/local");
    fs::create_directories(o.work + "/rsync");
    const std::string url = "rsync://127.0.0.1:" + std::to_string(daemon.Port);
    s = Seconds([&] {
        ok = Run("rsync -q " + url + "/bench/up.bin '" + o.work + "/rsync/' && sync") == 0;
    });
    row("rsync download via a local daemon, then sync", s, ok);
    s = Seconds([&] {
        ok = Run("rsync -q '" + bench.Dir + "/local/up.bin' " + url + "/drop/ && sync") == 0;
    });
    row("rsync upload via a local daemon, then sync", s, ok);
    fs::remove_all(o.work + "/rsync");
    fs::remove_all(o.work + "/rsync-up");
}

// With --repeat N each figure is the median of N rounds, so that one slow
// moment of a shared machine does not decide it. Every figure is shown as a
// ratio to the durable dd, and the engine's also to rsync the same way.
void Transfers(const TOptions& o, std::vector<TRow>& rows) {
    std::vector<std::vector<TRow>> rounds;
    for (int i = 0; i < std::max(1, o.repeat); ++i) {
        rounds.emplace_back();
        TransfersOnce(o, rounds.back());
        fs::remove_all(o.work + "/copy");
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
        for (std::size_t i = first; i < rows.size(); ++i) {
            if (rows[i].what.rfind(start, 0) == 0) return rows[i].seconds;
        }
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
        TPhoneBench bench(o.work + "/small" + std::to_string(i));
        MakeTree(bench.Dir + "/phone/Docs", o.small, 1700000000);
        bool ok = false;
        down.push_back(SecondsOnThread([&] { ok = bench.SyncHere(true); }));
        okDown = okDown && ok;
        MakeTree(bench.Dir + "/local/up", o.small, 1700000100);
        up.push_back(SecondsOnThread([&] { ok = bench.SyncHere(true); }));
        okUp = okUp && ok;
        std::error_code ignored;
        fs::remove_all(bench.Dir, ignored);
    }
    const std::string runs = o.repeat > 1 ? " (median of " + std::to_string(o.repeat) + ")" : "";
    rows.push_back({"sync: download " + count + " small files" + runs, Median(down), 0, okDown});
    rows.push_back({"sync: upload " + count + " small files" + runs, Median(up), 0, okUp});
}

} // namespace

int main(int argc, char** argv) {
    Ls::MapLargeBlocks(); // as the program starts
    TOptions options;
    if (!LsBench::ReadOptions(argc, argv, options,
                              {{"--size-mib", &options.sizeMiB}, {"--small", &options.small}},
                              {"transfers", "small"})) {
        return 2;
    }
    const LsBench::TWorkDir work("bench_sync", options);
    if (!work.Ready()) return 1;
    std::vector<TRow> rows;
    try {
        const auto wanted = [&](const char* part) {
            return options.only.empty() || options.only == part;
        };
        if (wanted("transfers")) {
            Transfers(options, rows);
            fs::remove_all(options.work + "/copy");
        }
        if (wanted("small")) SmallFiles(options, rows);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_sync: %s\n", error.what());
    }
    Print(rows);
    for (const TRow& row : rows) {
        if (!row.ok) return 1;
    }
    return rows.empty() ? 1 : 0;
}
