#pragma once
// What the controller tests share: a view's event loop on the test's own
// thread (work queued from any thread runs when the test pumps), bounded
// waits, a phone simulator linked before the controller starts, and the
// options of a controller over a temporary data folder.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/control/LsController.h"
#include "core/LsStore.h"
#include "crypto/LsCrypto.h"
#include "phonesim/LsPhoneSim.h"
#include "support/LsTempDir.h"

namespace Ls::Test {

// The bound of every wait; generous, as the machine may be busy.
inline constexpr int Long = 30000;

// The view's queue: work posted from any thread waits until the view's
// thread (the test) pumps. Fake: no priorities, no timers.
class TViewLoop {
public:
    [[nodiscard]] TQueueWork Queue() {
        return [this](std::function<void()> work) {
            std::lock_guard guard(FLock);
            FWork.push_back(std::move(work));
            FChanged.notify_all();
        };
    }
    // Runs what is queued now; the number of pieces run.
    int Pump() {
        std::deque<std::function<void()>> now;
        {
            std::lock_guard guard(FLock);
            now.swap(FWork);
        }
        for (auto& work : now) work();
        return int(now.size());
    }
    // Pumps until done() holds; false after ms.
    bool PumpUntil(const std::function<bool()>& done, int ms = Long) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            Pump();
            if (done()) return true;
            std::unique_lock guard(FLock);
            if (std::chrono::steady_clock::now() >= end) return false;
            FChanged.wait_for(guard, std::chrono::milliseconds(20),
                              [this] { return !FWork.empty(); });
        }
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<std::function<void()>> FWork;
};

inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline bool WaitFor(const std::function<bool()>& pred, int ms = Long) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A controller's options over a data folder in dir.
inline TControlOptions Options(const TTempDir& dir, const std::string& name = "data") {
    TControlOptions options;
    options.DataDir = dir / name;
    options.DataSwitch = true;
    options.InstanceName = "LarkspanTest_" + name;
    options.AutostartFile = dir / (name + "-autostart/larkspan.desktop");
    options.ProgramPath = "/opt/Larkspan/bin/larkspan";
    // An update check a test sets off meets a closed port on loopback, never
    // the update server.
    options.FeedSwitch = "http://127.0.0.1:9/feed.json";
    return options;
}

// A phone simulator over root, already linked with the data folder's key.
inline std::unique_ptr<TPhoneSim> LinkedPhone(const std::string& dataDir, const std::string& root,
                                              const std::string& state) {
    std::filesystem::create_directories(root);
    std::filesystem::create_directories(state);
    TPhoneSimOptions options;
    options.Root = root;
    options.StateDir = state;
    auto phone = std::make_unique<TPhoneSim>(options);
    EXPECT_TRUE(phone->Start()) << phone->Error();
    TStore store(dataDir);
    store.Load();
    phone->AddComputer(TX25519(store.ComputerKey()).Public());
    TPhone device;
    device.id = phone->Id();
    device.name = "Phone Simulator";
    device.key = phone->PublicKey();
    device.host = "127.0.0.1";
    device.port = phone->Port();
    EXPECT_TRUE(store.PutPhone(device));
    return phone;
}

} // namespace Ls::Test
