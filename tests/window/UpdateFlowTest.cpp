// The update flow in the window against a local HTTP server standing in for
// the update server: the offer on the card and in the tray, "Later", the
// download with its progress, the verified installer's start that ends the
// run; and Cancel, which returns to the offer and leaves no installer behind.

#include <QTimer>

#include "LsTestHttpServer.h"
#include "core/LsApp.h"
#include "crypto/LsCodec.h"
#include "crypto/LsCrypto.h"
#include "crypto/LsJson.h"
#include "support/LsScopedEnv.h"
#include "window/WindowTestSupport.h"

namespace Ls::Test {
namespace {

namespace fs = std::filesystem;

class UpdateFlow : public ::testing::Test {
protected:
    void SetUp() override {
        FSavedBase = UpdateServerBase();
        SetUpdateServerBase(Server.Base());
        fs::remove_all(UpdateFolder());
    }
    void TearDown() override { SetUpdateServerBase(FSavedBase); }

    // A proxy from the environment must not come between us and loopback.
    Ls::Test::TScopedEnv FNoProxy{"NO_PROXY", "127.0.0.1"};
    Ls::Test::TScopedEnv FNoProxyLower{"no_proxy", "127.0.0.1"};

    [[nodiscard]] static std::string UpdateFolder() {
        return std::string(std::getenv("XDG_CACHE_HOME")) + "/Larkspan";
    }
    [[nodiscard]] std::string Marker() const { return Rig.Dir / "installer-ran"; }

    // Publishes an installer script (slow to download when piece > 0) and
    // the feed that offers it.
    void Publish(const std::string& version, std::size_t piece = 0) {
        std::string script = "#!/bin/sh\necho \"$@\" > '" + Marker() + "'\n";
        script += "# " + std::string(200000, 'x') + "\n";
        TTestAnswer file;
        file.body = script;
        file.piece = piece;
        file.pieceDelayMs = piece ? 20 : 0;
        Server.Set("/files/setup.run", file);
        const TJson feed = {{"version", version},
                            {"build", 7},
                            {"url", Server.Url("/files/setup.run")},
                            {"size", script.size()},
                            {"sha256", Hex(Sha256(script.data(), script.size()))},
                            {"notes", "- Faster sync\n- Fixes\n"}};
        TTestAnswer answer;
        answer.body = feed.dump();
        Server.Set("/feed.json", answer);
        Rig.Options().Control.FeedSwitch = Server.Url("/feed.json");
    }

