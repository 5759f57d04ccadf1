// The window against the phone simulator over loopback: a linked phone and
// its status, a pair card's progress while a large file copies and its
// status after, the activity lines of the copies, and a mass deletion held
// until "Allow deletions" lets it through.

#include <atomic>
#include <fstream>
#include <thread>

#include "window/WindowTestSupport.h"

namespace Ls::Test {
namespace {

namespace fs = std::filesystem;

void WriteFile(const std::string& path, std::size_t size) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    std::string block(65536, 'x');
    for (std::size_t done = 0; done < size; done += block.size()) {
        out.write(block.data(), std::streamsize(std::min(block.size(), size - done)));
    }
}

class SyncFlow : public ::testing::Test {
protected:
    void SetUp() override {
        Phone = LinkedPhone(Rig.DataDir(), Rig.Dir / "phone", Rig.Dir / "phonestate");
        Rig.Options().Control.TestPair = "Photos|" + Local();
    }
    [[nodiscard]] std::string Local() const { return Rig.Dir / "local"; }
    [[nodiscard]] std::string OnPhone(const std::string& name) const {
        return Rig.Dir / ("phone/Photos/" + name);
    }
    const Ui::TUiPairList::TCard& Card() { return Rig.Form->PairList->Cards.at(0); }

    TRig Rig;
    std::unique_ptr<TPhoneSim> Phone;
};

TEST_F(SyncFlow, LinkedPhoneWithProgressWhileALargeFileCopiesAndItsStatusAfter) {
    WriteFile(OnPhone("big.bin"), 24u << 20);
    WriteFile(OnPhone("small.txt"), 100);
    // Slow the phone down so the copy is seen under way.
    Phone->SetPartSize(65536);
    Phone->OnTransfer = [](const std::string&, const std::string&, std::int64_t) {
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    };
    TMainForm& form = Rig.Make();
    form.show();
    ASSERT_EQ(form.DeviceList->Items.size(), 1u);
    EXPECT_EQ(Utf8(form.DeviceList->Items[0].Title), "Phone Simulator");
    EXPECT_EQ(Utf8(form.DeviceTitle->Caption()), "Phone Simulator");
    form.Start();

    bool cardMoved = false, listMoved = false, headerCopying = false;
    ASSERT_TRUE(Until([&] {
        if (form.PairList->Cards.empty()) return false;
        const auto& card = form.PairList->Cards[0];
        if (card.State == 1 && card.Progress > 0 && card.Progress < 1) cardMoved = true;
        if (form.DeviceList->Items[0].Progress > 0) listMoved = true;
        if (Utf8(form.DeviceInfo->Caption()).starts_with("Connected \u00B7 copying"))
            headerCopying = true;
        return card.State == 0;
    }));
    EXPECT_TRUE(cardMoved) << "the card showed the copy under way";
    EXPECT_TRUE(listMoved) << "the device list showed a progress bar";
    EXPECT_TRUE(headerCopying);
    EXPECT_TRUE(Utf8(form.PairList->Cards[0].StateText).starts_with("Synced at "))
        << Utf8(form.PairList->Cards[0].StateText);
    EXPECT_TRUE(
        Until([&] { return Utf8(form.DeviceList->Items[0].Status).starts_with("Synced at "); }));
    EXPECT_EQ(fs::file_size(Local() + "/big.bin"), 24u << 20);

    // One activity line per copy, newest first, named after the pair's folder.
    const auto& rows = form.ActivityList->Rows;
    int copies = 0;
    for (const auto& row : rows) {
        if (Utf8(row.Line).starts_with("Copied from the iPhone: ")) {
            ++copies;
            EXPECT_EQ(Utf8(row.Detail), "local");
            EXPECT_EQ(row.Kind, int(IconReceived));
        }
    }
    EXPECT_EQ(copies, 2);
}

TEST_F(SyncFlow, MassDeletionIsHeldUntilAllowed) {
    for (int i = 0; i < 12; ++i) WriteFile(OnPhone("f" + std::to_string(i) + ".txt"), 10);
    TMainForm& form = Rig.Make();
    form.show();
    form.Start();
    ASSERT_TRUE(Until([&] { return fs::exists(Local() + "/f11.txt") && Card().State == 0; }));
    fs::remove_all(Rig.Dir / "phone/Photos");
    fs::create_directories(Rig.Dir / "phone/Photos");
    form.SyncNowButtonClick();
    ASSERT_TRUE(Until([&] { return Utf8(Card().Action) == "Allow deletions"; }));
    EXPECT_EQ(Card().State, 2);
    EXPECT_TRUE(Utf8(Card().Message).starts_with("12 files and folders were deleted on one side."));
    EXPECT_TRUE(fs::exists(Local() + "/f0.txt")) << "nothing deleted while held";

    // No: nothing happens. Yes: the next run carries the deletions over.
    Rig.Answer = false;
    form.PairList->OnAction(0);
    ASSERT_EQ(Rig.Asked.size(), 1u);
    EXPECT_EQ(Rig.Asked[0],
              "Larkspan: 12 files and folders were deleted on one side. Delete them on the other "
              "side too? They go to the Trash on this computer and to Recently Deleted on the "
              "iPhone.");
    EXPECT_EQ(form.Controller().Store().Pairs().at(0).allowDeletes, 0);
    Rig.Answer = true;
    form.PairList->OnAction(0);
    ASSERT_TRUE(Until([&] { return !fs::exists(Local() + "/f0.txt"); }));
    ASSERT_TRUE(Until([&] { return Card().State == 0; }));
    EXPECT_TRUE(fs::is_empty(Local()));
}

// The window goes while a copy is reporting progress: the end of the run
// delivers what the sync thread queued, and that work refreshes the window
// through its controller, which must still be there.
TEST_F(SyncFlow, TheWindowGoesWhileACopyReportsProgress) {
    WriteFile(OnPhone("big.bin"), 24u << 20);
    Phone->SetPartSize(65536);
    // Shared with the phone's serving thread, which may still be inside a
    // transfer when the test body has returned (the phone stops with the
    // fixture, later).
    const auto parts = std::make_shared<std::atomic<int>>(0);
    Phone->OnTransfer = [parts](const std::string&, const std::string&, std::int64_t) {
        ++*parts;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    // The end of the run delivers queued work before it waits at all.
    Rig.Options().Control.Timing.StopStepMs = 0;
    TMainForm& form = Rig.Make();
    form.show();
    form.Start();
    // No events are processed meanwhile: the progress reports stay queued.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Long);
    while (*parts < 3 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(parts->load(), 3);
    Rig.Form.reset();
    EXPECT_EQ(Rig.HardExits, 0);
}

} // namespace
} // namespace Ls::Test
