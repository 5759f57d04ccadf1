// The sync thread against the phone simulator on loopback: phones are synced
// on every cycle, computers only when due, a stale address is replaced by
// the one found, warnings are shown once, a passcode reset is asked for, a
// forgotten computer is told once, and Stop cuts a long download short.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "crypto/LsJson.h"
#include "discovery/LsDiscovery.h"
#include "discovery/LsDiscoveryConst.h"
#include "sync/LsSyncTexts.h"
#include "sync/SyncThreadTestUtil.h"

namespace Ls::Test {
namespace {

using SyncThread = TPhoneFixture;

// b.txt is written after a.txt has already arrived, so it takes a later run to fetch it, and
// nothing in the test asks for that run. The three handshakes then show that the phone goes on
// being contacted.
TEST_F(SyncThread, SyncsAPhoneOnEveryCycle) {
    const TPhone device = Device();
    AddPair(device);
    WriteText(PhoneRoot + "/Photos/a.txt", "first");
    TSyncThread sync(*Store, Timing);
    TReports reports;
    reports.Wire(sync);
    sync.Start();
    ASSERT_TRUE(WaitUntil([&] { return ReadText(Local + "/a.txt") == "first"; }));
    // No SyncNow, no change here: the next cycle fetches the phone's new file.
    WriteText(PhoneRoot + "/Photos/b.txt", "second");
    ASSERT_TRUE(WaitUntil([&] { return ReadText(Local + "/b.txt") == "second"; }));
    ASSERT_TRUE(WaitUntil([&] { return Phone->Handshakes() >= 3; }));
    sync.Stop();
    ASSERT_TRUE(sync.WaitFor(5000));

    const auto texts = reports.PhoneTexts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(), "Syncing...");
    EXPECT_NE(std::find_if(texts.begin(), texts.end(),
                           [](const std::string& t) { return t.rfind("Synced at ", 0) == 0; }),
              texts.end());
    EXPECT_GE(reports.CountEvents(CopiedFromText("the iPhone", "a.txt")), 1);
    // The phone learns its paired folders after each run; a phone gets no "peer".
    const auto pairs = Received("pairs");
    ASSERT_FALSE(pairs.empty());
    EXPECT_EQ(JsonText(pairs.front()["folders"]), R"([{"path":"Photos","id":0}])");
}

TEST_F(SyncThread, ComputerIsSyncedWhenDueAndOnSyncNow) {
    Timing.ComputerIntervalMs = 3600000; // the minute would not pass in the test
    const TPhone device = Device(true);
    AddPair(device);
    TSyncThread sync(*Store, Timing);
    TReports reports;
    reports.Wire(sync);
    sync.Start();
    // First cycle: never synced, so due.
    ASSERT_TRUE(WaitUntil([&] { return reports.CountPairStates() >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(600)); // several cycles
    // The count is taken after the idle stretch as a base, because the first sync may have needed
    // any number of connections. SyncNow must then add exactly one.
    const int before = Phone->Handshakes();
    EXPECT_EQ(reports.CountPairStates(), 1) << "synced again without being due";
    sync.SyncNow();
    ASSERT_TRUE(WaitUntil([&] { return reports.CountPairStates() >= 2; }));
    EXPECT_EQ(Phone->Handshakes(), before + 1);
    sync.RemoteChanged(device.id);
    ASSERT_TRUE(WaitUntil([&] { return reports.CountPairStates() >= 3; }));
    sync.Stop();
    ASSERT_TRUE(sync.WaitFor(5000));
    // A computer is told its pairs, with the folder here as "peer".
    const auto pairs = Received("pairs");
    ASSERT_FALSE(pairs.empty());
    EXPECT_EQ(pairs.front()["folders"][0].value("peer", ""), Local);
}

TEST_F(SyncThread, ComputerWithALocalChangeIsDueAfterTheQuietPeriod) {
    Timing.ComputerIntervalMs = 3600000;
    Timing.QuietMs = 400;
    const TPhone device = Device(true);
    AddPair(device);
    TSyncThread sync(*Store, Timing);
    TReports reports;
    reports.Wire(sync);
    sync.Start();
    ASSERT_TRUE(WaitUntil([&] { return reports.CountPairStates() >= 1; }));
    // 500 ms is more than the quiet period of 400 ms, so a change that the first sync left behind
    // would have become due by now. With the count still at 1, the upload below can be put down to
    // new.txt.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(reports.CountPairStates(), 1);
    // The clock is read before the write. Read after it, part of the quiet period could already
    // have passed, and a correct wait of 400 ms could measure as less.
    const auto changed = std::chrono::steady_clock::now();
    WriteText(Local + "/new.txt", "made here");
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(PhoneRoot + "/Photos/new.txt"); }));
    // Not before the burst of changes was quiet for the quiet period.
    EXPECT_GE(std::chrono::steady_clock::now() - changed, std::chrono::milliseconds(400));
    sync.Stop();
    ASSERT_TRUE(sync.WaitFor(5000));
}

