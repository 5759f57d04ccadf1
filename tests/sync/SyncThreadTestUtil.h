#pragma once
// A store with one linked phone simulator on loopback, for the sync thread's
// and the rename job's tests, and short waits for both.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/LsStore.h"
#include "crypto/LsJson.h"
#include "phonesim/LsPhoneSim.h"
#include "sync/LsSyncThread.h"
#include "sync/SyncTestUtil.h"

namespace Ls::Test {

using SyncTest::ReadText;
using SyncTest::TTempDir;
using SyncTest::WriteText;

// Polls pred every 20 ms for at most ms.
inline bool WaitUntil(const std::function<bool()>& pred, int ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pred();
}

// A port on loopback where nothing listens (bound, then closed).
int ClosedPort();

// What the sync thread reported, collected under a lock.
struct TReports {
    std::mutex lock;
    std::vector<TEvent> events;
    std::vector<std::pair<std::string, std::string>> phoneStates;
    std::vector<std::pair<std::string, TPairState>> pairStates;

    void Wire(TSyncThread& sync);
    [[nodiscard]] int CountEvents(const std::string& text);
    [[nodiscard]] int CountPairStates();
    [[nodiscard]] std::vector<std::string> PhoneTexts();
};

class TPhoneFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The phone as stored: its identity and the simulator's address.
    [[nodiscard]] TPhone Device(bool isComputer = false) const;
    // Links the phone in the store and adds one pair "Photos" <-> local.
    TPair AddPair(const TPhone& device, const std::string& phoneFolder = "Photos");
    // Requests of one operation the phone received.
    [[nodiscard]] std::vector<TJson> Received(const std::string& op) const;

    // Short waits for the sync threads, connections and rename jobs of a
    // test; a test changes them before it builds its sync thread.
    TSyncTiming Timing;
    TTempDir Dir;
    std::unique_ptr<TStore> Store;
    std::unique_ptr<TPhoneSim> Phone;
    std::string PhoneRoot;
    std::string Local;
};

} // namespace Ls::Test
