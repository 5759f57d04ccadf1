#pragma once
// A running peer server over a temporary data folder, a temporary HOME and
// temporary shared folders, plus a client computer (its own key) that talks
// to it over loopback with a real TLink.

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "core/LsStore.h"
#include "link/LsLink.h"
#include "link/LsMessages.h"
#include "link/LsResponder.h"
#include "server/LsServer.h"
#include "support/LsFaultFs.h"
#include "support/LsScopedEnv.h"

namespace Ls::Test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the server's callbacks reported, for waiting on from the test thread.
struct TRecorder {
    std::mutex Lock;
    std::condition_variable Changed;
    std::vector<Ls::TEvent> Events;
    std::vector<std::pair<std::string, std::string>> Statuses;
    std::vector<std::string> Remote;
    int DevicesChanged = 0;

    // The condition is tested under Lock and before the first wait, so an event recorded earlier
    // still counts. It may read the recorder's fields directly but must not call Add or WaitFor,
    // because the mutex is not recursive. Returns false if the condition still fails when the
    // bound runs out.
    template <typename F>
    bool WaitFor(F ready, std::chrono::milliseconds bound) {
        std::unique_lock lock(Lock);
        return Changed.wait_for(lock, bound, [&] { return ready(); });
    }
    template <typename F>
    void Add(F change) {
        {
            std::lock_guard lock(Lock);
            change();
        }
        // Notifying after the inner block has released Lock lets a woken waiter take it at once.
        Changed.notify_all();
    }
    // The callbacks keep a pointer to this recorder, so it must outlive any call the server makes.
    void Wire(Ls::TSyncServer& server) {
        server.OnEvent = [this](const Ls::TEvent& e) { Add([&] { Events.push_back(e); }); };
        server.OnStatus = [this](const std::string& id, const std::string& text) {
            Add([&] { Statuses.emplace_back(id, text); });
        };
        server.OnRemoteChanged = [this](const std::string& id) {
            Add([&] { Remote.push_back(id); });
        };
        server.OnChanged = [this] { Add([&] { ++DevicesChanged; }); };
    }
};

// A file that cannot be opened reads as an empty string, the same as an empty file.
inline std::string ReadFileAt(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces existing content; the temporary stream closes at the end of the statement, so the text
// is written out on return.
inline void WriteFileAt(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Shortened waits: every designed wait keeps its role, only faster.
inline void ShortServerTiming(Ls::TServerTiming& timing) {
    timing.acceptWaitMs = 50;
    timing.notifyWaitMs = 50;
    timing.quietMs = 400;
    timing.echoWindowMs = 1500;
    timing.startOffsetMs = -400;
    timing.linkPromptMs = 10000;
}

// The links of a client whose own server listens at that port: its hello
// names it.
inline Ls::TLinkTiming ClientServerAt(int port) {
    Ls::TLinkTiming timing;
    timing.OwnPort = Ls::TOwnPort::Make();
    timing.OwnPort.Set(port);
    return timing;
}

// Returns a connected socket that the caller must close, or -1 if the connection fails.
inline int RawConnect(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Root = fs::temp_directory_path() /
               ("ls-server-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(Root);
        Home = Root / "home";
        Shared = Root / "Shared";
        Outside = Root / "Outside";
        for (const auto& dir : {Home / ".local" / "share", Home / ".config", Shared, Outside}) {
            fs::create_directories(dir);
        }
        Env.Set("HOME", Home.string());
        Env.Set("XDG_DATA_HOME", (Home / ".local" / "share").string());
        Env.Set("XDG_CONFIG_HOME", (Home / ".config").string());
        Store = std::make_unique<Ls::TStore>((Root / "data").string());
        Store->Load();
        Server = std::make_unique<Ls::TSyncServer>(*Store, Fs);
        ShortServerTiming(Server->Timing);
        Rec.Wire(*Server);
        ClientId = Ls::DeviceId(ClientKey.Public());
    }

    void TearDown() override {
        // The server goes first: it was built on the store, and its callbacks point at Rec, which
        // member order alone would destroy before it.
        Server.reset();
        Store.reset();
        fs::remove_all(Root);
    }

    Ls::Test::TScopedEnvs Env; // HOME and the XDG folders, restored when the test ends
    // What the server works on: the real file system unless a test sets rules.
    Ls::Test::TFaultFs Fs;

    // A failed ASSERT leaves only this function, so the calling test carries on.
    void StartServer() {
        Server->Start();
        ASSERT_TRUE(Server->Running());
        ASSERT_GE(Server->ListenPort(), Ls::ServerFirstPort);
        ASSERT_LE(Server->ListenPort(), Ls::ServerLastPort);
    }

    Ls::TBytes ServerPublic() {
        Ls::TX25519 key(Store->ComputerKey());
        return key.Public();
    }

    // The client as a linked computer that shares these folders.
    Ls::TPhone AddClient(std::vector<std::string> folders = {}) {
        Ls::TPhone client;
        client.id = ClientId;
        client.name = "Client";
        client.model = "Linux";
        client.key = ClientKey.Public();
        client.host = "127.0.0.1";
        client.isComputer = true;
        for (const auto& folder : folders) {
            // The second path is made up by prefixing: "/d/Photos" becomes "/peer/d/Photos".
            client.shared.push_back(Ls::TShared{folder, "/peer" + folder, 0});
        }
        EXPECT_TRUE(Store->PutPhone(client));
        return client;
    }

    // timing.OwnPort: the port the client's hello names (0 by default).
    std::unique_ptr<Ls::TLink> ConnectKnown(const Ls::TLinkTiming& timing = {}) {
        auto link = std::make_unique<Ls::TLink>(timing);
        EXPECT_TRUE(link->Connect("127.0.0.1", Server->ListenPort(), 2000));
        Ls::TPhoneHello hello;
        int status =
            link->Handshake(ClientKey, "Client", Ls::TLinkMode::Known, {}, ServerPublic(), hello);
        EXPECT_EQ(status, 0) << link->LastError;
        return link;
    }

    // Polls every 10 ms for up to 5 seconds, then asks once more, so the result reflects the state
    // at return.
    bool WaitIdle() {
        auto until = std::chrono::steady_clock::now() + 5s;
        while (Server->Serving() > 0 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(10ms);
        }
        return Server->Serving() == 0;
    }

    fs::path Root, Home, Shared, Outside;
    std::unique_ptr<Ls::TStore> Store;
    std::unique_ptr<Ls::TSyncServer> Server;
    Ls::TX25519 ClientKey;
    std::string ClientId;
    TRecorder Rec;
};

} // namespace Ls::Test
