// Pausing against the real engine and the phone simulator: a paused device
// is not contacted and a paused pair not synced, while others go on; a
// resume syncs what changed meanwhile; a pause that comes while a large
// file is being copied cuts the copy at once and keeps what arrived, and the
// resume reads the rest from there.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/control/LsController.h"
#include "control/ControlTestSupport.h"
#include "crypto/LsJson.h"
#include "sync/LsSyncConst.h"
#include "sync/SyncTestUtil.h"

namespace Ls::Test {
namespace {

namespace fs = std::filesystem;

// Bytes that differ along the file, so that a resume from a wrong offset shows.
void WritePattern(const std::string& path, std::size_t size) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    std::string block(65536, '\0');
    for (std::size_t done = 0; done < size; done += block.size()) {
        for (std::size_t i = 0; i < block.size(); ++i) {
            block[i] = char((done + i) * 131 % 251);
        }
        out.write(block.data(), std::streamsize(std::min(block.size(), size - done)));
    }
}

class Pause : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(Dir.Path.empty()); }

    // A phone (its folders under Root/name) with a pair of its "Photos" to
    // a folder of its own here.
    std::unique_ptr<TPhoneSim> Phone(const std::string& name, TPair& pair) {
        const std::string base = Root + "/" + name;
        auto phone = LinkedPhone(Root + "/data", base + "/root", base + "/state");
        fs::create_directories(base + "/root/Photos");
        fs::create_directories(base + "/local");
        TStore store(Root + "/data");
        store.Load();
        pair.id = NewPairId();
        pair.phone = phone->Id();
        pair.phonePath = "Photos";
        pair.local = base + "/local";
        EXPECT_TRUE(store.PutPair(pair));
        return phone;
    }

    TControlOptions Fast() const {
        TControlOptions options = Options(Dir);
        options.DataDir = Root + "/data";
        options.SyncTiming.CycleWaitMs = 200;
        options.SyncTiming.QuietMs = 100;
        options.SyncTiming.QuietStepMs = 20;
        return options;
    }

    static TPauseTarget Target(TPauseTarget::TKind kind, const std::string& id = {}) {
        return {kind, id};
    }

    void Set(TAppController& controller, const TPauseTarget& target, bool paused) {
        std::string error;
        ASSERT_TRUE(controller.SetPaused(target, paused, error)) << error;
    }

    TTempDir Dir;
    std::string Root = Dir.Path; // where a round's data, phones and folders are
    TViewLoop View;
};

// Phone A is left alone while paused, as a device and then as a pair;
// phone B, synced all along, shows that the cycles went past it.
TEST_F(Pause, APausedDeviceOrPairIsLeftAloneUntilResumed) {
    TPair pairA, pairB;
    auto phoneA = Phone("a", pairA);
    auto phoneB = Phone("b", pairB);
    TAppController controller(Fast(), View.Queue());
    Set(controller, Target(TPauseTarget::TKind::Device, phoneA->Id()), true);
    controller.Start();
    const auto arrives = [&](const std::string& name, const TPair& pair) {
        WriteText(Root + "/" + name + "/root/Photos/" + name + ".txt", name);
        return View.PumpUntil([&] { return ReadAll(pair.local + "/" + name + ".txt") == name; });
    };
    ASSERT_TRUE(arrives("b", pairB));
    EXPECT_EQ(phoneA->Handshakes(), 0) << "a paused device is not contacted";
    EXPECT_EQ(controller.DeviceStateOf(phoneA->Id()).ShortText, "Paused");
    TPhone deviceA;
    ASSERT_TRUE(controller.Store().FindPhone(phoneA->Id(), deviceA));
    const TPairCard card = PairCard(controller.Model(), deviceA, pairA);
    EXPECT_EQ(card.State, TCardState::Paused);
    EXPECT_EQ(card.StateText, "Paused");

    // Its only pair paused instead: still not contacted.
    Set(controller, Target(TPauseTarget::TKind::Pair, pairA.id), true);
    Set(controller, Target(TPauseTarget::TKind::Device, phoneA->Id()), false);
    WriteText(Root + "/a/root/Photos/a.txt", "a");
    WriteText(Root + "/b/root/Photos/b2.txt", "b2");
    ASSERT_TRUE(View.PumpUntil([&] { return ReadAll(pairB.local + "/b2.txt") == "b2"; }))
        << "a whole cycle went by";
    EXPECT_EQ(phoneA->Handshakes(), 0);
    EXPECT_FALSE(fs::exists(pairA.local + "/a.txt"));

    // The resume syncs what changed while it was paused.
    Set(controller, Target(TPauseTarget::TKind::Pair, pairA.id), false);
    EXPECT_TRUE(View.PumpUntil([&] { return ReadAll(pairA.local + "/a.txt") == "a"; }));
    controller.StopSync();
    controller.Finish();
}

// A pause of everything, of the device or of the pair, while its large file
// is being copied.
TEST_F(Pause, APauseMidCopyKeepsWhatArrivedAndTheResumeReadsOnFromThere) {
    for (const TPauseTarget::TKind kind :
         {TPauseTarget::TKind::All, TPauseTarget::TKind::Device, TPauseTarget::TKind::Pair}) {
        SCOPED_TRACE(int(kind));
        Root = Dir / ("round" + std::to_string(int(kind)));
        TPair pair;
        auto phone = Phone("p", pair);
        constexpr std::size_t Size = 24u << 20;
        WritePattern(Root + "/p/root/Photos/big.bin", Size);
        phone->SetPartSize(65536);
        const auto copied = std::make_shared<std::atomic<std::int64_t>>(0);
        phone->OnTransfer = [copied](const std::string&, const std::string&, std::int64_t done) {
            *copied = done;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        };
        TAppController controller(Fast(), View.Queue());
        controller.Start();
        ASSERT_TRUE(View.PumpUntil([&] { return *copied >= 2 << 20; }));
        const std::string id = kind == TPauseTarget::TKind::Pair     ? pair.id
                               : kind == TPauseTarget::TKind::Device ? phone->Id()
                                                                     : std::string();
        Set(controller, Target(kind, id), true);
        // The run ends at once and keeps its part.
        ASSERT_TRUE(View.PumpUntil([&] { return controller.Model().Progress.empty(); }));
        std::string temp;
        ASSERT_TRUE(View.PumpUntil([&] {
            for (const auto& entry : fs::directory_iterator(pair.local)) {
                if (entry.path().filename().string().starts_with(SyncTempPrefix)) {
                    temp = entry.path();
                }
            }
            return !temp.empty();
        }));
        const std::int64_t kept = std::int64_t(fs::file_size(temp));
        EXPECT_GE(kept, 2 << 20);
        EXPECT_LT(kept, std::int64_t(Size)) << "cut while copying";
        EXPECT_FALSE(fs::exists(pair.local + "/big.bin"));

        Set(controller, Target(kind, id), false);
        ASSERT_TRUE(View.PumpUntil([&] {
            return fs::exists(pair.local + "/big.bin") && !fs::exists(temp);
        }));
        EXPECT_EQ(ReadAll(pair.local + "/big.bin"), ReadAll(Root + "/p/root/Photos/big.bin"));
        std::vector<std::int64_t> offsets;
        for (const TJson& request : phone->Received()) {
            if (request.value("op", "") == "read") offsets.push_back(request.value("offset", 0));
        }
        EXPECT_EQ(offsets, (std::vector<std::int64_t>{0, kept})) << "read on from what was kept";
        controller.StopSync();
        controller.Finish();
    }
}

} // namespace
} // namespace Ls::Test