TEST_F(SyncThread, RepeatedWarningIsShownOnce) {
    const TPhone device = Device();
    AddPair(device);
    // Windows reserves the name aux, so the folder cannot be taken over under it. It stays on the
    // phone, and later runs meet it again.
    std::filesystem::create_directories(PhoneRoot + "/Photos/aux");
    TSyncThread sync(*Store, Timing);
    TReports reports;
    reports.Wire(sync);
    sync.Start();
    ASSERT_TRUE(WaitUntil([&] { return reports.CountPairStates() >= 4; }));
    sync.Stop();
    ASSERT_TRUE(sync.WaitFor(5000));
    EXPECT_EQ(reports.CountEvents(BadNameText("aux")), 1);
    // The warning is held back from the events but not from the state: the last pair state still
    // lists the name, with aux_ as its replacement. The list is read directly here, hence the
    // lock.
    std::lock_guard guard(reports.lock);
    ASSERT_FALSE(reports.pairStates.back().second.badNames.empty());
    EXPECT_EQ(reports.pairStates.back().second.badNames[0].newPath, "Photos/aux_");
}

TEST_F(SyncThread, FindsThePhoneByBrowsingAndStoresItsNewAddress) {
    TPhone device = Device();
    device.port = ClosedPort(); // the phone moved to another port
    AddPair(device);
    // The stored port is closed, so the right one has to be learned from this advertisement. The
    // instance name carries 8 characters of the id and the "id" entry 16.
    auto advertisement = Advertise("Larkspan-" + device.id.substr(0, 8) + "._lssync._tcp.local",
                                   Phone->Port(), {{"id", device.id.substr(0, 16)}});
    if (!advertisement) GTEST_SKIP() << "needs avahi-daemon (started by scripts/test)";
    Timing.ConnectBrowseMs = 2500;
    TSyncThread sync(*Store, Timing);
    TReports reports;
    reports.Wire(sync);
    sync.Start();
    TPhone stored;
    EXPECT_TRUE(WaitUntil(
        [&] { return Store->FindPhone(device.id, stored) && stored.port == Phone->Port(); },
        20000));
    sync.Stop();
    ASSERT_TRUE(sync.WaitFor(5000));
    EXPECT_EQ(stored.host, "127.0.0.1");
}

TEST_F(SyncThread, PairlessPhoneIsContactedOnlyWhenItAsksForAttention) {
    const TPhone device = Device();
    ASSERT_TRUE(Store->PutPhone(device));
    Phone->SetRecovery(true, false);
    const std::string type = "._lssync._tcp.local";
    // This advertisement has no "r" entry: the simulator already wants a reset, but nothing on the
    // network says so. That is why no handshake may happen while it is up.
    auto quiet = Advertise("Larkspan-" + device.id.substr(0, 8) + type, Phone->Port(),
                           {{"id", device.id.substr(0, 16)}});
    if (!quiet) GTEST_SKIP() << "needs avahi-daemon (started by scripts/test)";
    TSyncThread sync(*Store, Timing);
    TReports reports;
    reports.Wire(sync);
    std::atomic<int> asked{0};
    sync.OnRecover = [&](const TPhone&, const std::string&, bool, TStopEvent&) {
        ++asked;
        // false declines the reset. It comes back in two places: in the text of the event and as
        // "confirm" false in the request the phone gets.
        return false;
    };
    sync.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(2000)); // several attention browses
    EXPECT_EQ(Phone->Handshakes(), 0);
    StopAdvertise(std::move(quiet));
    // The name now uses characters 8 to 15 of the id, so it is a new instance and not an update of
    // the withdrawn one. The "id" entry is unchanged and still leads to the stored phone; "r" is
    // what was added.
    auto calling = Advertise("Larkspan-" + device.id.substr(8, 8) + type, Phone->Port(),
                             {{"id", device.id.substr(0, 16)}, {"r", "1"}});
    if (!calling) GTEST_SKIP() << "avahi-daemon went away during the test";
    // Each attention browse resolves every instance on the shared test
    // daemon one by one: beside a full parallel run of the suite that has
    // taken over 20 s.
    EXPECT_TRUE(WaitUntil(
        [&] { return reports.CountEvents("Passcode reset on Phone Simulator declined.") >= 1; },
        60000));
    sync.Stop();
    ASSERT_TRUE(sync.WaitFor(5000));
    EXPECT_GE(asked.load(), 1);
    const auto recover = Received("recover");
    ASSERT_FALSE(recover.empty());
    // The default is the opposite of the expected value, so a request without "confirm" fails here
    // too.
    EXPECT_EQ(recover.front().value("confirm", true), false);
}

