// Two computers link by address when DNS-SD finds nothing: the real
// programs, each with no avahi-daemon to reach (their system bus leads
// nowhere), link by /addcomputer=HOST:PORT from a second terminal, and the
// link then reaches the other computer at the address it was made with.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "app/HeadlessSupport.h"
#include "app/control/LsCommands.h"
#include "app/control/LsControlConst.h"
#include "crypto/LsJson.h"

namespace Ls::Test {
namespace {

TEST(LinkByAddress, TwoComputersLinkWithDnsSdStopped) {
    TTempDir dir;
    for (const char* home : {"homeA", "homeB"}) std::filesystem::create_directories(dir / home);
    const std::vector<std::string> noDaemon = {"DBUS_SYSTEM_BUS_ADDRESS=unix:path=" +
                                               (dir / "no-bus")};
    const std::string dataA = dir / "dataA", dataB = dir / "dataB";
    TChild a({"/headless", "/data=" + dataA}, dir / "homeA", false, noDaemon);
    TChild b({"/headless", "/data=" + dataB}, dir / "homeB", true, noDaemon);
    ASSERT_NE(ServerPortOf(a), 0);
    const int portB = ServerPortOf(b);
    ASSERT_NE(portB, 0);
    EXPECT_FALSE(a.WaitLineStarting(std::string(NoDnsSdText), Long).empty()) << "A finds nothing";
    EXPECT_FALSE(b.WaitLineStarting(std::string(NoDnsSdText), Long).empty());

    // A search finds nothing and says how else to link.
    TChild searching({"/addcomputer", "/data=" + dataA}, dir / "homeA", false, noDaemon);
    EXPECT_EQ(searching.WaitExitAndOutput(Long), CommandFailed);
    EXPECT_NE(testing::PrintToString(searching.Lines()).find("larkspan /addcomputer=HOST:PORT"),
              std::string::npos)
        << testing::PrintToString(searching.Lines());

    TChild adding({"/addcomputer=127.0.0.1:" + std::to_string(portB), "/data=" + dataA},
                  dir / "homeA", false, noDaemon);
    const std::string codeLine = adding.WaitLineStarting("Code: ", Long);
    ASSERT_FALSE(codeLine.empty());
    ASSERT_FALSE(b.WaitLineStarting("Type \"link\"", Long).empty());
    b.Type("link");
    ASSERT_FALSE(adding.WaitLineContaining("confirm with: larkspan /answer=yes:", Long).empty());
    TChild confirm({"/answer=yes:" + CodeDigits(codeLine.substr(6)), "/data=" + dataA},
                   dir / "homeA", false, noDaemon);
    EXPECT_EQ(confirm.WaitExitAndOutput(Long), CommandOk);
    EXPECT_EQ(adding.WaitExitAndOutput(Long), CommandOk);
    EXPECT_TRUE(adding.Lines().back().starts_with("Linked with ")) << adding.Lines().back();

    // The link holds without DNS-SD: B is reached at its stored address.
    const std::string idB = PublicId(dataB, 16);
    TChild folders({"/folders=" + idB, "/json", "/data=" + dataA}, dir / "homeA", false, noDaemon);
    EXPECT_EQ(folders.WaitExitAndOutput(Long), CommandOk);
    const auto json = JsonParse(folders.Lines().empty() ? "" : folders.Lines().back());
    ASSERT_TRUE(json && (*json)["folders"].is_array()) << testing::PrintToString(folders.Lines());
    EXPECT_FALSE((*json)["folders"].empty());

    a.Signal(SIGTERM);
    b.Signal(SIGTERM);
    EXPECT_EQ(a.WaitExit(Long), 0);
    EXPECT_EQ(b.WaitExit(Long), 0);
    TStore storeB(dataB);
    storeB.Load();
    ASSERT_EQ(storeB.Phones().size(), 1u) << "B knows A";
    EXPECT_EQ(storeB.Phones()[0].id, PublicId(dataA));
}

} // namespace
} // namespace Ls::Test
