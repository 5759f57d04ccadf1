// The program killed (SIGKILL, as by a power cut) right after it finished a
// copy and before anything recorded it, then the same file saved again at the
// same size a second later. The next start must not take the two versions as
// one: the newer one reaches the other side, and the older one is kept too.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <thread>

#include "app/ChildProcess.h"
#include "app/HeadlessSupport.h"
#include "core/LsStore.h"
#include "crypto/LsCrypto.h"
#include "phonesim/LsPhoneSim.h"
#include "sync/SyncTestUtil.h"

namespace Ls::Test {
namespace {

namespace fs = std::filesystem;

std::int64_t NowMsWithMillis() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const std::int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    return ms - ms % 1000 - 5000 + 317; // a few seconds ago, not on a whole second
}

class CrashWindow : public TPhoneProgramTest {
protected:
    void SetUp() override {
        TPhoneProgramTest::SetUp();
        fs::create_directories(Local);
        Phone = StartPhone();
        ASSERT_NE(Phone->Port(), 0);
        LinkBeforeStart(*Phone);
    }
    void TearDown() override {
        Phone->OnTransfer = nullptr;
        Phone->Stop();
    }

    std::unique_ptr<TChild> Start(bool withPair) {
        std::vector<std::string> arguments{"/headless", "/data=" + Data};
        if (withPair) arguments.push_back("/testpair=Photos|" + Local);
        return std::make_unique<TChild>(arguments, Dir / "home", false);
    }

    // One run to its end, then a normal stop.
    void SyncOnce(bool withPair) {
        auto program = Start(withPair);
        EXPECT_FALSE(
            program->WaitLineStarting("Pair Photos | " + Local + ": Synced", Long).empty());
        program->Signal(SIGTERM);
        EXPECT_EQ(program->WaitExit(Long), 0);
    }

