// What a pair needs from the user, as the terminal's /status and /pairs show
// it (and /json): every held deletion by name with the command that allows
// them, the names a Windows computer or a phone could not use with what they
// would become, the files changed on both sides with both names, and the
// last sync that did not finish. The real headless program against the
// phone simulator.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "app/HeadlessSupport.h"
#include "app/control/LsCommands.h"
#include "crypto/LsJson.h"
#include "sync/SyncTestUtil.h"

namespace Ls::Test {
namespace {

namespace fs = std::filesystem;

class StatusNeeds : public TPhoneProgramTest {
protected:
    struct TRun {
        int Code = -1;
        std::string Text;
    };
    TRun Run(std::vector<std::string> arguments) {
        arguments.push_back("/data=" + Data);
        TChild child(arguments, Home, false);
        TRun run;
        run.Code = child.WaitExitAndOutput(Long);
        for (const std::string& line : child.Lines()) run.Text += line + "\n";
        return run;
    }
    TJson Needs() {
        const TRun run = Run({"/pairs", "/json"});
        const auto json = JsonParse(run.Text);
        if (!json || !json->contains("pairs") || (*json)["pairs"].empty()) return {};
        return (*json)["pairs"][0]["needs"];
    }
};

TEST_F(StatusNeeds, EverythingAPairNeedsIsListed) {
    auto phone = StartPhone();
    ASSERT_NO_FATAL_FAILURE(LinkBeforeStart(*phone));
    for (int i = 0; i < 12; ++i) WriteText(PhoneRoot + "/Photos/p" + std::to_string(i) + ".txt", "x");
    WriteText(PhoneRoot + "/Photos/both.txt", "first");
    WriteText(PhoneRoot + "/Photos/a:b.txt", "a name Windows refuses");
    fs::create_directories(Local);
    TChild instance({"/headless", "/data=" + Data}, Home, false);
    ASSERT_NE(ServerPortOf(instance), 0);
    ASSERT_EQ(Run({"/addpair=Phone Simulator|Photos|" + Local}).Code, 0);
    // The first run over: every file here, the phone's conversation ended.
    ASSERT_TRUE(WaitFor(
        [&] {
            const auto devices = JsonParse(Run({"/devices", "/json"}).Text);
            return fs::exists(Local + "/p11.txt") && devices &&
                   (*devices)["devices"][0]["state"].get<std::string>().starts_with("Synced at");
        },
        Long));

    // Both sides change one file; the phone deletes twelve.
    WriteText(PhoneRoot + "/Photos/both.txt", "the phone's version");
    WriteText(Local + "/both.txt", "this computer's version");
    for (int i = 0; i < 12; ++i) fs::remove(PhoneRoot + "/Photos/p" + std::to_string(i) + ".txt");
    ASSERT_EQ(Run({"/syncnow"}).Code, 0);
    TJson needs;
    ASSERT_TRUE(WaitFor(
        [&] {
            needs = Needs();
            return needs.is_object() && needs["heldDeletes"] == 12 &&
                   !needs["conflicts"].empty() && !needs["badNames"].empty();
        },
        Long))
        << needs.dump();
    // The terminal's own line for the pair says each thing once.
    EXPECT_FALSE(instance
                     .WaitLineContaining("Pair Photos | " + Local +
                                             ": 12 deletions wait for confirmation (1 name would "
                                             "not work on a Windows computer or a phone)",
                                         Long)
                     .empty());
    EXPECT_EQ(needs["heldNames"].size(), 12u);
    EXPECT_EQ(needs["badNames"][0]["path"], "Photos/a:b.txt") << "the path on the phone";
    EXPECT_EQ(needs["conflicts"][0]["path"], "both.txt");
    EXPECT_TRUE(needs["lastError"].is_null());

    const TRun status = Run({"/status"});
    ASSERT_EQ(status.Code, 0);
    const std::string& text = status.Text;
    const auto has = [&](const std::string& part) {
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    };
    has(") needs you:\n  12 deletions wait for you (allow them with: larkspan /allowdeletes=");
    has("\n    p0.txt\n");
    has("\n    p11.txt\n");
    has("1 name would not work on a Windows computer or a phone (rename them on the iPhone "
        "with: larkspan /renameondevice=");
    has("\n    Photos/a:b.txt  >  Photos/a_b.txt\n");
    has("Changed on both sides: both versions kept:\n    \u201Cboth.txt\u201D and \u201C");
    EXPECT_EQ(Run({"/pairs"}).Text.find(") needs you:") == std::string::npos, false);

    // A sync that cannot finish says why.
    fs::rename(Local, Dir / "moved");
    ASSERT_EQ(Run({"/syncnow"}).Code, 0);
    ASSERT_TRUE(WaitFor(
        [&] {
            needs = Needs();
            return needs.is_object() && needs["lastError"].is_string();
        },
        Long))
        << needs.dump();
    EXPECT_NE(Run({"/status"}).Text.find("  The last sync did not finish: " +
                                         needs["lastError"].get<std::string>()),
              std::string::npos);
    instance.Signal(SIGTERM);
    EXPECT_EQ(instance.WaitExit(Long), 0);
}

} // namespace
} // namespace Ls::Test