TEST_F(SyncThread, StopDuringALongDownloadEndsTheThreadAtOnce) {
    const TPhone device = Device();
    AddPair(device);
    // 4 << 20 is 4194304 bytes, which in parts of 16384 makes 256 parts. At 20 ms each the
    // download takes at least 5.1 s, far beyond the second allowed for stopping.
    WriteText(PhoneRoot + "/Photos/big.bin", std::string(4 << 20, 'x'));
    Phone->SetPartSize(16384);
    std::atomic<bool> downloading{false};
    Phone->OnTransfer = [&](const std::string&, const std::string&, std::int64_t) {
        downloading = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // about 5 s in all
    };
    TSyncThread sync(*Store, Timing);
    sync.Start();
    ASSERT_TRUE(WaitUntil([&] { return downloading.load(); }));
    const auto stopped = std::chrono::steady_clock::now();
    sync.Stop();
    EXPECT_TRUE(sync.WaitFor(1000));
    // WaitFor limits just its own wait. This span starts before Stop, so it also catches a Stop
    // that blocks.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(1));
    EXPECT_FALSE(std::filesystem::exists(Local + "/big.bin"));
}

TEST_F(SyncThread, PasscodeResetIsAskedAndAnswered) {
    const TPhone device = Device();
    AddPair(device);
    Phone->SetRecovery(true, true);
    Phone->SetRecoverReady(1700000000);
    TSyncThread sync(*Store, Timing);
    TReports reports;
    reports.Wire(sync);
    // These are plain variables, written by the handler and read after WaitFor has reported the
    // end of the thread, so the test and the handler do not touch them at the same time.
    std::string asked;
    bool folder = false;
    sync.OnRecover = [&](const TPhone& who, const std::string& code, bool isFolder, TStopEvent&) {
        asked = who.id + " " + code;
        folder = isFolder;
        return true;
    };
    sync.Start();
    const std::string text = "Folder passcode reset on Phone Simulator confirmed. A new passcode "
                             "can be set there after " +
                             ReadyText(1700000000) + ".";
    ASSERT_TRUE(WaitUntil([&] { return reports.CountEvents(text) >= 1; }));
    sync.Stop();
    ASSERT_TRUE(sync.WaitFor(5000));
    EXPECT_EQ(asked, device.id + " " + Phone->LastRecoveryCode());
    EXPECT_TRUE(folder);
    const auto texts = reports.PhoneTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Asks to reset the passcode"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Passcode reset confirmed"), texts.end());
    const auto recover = Received("recover");
    ASSERT_FALSE(recover.empty());
    EXPECT_EQ(recover.front().value("confirm", false), true);
}

TEST_F(SyncThread, ForgottenComputerIsToldOnceEvenWhenUnreachable) {
    const TPhone device = Device(true);
    // Nothing is put into the store, so the sync thread can reach this computer just through the
    // record handed to Forget.
    TSyncThread sync(*Store, Timing);
    sync.Start();
    sync.Forget(device);
    ASSERT_TRUE(WaitUntil([&] { return Received("pairs").size() == 1; }));
    EXPECT_EQ(JsonText(Received("pairs").front()["folders"]), "[]");
    // An unreachable one is not retried.
    TPhone gone = device;
    gone.port = ClosedPort();
    gone.id = std::string(64, 'a');
    sync.Forget(gone);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    sync.Stop();
    ASSERT_TRUE(sync.WaitFor(5000));
    // The count is still 1 after the pause, so the first computer was not told again, and the
    // failed second one did not hold up Stop.
    EXPECT_EQ(Received("pairs").size(), 1u);
}

} // namespace
} // namespace Ls::Test