    // Starts the program and kills it when the phone sees the first data part
    // of `op` on `path`: the copies before it in the plan are finished then.
    // The phone takes its own copy of the hook for each request and may
    // still call it, for parts already on the way, after this returns: the
    // hook owns what it reads.
    void KillDuring(const std::string& op, const std::string& path) {
        struct TKill {
            std::string op;
            std::string path;
            std::atomic<TChild*> running{nullptr};
            std::atomic<bool> killed{false};
        };
        const auto kill = std::make_shared<TKill>();
        kill->op = op;
        kill->path = path;
        Phone->OnTransfer = [kill](const std::string& o, const std::string& p, std::int64_t) {
            if (o != kill->op || p != kill->path || kill->killed.exchange(true)) return;
            for (int i = 0; i < 500 && !kill->running.load(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (TChild* child = kill->running.load()) child->Signal(SIGKILL);
        };
        auto program = Start(false);
        kill->running = program.get();
        EXPECT_TRUE(WaitFor([&] { return kill->killed.load(); }, Long));
        EXPECT_EQ(program->WaitExit(Long), -1); // ended by the signal
        Phone->OnTransfer = nullptr;
    }

    // The base entry of a file as the base file holds it now.
    [[nodiscard]] TBaseEntry BaseOf(const std::string& key) {
        for (const auto& file : fs::directory_iterator(Data + "/state")) {
            if (file.path().extension() != ".json") continue;
            TStore store(Data);
            const TBase base = store.LoadBase(file.path().stem().string());
            if (const auto found = base.find(key); found != base.end()) return found->second;
        }
        return {};
    }

    // Every file below root whose content equals text, relative paths.
    [[nodiscard]] static std::vector<std::string> Holding(const std::string& root,
                                                          const std::string& text) {
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (entry.is_regular_file() && ReadText(entry.path().string()) == text) {
                found.push_back(fs::relative(entry.path(), root).string());
            }
        }
        return found;
    }

    std::unique_ptr<TPhoneSim> Phone;
};

TEST_F(CrashWindow, KillAfterAFinishedUploadThenASameSizeEditHere) {
    const std::string v0(4096, '0'), v1(4096, '1'), v2(4096, '2');
    WriteText(Local + "/a.dat", v0);
    SyncOnce(true);
    ASSERT_EQ(ReadText(PhoneRoot + "/Photos/a.dat"), v0);
    const std::int64_t t0 = BaseOf("a.dat").lm;

    // 1. Saved again here, same size; uploaded, then killed during the next copy.
    const std::int64_t t1 = NowMsWithMillis();
    WriteText(Local + "/a.dat", v1);
    SetMtime(Local + "/a.dat", t1);
    WriteText(Local + "/b.bin", std::string(8 << 20, 'b'));
    KillDuring("write", "Photos/b.bin");
    ASSERT_EQ(ReadText(PhoneRoot + "/Photos/a.dat"), v1);
    if (BaseOf("a.dat").lm != t0) {
        GTEST_SKIP() << "the base was written before the kill: the machine was too slow for "
                        "the window this test needs";
    }

    // 2. Saved once more here, same size, a second later.
    WriteText(Local + "/a.dat", v2);
    SetMtime(Local + "/a.dat", t1 + 1000);

    // 3. The next run: v2 reaches the phone; v1 is kept on both sides.
    SyncOnce(false);
    EXPECT_EQ(ReadText(PhoneRoot + "/Photos/a.dat"), v2);
    EXPECT_EQ(ReadText(Local + "/a.dat"), v2);
    EXPECT_EQ(Holding(PhoneRoot + "/Photos", v1).size(), 1u);
    EXPECT_EQ(Holding(Local, v1).size(), 1u);
    EXPECT_EQ(ReadText(PhoneRoot + "/Photos/b.bin").size(), std::size_t(8 << 20));

    // 4. A later edit on the phone replaces only the phone's a.dat; no
    // version is lost.
    const std::string v3(4096, '3');
    WriteText(PhoneRoot + "/Photos/a.dat", v3);
    SyncOnce(false);
    EXPECT_EQ(ReadText(Local + "/a.dat"), v3);
    EXPECT_EQ(Holding(Local, v1).size(), 1u);
}

TEST_F(CrashWindow, KillAfterAFinishedDownloadThenASameSizeEditOnThePhone) {
    const std::string v0(4096, '0'), v1(4096, '1'), v2(4096, '2');
    WriteText(PhoneRoot + "/Photos/a.dat", v0);
    SyncOnce(true);
    ASSERT_EQ(ReadText(Local + "/a.dat"), v0);
    const std::int64_t t0 = BaseOf("a.dat").pm;

    const std::int64_t t1 = NowMsWithMillis();
    WriteText(PhoneRoot + "/Photos/a.dat", v1);
    SetMtime(PhoneRoot + "/Photos/a.dat", t1);
    WriteText(PhoneRoot + "/Photos/b.bin", std::string(8 << 20, 'b'));
    Phone->SetPartSize(65536);
    KillDuring("read", "Photos/b.bin");
    ASSERT_EQ(ReadText(Local + "/a.dat"), v1);
    if (BaseOf("a.dat").pm != t0) {
        GTEST_SKIP() << "the base was written before the kill: the machine was too slow for "
                        "the window this test needs";
    }

    WriteText(PhoneRoot + "/Photos/a.dat", v2);
    SetMtime(PhoneRoot + "/Photos/a.dat", t1 + 1000);

    SyncOnce(false);
    // v2 reaches this computer, and v1 stays on both sides.
    EXPECT_EQ(Holding(Local, v2).size(), 1u);
    EXPECT_EQ(Holding(PhoneRoot + "/Photos", v2).size(), 1u);
    EXPECT_EQ(Holding(Local, v1).size(), 1u);
    EXPECT_EQ(Holding(PhoneRoot + "/Photos", v1).size(), 1u);
    EXPECT_EQ(ReadText(Local + "/b.bin").size(), std::size_t(8 << 20));
}

} // namespace
} // namespace Ls::Test
