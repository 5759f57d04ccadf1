// A pause holds across a restart of the real program, and a resume syncs
// what changed meanwhile: against the phone simulator, and against a second
// computer. In each, a second phone that is not paused shows that the
// program's cycles went on (its new file arrives) while the paused side's
// did not.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "app/HeadlessSupport.h"
#include "crypto/LsJson.h"
#include "sync/SyncTestUtil.h"

namespace Ls::Test {
namespace {

namespace fs = std::filesystem;

int Command(const std::string& data, const std::string& home, std::vector<std::string> arguments,
        std::string* text = nullptr) {
    arguments.push_back("/data=" + data);
    TChild child(arguments, home, false);
    const int code = child.WaitExitAndOutput(Long);
    if (text) {
        for (const std::string& line : child.Lines()) *text += line + "\n";
    }
    return code;
}

// A phone simulator linked with data before the program starts, and a pair
// of its "Photos" with local.
struct TLinkedPhone {
    std::unique_ptr<TPhoneSim> Sim;
    std::string Root, Local;

    TLinkedPhone(const std::string& dir, const std::string& name, const std::string& data)
        : Root(dir + "/" + name + "-root"), Local(dir + "/" + name + "-local") {
        fs::create_directories(Root + "/Photos");
        fs::create_directories(dir + "/" + name + "-state");
        fs::create_directories(Local);
        TPhoneSimOptions options;
        options.Root = Root;
        options.StateDir = dir + "/" + name + "-state";
        options.Name = name;
        Sim = std::make_unique<TPhoneSim>(options);
        EXPECT_TRUE(Sim->Start()) << Sim->Error();
        TStore store(data);
        store.Load();
        Sim->AddComputer(TX25519(store.ComputerKey()).Public());
        TPhone device;
        device.id = Sim->Id();
        device.name = name;
        device.key = Sim->PublicKey();
        device.host = "127.0.0.1";
        device.port = Sim->Port();
        EXPECT_TRUE(store.PutPhone(device));
        TPair pair;
        pair.id = NewPairId();
        pair.phone = device.id;
        pair.phonePath = "Photos";
        pair.local = Local;
        EXPECT_TRUE(store.PutPair(pair));
    }
    // A new file on the phone reaches this computer; the program is woken
    // (it looks at a phone every 15 s on its own).
    [[nodiscard]] bool Arrives(const std::string& name, const std::string& data,
                               const std::string& home) const {
        WriteText(Root + "/Photos/" + name, name);
        if (Command(data, home, {"/syncnow"}) != 0) return false;
        return WaitFor([&] { return ReadText(Local + "/" + name) == name; }, Long);
    }
};

TEST(PauseProgram, APausedPhoneStaysPausedAcrossARestartAndSyncsOnTheResume) {
    TTempDir dir;
    const std::string data = dir / "data", home = dir / "home";
    fs::create_directories(home);
    TLinkedPhone paused(dir.Path, "Pocket", data);
    TLinkedPhone witness(dir.Path, "Witness", data);
    auto program = std::make_unique<TChild>(std::vector<std::string>{"/headless", "/data=" + data},
                                            home, false);
    ASSERT_NE(ServerPortOf(*program), 0);
    ASSERT_TRUE(paused.Arrives("before.txt", data, home));
    ASSERT_EQ(Command(data, home, {"/pause=Pocket"}), 0);
    program->Signal(SIGTERM);
    ASSERT_EQ(program->WaitExit(Long), 0);
    const int handshakes = paused.Sim->Handshakes();

    program = std::make_unique<TChild>(std::vector<std::string>{"/headless", "/data=" + data},
                                       home, false);
    ASSERT_NE(ServerPortOf(*program), 0);
    std::string status;
    ASSERT_EQ(Command(data, home, {"/status"}, &status), 0);
    EXPECT_NE(status.find("\nPaused          Pocket\n"), std::string::npos) << status;
    WriteText(paused.Root + "/Photos/meanwhile.txt", "meanwhile");
    ASSERT_TRUE(witness.Arrives("witness.txt", data, home)) << "the program syncs";
    EXPECT_FALSE(fs::exists(paused.Local + "/meanwhile.txt"));
    EXPECT_EQ(paused.Sim->Handshakes(), handshakes) << "a paused phone is not contacted";

    ASSERT_EQ(Command(data, home, {"/resume=Pocket"}), 0);
    EXPECT_TRUE(WaitFor([&] { return ReadText(paused.Local + "/meanwhile.txt") == "meanwhile"; },
                        Long));
    program->Signal(SIGTERM);
    EXPECT_EQ(program->WaitExit(Long), 0);
}

TEST(PauseProgram, APausedPairWithAComputerStaysPausedAcrossARestartAndSyncsOnTheResume) {
    TTempDir dir;
    TTwoComputers pc(dir.Path);
    ASSERT_TRUE(pc.Start());
    ASSERT_EQ(Command(pc.DataA, pc.HomeA, {"/pause=" + pc.FolderA}), 0);
    pc.A->Signal(SIGTERM);
    ASSERT_EQ(pc.A->WaitExit(Long), 0);
    // A phone linked after the computer: each cycle reaches it after B.
    TLinkedPhone witness(dir.Path, "Witness", pc.DataA);

    pc.A = std::make_unique<TChild>(std::vector<std::string>{"/headless", "/data=" + pc.DataA},
                                    pc.HomeA, true);
    ASSERT_NE(ServerPortOf(*pc.A), 0);
    WriteText(pc.FolderB + "/meanwhile.txt", "meanwhile on B");
    ASSERT_TRUE(witness.Arrives("witness.txt", pc.DataA, pc.HomeA)) << "the program syncs";
    EXPECT_FALSE(fs::exists(pc.FolderA + "/meanwhile.txt")) << "the paused pair waits";
    std::string pairs;
    ASSERT_EQ(Command(pc.DataA, pc.HomeA, {"/pairs", "/json"}, &pairs), 0);
    const auto json = JsonParse(pairs);
    ASSERT_TRUE(json) << pairs;
    for (const TJson& pair : (*json)["pairs"]) {
        if (pair["local"] == pc.FolderA) EXPECT_EQ(pair["stateText"], "Paused") << pairs;
    }

    ASSERT_EQ(Command(pc.DataA, pc.HomeA, {"/resume=" + pc.FolderA}), 0);
    EXPECT_TRUE(WaitFor(
        [&] { return ReadText(pc.FolderA + "/meanwhile.txt") == "meanwhile on B"; }, Long));
    pc.Stop();
}

} // namespace
} // namespace Ls::Test
