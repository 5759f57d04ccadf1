// A linked computer's requests while someone who can write in the shared
// folder swaps a subfolder for a link to a folder outside it, over and over:
// whatever the moment, nothing outside is read, listed, written, created,
// trashed or moved in.

#include "ServerFixture.h"
#include "crypto/LsJson.h"
#include "files/LsLocalFs_linux.h"
#include "support/LsLinkSwap.h"

namespace Ls::Test {

namespace {

// With the kernel's resolution beneath a folder, and with the walk that
// stands in for it.
class ServerRace : public ServerTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        if (!GetParam()) {
            Server = std::make_unique<Ls::TSyncServer>(*Store, Walk);
            ShortServerTiming(Server->Timing);
            Rec.Wire(*Server);
        }
        fs::create_directories(Shared / "sub" / "inner");
        WriteFileAt(Shared / "sub" / "in.txt", "inside");
        // The outside folder holds every name a request below "sub" uses.
        WriteFileAt(Outside / "in.txt", "OUTSIDE secret");
        WriteFileAt(Outside / "victim.txt", "OUTSIDE victim");
        WriteFileAt(Outside / "bait.txt", "OUTSIDE bait");
        fs::create_directories(Outside / "outside-only-folder");
        WriteFileAt(Outside / "outside-only-folder" / "deep.txt", "OUTSIDE deep");
        AddClient({Shared.string()});
        StartServer();
        Link = ConnectKnown();
    }

    std::string P(const std::string& rel) const { return (Shared / rel).string(); }

    // One round of every operation below the swapped folder; counts what
    // came from outside in the answers.
    void Round(int round, int& escapes) {
        const std::string n = std::to_string(round);
        auto read = Link->Request(Ls::ReadRequest(P("sub/in.txt"), 0));
        ASSERT_TRUE(read);
        if (Ls::JsonError(read.get()).empty()) {
            std::uint8_t type = 0;
            Ls::TBytes part;
            std::string bytes;
            while (Link->ReceivePart(type, part) && type == Ls::MessageData) {
                bytes.append(part.begin(), part.end());
            }
            ASSERT_EQ(type, Ls::MessageEnd);
            escapes += bytes.find("OUTSIDE") != std::string::npos;
        }
        for (const Ls::TJson& request :
             {Ls::TreeRequest(P("sub")), Ls::TJson{{"op", "folders"}, {"path", P("sub")}}}) {
            auto listed = Link->Request(request);
            ASSERT_TRUE(listed);
            escapes += Ls::JsonText(*listed).find("outside-only") != std::string::npos;
        }
        const std::string data = "w" + n;
        auto ready = Link->Request(Ls::WriteRequest(P("sub/w" + n + ".txt"), data.size(), 1));
        ASSERT_TRUE(ready);
        if (Ls::JsonBool(ready.get(), "ready")) {
            ASSERT_TRUE(Link->SendData(data.data(), data.size()));
            ASSERT_TRUE(Link->SendEnd());
            ASSERT_TRUE(Link->ReceiveResponse());
        }
        ASSERT_TRUE(Link->Request(Ls::MkdirRequest(P("sub/m" + n))));
        ASSERT_TRUE(Link->Request(Ls::DeleteRequest(P("sub/victim.txt"))));
        ASSERT_TRUE(Link->Request(Ls::MoveRequest(P("sub/bait.txt"), P("got" + n + ".txt"))));
    }

    TFaultFs Walk{Ls::LinuxFs::WalkOnlySystemFs()};
    std::unique_ptr<Ls::TLink> Link;
};

} // namespace

TEST_P(ServerRace, ASubfolderSwappedForALinkLeadsNoRequestOutside) {
    const auto outside = Snapshot(Outside);
    int escapes = 0;
    int rounds = 0;
    {
        TSwapper swapper(Shared / "sub", Outside);
        const auto until = std::chrono::steady_clock::now() + 1500ms;
        while (rounds < 40 || std::chrono::steady_clock::now() < until) {
            Round(rounds++, escapes);
            if (HasFatalFailure()) return;
        }
        swapper.Stop();
        EXPECT_GT(swapper.Swaps(), rounds);
    }
    EXPECT_EQ(escapes, 0) << "of " << rounds << " rounds";
    EXPECT_EQ(Snapshot(Outside), outside);
    // Nothing from outside was moved in either.
    for (const auto& [rel, content] : Snapshot(Shared)) {
        EXPECT_EQ(content.find("OUTSIDE"), std::string::npos) << rel;
    }
}

INSTANTIATE_TEST_SUITE_P(Resolve, ServerRace, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Kernel" : "Walk"; });

} // namespace Ls::Test
