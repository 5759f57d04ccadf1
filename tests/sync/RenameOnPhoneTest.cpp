// Renaming unusable names on the phone: the four result texts, the renames
// themselves on the simulator, and the wait for a sync that holds the lock.

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "sync/LsTools.h"
#include "sync/SyncThreadTestUtil.h"

namespace Ls::Test {
namespace {

using RenameOnPhoneTest = TPhoneFixture;

// Runs the job and waits for its one result line.
std::string Rename(TStore& store, TSyncThread& sync, const TPhone& device,
                   const std::vector<TBadName>& names) {
    auto result = std::make_shared<std::promise<std::string>>();
    auto future = result->get_future();
    RenameOnPhone(store, sync, device, names,
                  [result](const std::string& text) { result->set_value(text); });
    // Generous: finding the phone by browsing the shared test daemon is slow
    // beside a full parallel run of the suite.
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return "no result";
    return future.get();
}

// One of three renames is refused by an injected error. The other two must still go through,
// giving "2 of 3", and all three "move" requests must arrive, so a refusal in the middle does not
// end the batch.
TEST_F(RenameOnPhoneTest, RenamesWhatWasReportedAndCountsRefusals) {
    const TPhone device = Device();
    ASSERT_TRUE(Store->PutPhone(device));
    WriteText(PhoneRoot + "/Photos/Report.txt", "upper");
    WriteText(PhoneRoot + "/Photos/a:b.txt", "colon");
    WriteText(PhoneRoot + "/Photos/c?.txt", "question");
    Phone->InjectError("Photos/c?.txt", "denied");
    const std::vector<TBadName> names = {
        {"Photos/a:b.txt", "Photos/a_b.txt", std::string(BadNameWindows)},
        {"Photos/c?.txt", "Photos/c_.txt", std::string(BadNameWindows)},
        {"Photos/Report.txt", "Photos/Report 2.txt", BadNameCase("report.txt")},
    };
    TSyncThread sync(*Store, Timing);
    EXPECT_EQ(Rename(*Store, sync, device, names), "Renamed on the iPhone: 2 of 3.");
    EXPECT_EQ(ReadText(PhoneRoot + "/Photos/a_b.txt"), "colon");
    EXPECT_EQ(ReadText(PhoneRoot + "/Photos/Report 2.txt"), "upper");
    EXPECT_TRUE(std::filesystem::exists(PhoneRoot + "/Photos/c?.txt"));
    EXPECT_EQ(Received("move").size(), 3u);
}

TEST_F(RenameOnPhoneTest, FailureTexts) {
    // With 200 ms the busy case gives up quickly, well inside the 20 seconds Rename allows.
    Timing.RenameLockWaitMs = 200; // the job's wait for the lock, held at the end
    TSyncThread sync(*Store, Timing);
    const std::vector<TBadName> one = {{"Photos/a:b", "Photos/a_b", std::string(BadNameWindows)}};

    TPhone away = Device();
    // The key and id are right but no one listens on this port, so the job ends with "not found"
    // rather than with a refusal.
    away.port = ClosedPort();
    ASSERT_TRUE(Store->PutPhone(away));
    EXPECT_EQ(Rename(*Store, sync, away, one), "iPhone not found.");

    const TPhone device = Device();
    ASSERT_TRUE(Store->PutPhone(device));
    Phone->SetRefusal(1);
    EXPECT_EQ(Rename(*Store, sync, device, one), "The iPhone did not accept the connection.");
    // The refusal is lifted so that the last case can fail only because of the lock.
    Phone->SetRefusal(0);

    // A sync holds the lock longer than the job waits.
    std::unique_lock busy(sync.SyncLock());
    // This thread keeps the lock while it waits in Rename, so the result can come only from the
    // job giving up on its own wait.
    EXPECT_EQ(Rename(*Store, sync, device, one), "The iPhone is busy. Try again in a minute.");
    busy.unlock();
    // None of the three failures may have got as far as asking for a rename.
    EXPECT_TRUE(Received("move").empty());
}

TEST_F(RenameOnPhoneTest, WaitsForARunningSyncAndResultGoesThroughTheQueue) {
    const TPhone device = Device();
    ASSERT_TRUE(Store->PutPhone(device));
    WriteText(PhoneRoot + "/Photos/aux", "reserved");
    TSyncThread sync(*Store, Timing);
    // Taken before the job starts, otherwise the job could finish before the test has blocked it.
    std::unique_lock busy(sync.SyncLock());
    auto result = std::make_shared<std::promise<std::string>>();
    auto queued = std::make_shared<std::atomic<bool>>(false);
    // The last argument receives the work that delivers the result. Here it notes that it was
    // called and then runs the work directly, so the promise is set through the queue.
    RenameOnPhone(
        *Store, sync, device, {{"Photos/aux", "Photos/aux_", std::string(BadNameWindows)}},
        [result](const std::string& text) { result->set_value(text); },
        [queued](std::function<void()> work) {
            *queued = true;
            work();
        });
    // Long enough for a job that ignored the lock to reach the simulator and be noticed by the
    // next check.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(Received("move").empty()) << "talked to the phone during a sync";
    busy.unlock();
    auto future = result->get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(future.get(), "Renamed on the iPhone: 1 of 1.");
    // The flag is set before the work runs, so once the future is ready its value is settled.
    EXPECT_TRUE(*queued);
    EXPECT_EQ(ReadText(PhoneRoot + "/Photos/aux_"), "reserved");
}

} // namespace
} // namespace Ls::Test
