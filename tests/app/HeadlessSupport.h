#pragma once
// What the tests of the headless program share: bounded waits, the port its
// peer server printed, a data folder's device id, and two programs linked by
// code with a folder pair, as a user would set them up on two computers.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/ChildProcess.h"
#include "core/LsStore.h"
#include "crypto/LsCodec.h"
#include "crypto/LsCrypto.h"
#include "phonesim/LsPhoneSim.h"
#include "sync/SyncTestUtil.h"

namespace Ls::Test {

// The bound of every wait for the program; generous, as the machine may be busy.
inline constexpr int Long = 30000;

inline bool WaitFor(const std::function<bool()>& pred, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

inline std::string PublicId(const std::string& dataDir, int chars = 64) {
    TStore store(dataDir);
    return Hex(Sha256(TX25519(store.ComputerKey()).Public())).substr(0, chars);
}

inline int ServerPortOf(TChild& child) {
    const std::string line = child.WaitLineStarting("Peer server on port ", Long);
    return line.empty() ? 0 : std::atoi(line.c_str() + std::strlen("Peer server on port "));
}

// A locale whose decimal separator is a comma, compiled into dir (the
// system may have none installed): the environment that selects it for the
// program's numbers, or empty when it cannot be made.
inline std::vector<std::string> CommaLocale(const std::string& dir) {
    const std::string name = "de_DE.UTF-8";
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    const std::string command =
        "localedef -i de_DE -f UTF-8 '" + dir + "/" + name + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0 || !std::filesystem::exists(dir + "/" + name)) return {};
    return {"LOCPATH=" + dir, "LC_NUMERIC=" + name};
}

// Two computers: B only serves; A links B by code (both users agree on the
// terminal) and pairs B's folder with its own. Each has its own data folder,
// home (and so its own Trash) and port.
struct TTwoComputers {
    std::string DataA, DataB, HomeA, HomeB, FolderA, FolderB;
    std::unique_ptr<TChild> A, B;
    int PortB = 0;

    explicit TTwoComputers(const std::string& root)
        : DataA(root + "/dataA"), DataB(root + "/dataB"), HomeA(root + "/homeA"),
          HomeB(root + "/homeB"), FolderA(root + "/folderA"), FolderB(root + "/folderB") {
        for (const std::string& dir : {HomeA, HomeB, FolderA, FolderB}) {
            std::filesystem::create_directories(dir);
        }
    }

    // Starts both and links them; true once A reported the pair synced.
    [[nodiscard]] bool Start() {
        B = std::make_unique<TChild>(std::vector<std::string>{"/headless", "/data=" + DataB}, HomeB,
                                     true);
        PortB = ServerPortOf(*B);
        if (PortB == 0) return false;
        A = std::make_unique<TChild>(
            std::vector<std::string>{"/headless", "/data=" + DataA,
                                     "/addcomputer=127.0.0.1:" + std::to_string(PortB),
                                     "/testpair=" + FolderB + "|" + FolderA},
            HomeA, true);
        if (B->WaitLineStarting("Type \"link\"", Long).empty()) return false;
        B->Type("link");
        if (A->WaitLineStarting("Type \"confirm\"", Long).empty()) return false;
        A->Type("confirm");
        return !A->WaitLineStarting("Pair " + FolderB + " | " + FolderA + ": Synced at ", Long)
                    .empty();
    }

    // Both end on SIGTERM with exit code 0.
    void Stop() {
        A->Signal(SIGTERM);
        B->Signal(SIGTERM);
        EXPECT_EQ(A->WaitExit(Long), 0);
        EXPECT_EQ(B->WaitExit(Long), 0);
    }
};

// What every test of the program against the phone simulator starts from: a
// data folder, a local folder, the simulator's folders and a home, in one
// temporary folder. The local folder is made by the tests that want it.
class TPhoneProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(Dir.Path.empty());
        for (const std::string& dir : {PhoneRoot + "/Photos", Dir / "phonestate", Home}) {
            std::filesystem::create_directories(dir);
        }
    }

    std::unique_ptr<TPhoneSim> StartPhone() {
        TPhoneSimOptions options;
        options.Root = PhoneRoot;
        options.StateDir = Dir / "phonestate";
        auto phone = std::make_unique<TPhoneSim>(options);
        EXPECT_TRUE(phone->Start()) << phone->Error();
        return phone;
    }

    // Both sides know each other before the program starts, as after a link.
    void LinkBeforeStart(TPhoneSim& phone) {
        TStore store(Data);
        phone.AddComputer(TX25519(store.ComputerKey()).Public());
        TPhone device;
        device.id = phone.Id();
        device.name = "Phone Simulator";
        device.key = phone.PublicKey();
        device.host = "127.0.0.1";
        device.port = phone.Port();
        ASSERT_TRUE(store.PutPhone(device));
    }

    TTempDir Dir;
    std::string Data = Dir / "data";
    std::string Local = Dir / "local";
    std::string PhoneRoot = Dir / "phone";
    std::string Home = Dir / "home";
};

} // namespace Ls::Test
