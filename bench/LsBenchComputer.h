#pragma once
// A second computer for the benchmarks: a store of its own whose peer server
// shares one folder with this one, the engine's store; the engine syncs
// against it over loopback as against any other linked computer.

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "LsBenchPhone.h"
#include "core/LsStore.h"
#include "files/LsPaths.h"
#include "link/LsLink.h"
#include "link/LsResponder.h"
#include "server/LsServer.h"
#include "sync/LsPairSync.h"

namespace LsBench {

class TComputerBench {
public:
    // Fills the two folders (the shared one, then the engine's own) before
    // the server starts watching, so that making a large tree is not also
    // a storm of change notices.
    using TFill = std::function<void(const std::string& shared, const std::string& local)>;

    explicit TComputerBench(const std::string& dir, const TFill& fill = {}) : Dir(dir) {
        namespace fs = std::filesystem;
        Shared = Dir + "/b/Shared";
        Local = Dir + "/a/local";
        fs::create_directories(Shared);
        fs::create_directories(Local);
        if (fill) fill(Shared, Local);
        StoreB = std::make_unique<Ls::TStore>(Dir + "/b/data");
        StoreB->Load();
        Ls::TPhone client;
        client.id = Ls::DeviceId(Key.Public());
        client.name = "Bench A";
        client.model = "Linux";
        client.key = Key.Public();
        client.host = "127.0.0.1";
        client.isComputer = true;
        client.shared.push_back(Ls::TShared{Ls::LocalToWire(Shared), Ls::LocalToWire(Local), 0});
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
        Pair.local = Local;
        (void)StoreA->PutPair(Pair);
    }
    ~TComputerBench() { Server->Stop(); }
    TComputerBench(const TComputerBench&) = delete;
    TComputerBench& operator=(const TComputerBench&) = delete;

    // One run over a fresh link on the calling thread, as the sync thread
    // runs one against a linked computer; the listing cache is kept between
    // runs.
    bool SyncHere(bool rescan) {
        return SyncOnce(Server->ListenPort(), Key, "Bench A", ServerKey, *StoreA, Device, Pair,
                        Cache, rescan);
    }

    std::string Dir;
    std::string Shared; // the second computer's shared folder
    std::string Local;  // the pair's folder on this one
    Ls::TX25519 Key;
    Ls::TBytes ServerKey;
    std::unique_ptr<Ls::TStore> StoreB;
    std::unique_ptr<Ls::TSyncServer> Server;
    std::unique_ptr<Ls::TStore> StoreA;
    Ls::TPhone Device;
    Ls::TPair Pair;
    Ls::TListing Cache;
};

} // namespace LsBench
