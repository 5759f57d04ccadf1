#pragma once
// What both benchmark programs stand on: the timing helpers, a generated
// tree, and one phone, one pair and one store (the engine's whole setting).

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/LsStore.h"
#include "link/LsLink.h"
#include "phonesim/LsPhoneSim.h"
#include "sync/LsPairSync.h"

namespace LsBench {

inline double Seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// `files` small files, a thousand to a folder, all with the same time.
inline void MakeTree(const std::string& root, std::int64_t files, std::int64_t seconds) {
    namespace fs = std::filesystem;
    for (std::int64_t i = 0; i < files; ++i) {
        const std::string folder = root + "/d" + std::to_string(i / 1000);
        if (i % 1000 == 0) fs::create_directories(folder);
        const std::string path = folder + "/f" + std::to_string(i) + ".txt";
        std::ofstream(path) << "file " << i;
        const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
        utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
}

// One phone, one pair, one store, all below `dir`.
// One pair run over a fresh link to the peer at port on the calling thread,
// as the sync thread runs one; the listing cache is kept between runs.
inline bool SyncOnce(int port, const Ls::TX25519& key, const std::string& name,
                     const Ls::TBytes& peerKey, Ls::TStore& store, const Ls::TPhone& device,
                     const Ls::TPair& pair, Ls::TListing& cache, bool rescan) {
    Ls::TLink link;
    Ls::TPhoneHello hello;
    if (!link.Connect("127.0.0.1", port, 2000) ||
        link.Handshake(key, name, Ls::TLinkMode::Known, {}, peerKey, hello) != 0) {
        return false;
    }
    Ls::TPairSync sync(link, store, device, pair, {}, {});
    Ls::TPairState state;
    bool changed = false;
    const bool ok = sync.Run(state, cache, rescan, changed);
    link.Bye();
    return ok && state.status.rfind("Synced at", 0) == 0;
}

class TPhoneBench {
public:
    explicit TPhoneBench(const std::string& dir) : Dir(dir) {
        namespace fs = std::filesystem;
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
    ~TPhoneBench() { Phone->Stop(); }
    TPhoneBench(const TPhoneBench&) = delete;
    TPhoneBench& operator=(const TPhoneBench&) = delete;

    // One run over a fresh link on the calling thread; the listing cache is
    // kept between runs.
    bool SyncHere(bool rescan) {
        return SyncOnce(Phone->Port(), Key, "Bench", Phone->PublicKey(), *Store, Device, Pair,
                        Cache, rescan);
    }

    std::string Dir;
    Ls::TX25519 Key;
    std::unique_ptr<Ls::TPhoneSim> Phone;
    std::unique_ptr<Ls::TStore> Store;
    Ls::TPhone Device;
    Ls::TPair Pair;
    Ls::TListing Cache;
};

} // namespace LsBench