    TTestHttpServer Server;
    TRig Rig;
    std::string FSavedBase;
};

TEST_F(UpdateFlow, OfferLaterDownloadAndVerifiedInstallerStart) {
    Publish("99.0", 16384);
    TMainForm& form = Rig.Make();
    form.show();
    EXPECT_FALSE(form.UpdateCard->isVisible());
    form.Controller().CheckUpdate();
    ASSERT_TRUE(Until([&] { return form.UpdateCard->isVisible(); }));
    EXPECT_EQ(Utf8(form.UpdateCard->Title), "Larkspan 99.0 is available");
    EXPECT_EQ(Utf8(form.UpdateCard->Notes), "Faster sync Fixes");
    EXPECT_EQ(Utf8(form.UpdateCard->MainButton->Caption()), "Update");
    EXPECT_TRUE(form.TrayUpdateItem->isVisible());
    EXPECT_TRUE(form.TraySeparator->isVisible());
    EXPECT_EQ(Utf8(form.TrayUpdateItem->text()), "Update to 99.0\u2026");
    // The card sits above the add buttons; the device list ends above it.
    EXPECT_LE(form.DeviceList->geometry().bottom(), form.UpdateCard->y());

    // "Later" hides the card for a day; the tray item stays.
    form.UpdateCard->SecondButton->Press();
    EXPECT_FALSE(form.UpdateCard->isVisible());
    EXPECT_TRUE(form.TrayUpdateItem->isVisible());

    // The tray item starts the download and shows the window.
    form.TrayUpdateItem->trigger();
    EXPECT_TRUE(form.UpdateCard->isVisible());
    EXPECT_EQ(Utf8(form.UpdateCard->Title), "Downloading update\u2026");
    EXPECT_EQ(Utf8(form.UpdateCard->MainButton->Caption()), "Cancel");
    EXPECT_FALSE(form.TrayUpdateItem->isVisible());
    bool partway = false;
    ASSERT_TRUE(Until([&] {
        if (form.UpdateCard->Progress > 0 && form.UpdateCard->Progress < 1) partway = true;
        return form.Ended();
    }));
    EXPECT_TRUE(partway) << "the card showed the download's progress";
    EXPECT_TRUE(form.Ending());
    EXPECT_EQ(Utf8(form.UpdateCard->Title), "Installing update");
    // The installer really ran, with the silent switches and our instance name.
    ASSERT_TRUE(Until([&] { return fs::exists(Marker()); }));
    QTest::qWait(100);
    const std::string args = ReadAll(Marker());
    EXPECT_NE(args.find("/VERYSILENT"), std::string::npos) << args;
    EXPECT_NE(args.find("/MUTEX=" + Rig.Options().Control.InstanceName), std::string::npos);
}

TEST_F(UpdateFlow, CancelReturnsToTheOfferAndLeavesNoInstaller) {
    Publish("99.0", 4096);
    TMainForm& form = Rig.Make();
    form.show();
    form.Controller().CheckUpdate();
    ASSERT_TRUE(Until([&] { return form.UpdateCard->isVisible(); }));
    form.UpdateCard->MainButton->Press();
    ASSERT_TRUE(Until([&] { return form.UpdateCard->Progress > 0; }));
    form.UpdateCard->MainButton->Press(); // Cancel
    EXPECT_EQ(Utf8(form.UpdateCard->MainButton->Caption()), "Update");
    EXPECT_EQ(Utf8(form.UpdateCard->Title), "Larkspan 99.0 is available");
    // The abandoned job removes its partial file.
    ASSERT_TRUE(Until([&] {
        std::error_code error;
        return !fs::exists(UpdateFolder(), error) || fs::is_empty(UpdateFolder(), error);
    }));
    QTest::qWait(300);
    EXPECT_FALSE(fs::exists(Marker()));
    EXPECT_FALSE(form.Ending());
}

TEST_F(UpdateFlow, AFailedDownloadSaysWhyAndOffersTryAgain) {
    Publish("99.0");
    TTestAnswer broken;
    broken.body = "not the installer";
    Server.Set("/files/setup.run", broken);
    TMainForm& form = Rig.Make();
    form.Controller().CheckUpdate();
    ASSERT_TRUE(Until([&] { return !form.UpdateCard->isHidden(); }));
    form.UpdateCard->MainButton->Press();
    ASSERT_TRUE(Until([&] { return form.UpdateCard->CardState == Ui::UpdateFailed; }));
    EXPECT_EQ(Utf8(form.UpdateCard->Title), "Couldn\u2019t download the update");
    EXPECT_EQ(Utf8(form.UpdateCard->MainButton->Caption()), "Try again");
    EXPECT_FALSE(Utf8(form.UpdateCard->Notes).empty());
    EXPECT_TRUE(form.TrayUpdateItem->isVisible());
    EXPECT_FALSE(fs::exists(Marker()));
}

// /testupdate: the whole path once, written to "update-test.log".
TEST_F(UpdateFlow, TestUpdateHookWritesItsLog) {
    Publish("99.0");
    Rig.Options().TestUpdate = true;
    TMainForm& form = Rig.Make();
    EXPECT_FALSE(form.UpdateTimer->isActive()) << "no periodic check under /testupdate";
    const std::string log = Rig.DataDir() + "/update-test.log";
    ASSERT_TRUE(Until([&] { return fs::exists(log); }));
    const std::string text = ReadAll(log);
    EXPECT_TRUE(text.starts_with(AppVersion() + " installer started: ")) << text;
    EXPECT_TRUE(form.Ended());
    EXPECT_TRUE(Until([&] { return fs::exists(Marker()); }));
}

} // namespace
} // namespace Ls::Test
