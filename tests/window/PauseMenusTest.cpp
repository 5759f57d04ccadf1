// Pausing in the window: "Pause syncing" in the tray and the More menu for
// everything, an item in the device's menu and in the pair's; each says
// "Resume" while what it names is paused. A paused pair's card says so, a
// paused device's line and header too, its "Sync now" rests; and what is
// paused is still paused when the window starts again.

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

#include "window/WindowTestSupport.h"

namespace Ls::Test {
namespace {

const std::string PhoneId(64, 'a');

void Seed(TRig& rig) {
    TStore store(rig.DataDir());
    ASSERT_TRUE(store.PutPhone(Device(PhoneId, "Anna's iPhone")));
    TPair pair;
    pair.id = "{P1}";
    pair.phone = PhoneId;
    pair.phonePath = "Photos";
    pair.local = rig.Dir / "photos";
    ASSERT_TRUE(store.PutPair(pair));
}

TEST(PauseMenus, APairADeviceAndEverythingArePausedAndResumedFromTheirMenus) {
    TRig rig;
    ASSERT_NO_FATAL_FAILURE(Seed(rig));
    TMainForm& form = rig.Make();
    form.show();
    ASSERT_EQ(form.PairList->Cards.size(), 1u);

    // The pair, from its menu.
    form.SelectedIndex = 0;
    form.PairMenuPopup();
    EXPECT_TRUE(form.PausePairItem->isVisible());
    EXPECT_EQ(form.PausePairItem->text(), QStringLiteral("Pause syncing this pair"));
    form.PausePairItem->trigger();
    EXPECT_EQ(form.PairList->Cards[0].State, int(TCardState::Paused));
    EXPECT_EQ(Utf8(form.PairList->Cards[0].StateText), "Paused");
    form.PairMenuPopup();
    EXPECT_EQ(form.PausePairItem->text(), QStringLiteral("Resume syncing this pair"));
    EXPECT_TRUE(form.SyncNowButton->isEnabled()) << "the device is not paused";
    form.PausePairItem->trigger();
    EXPECT_EQ(Utf8(form.PairList->Cards[0].StateText), "Not synced yet");

    // The device, from its menu.
    form.PreparePhoneMenu();
    EXPECT_EQ(form.PauseDeviceItem->text(), QStringLiteral("Pause syncing with Anna's iPhone"));
    EXPECT_TRUE(form.MoreMenu->actions().contains(form.PauseDeviceItem));
    EXPECT_TRUE(form.PhoneMenu->actions().contains(form.PauseDeviceItem));
    form.PauseDeviceItem->trigger();
    EXPECT_EQ(Utf8(form.DeviceList->Items[0].Status), "Paused");
    EXPECT_EQ(Utf8(form.DeviceInfo->Caption()), "Paused: nothing syncs with it until you resume it.");
    EXPECT_EQ(Utf8(form.PairList->Cards[0].StateText), "Paused");
    EXPECT_FALSE(form.SyncNowButton->isEnabled());
    form.PreparePhoneMenu();
    EXPECT_EQ(form.PauseDeviceItem->text(), QStringLiteral("Resume syncing with Anna's iPhone"));
    form.PauseDeviceItem->trigger();
    EXPECT_TRUE(form.SyncNowButton->isEnabled());

    // Everything, from the tray and the More menu alike.
    EXPECT_TRUE(form.TrayMenu->actions().contains(form.PauseAllItem));
    EXPECT_TRUE(form.MoreMenu->actions().contains(form.PauseAllItem));
    EXPECT_EQ(form.PauseAllItem->text(), QStringLiteral("Pause syncing"));
    form.PauseAllItem->trigger();
    EXPECT_EQ(form.PauseAllItem->text(), QStringLiteral("Resume syncing"));
    EXPECT_EQ(form.TrayIcon->toolTip(), QStringLiteral("Larkspan: syncing is paused"));
    EXPECT_FALSE(form.TraySyncItem->isEnabled());
    EXPECT_EQ(Utf8(form.DeviceInfo->Caption()), "Paused: syncing is paused for every device.");
    EXPECT_EQ(form.Controller().Store().Pauses(), (TPauses{true, {}, {}}));
    EXPECT_TRUE(rig.Asked.empty()) << "pausing asks nothing";
}

TEST(PauseMenus, WhatIsPausedIsPausedWhenTheWindowStartsAgain) {
    TRig rig;
    ASSERT_NO_FATAL_FAILURE(Seed(rig));
    {
        TMainForm& form = rig.Make();
        form.SelectedIndex = 0;
        form.PausePairItem->trigger();
        form.PauseAllItem->trigger();
        rig.Form.reset();
    }
    TMainForm& form = rig.Make();
    form.show();
    EXPECT_EQ(Utf8(form.PairList->Cards.at(0).StateText), "Paused");
    EXPECT_EQ(form.PauseAllItem->text(), QStringLiteral("Resume syncing"));
    form.PauseAllItem->trigger();
    EXPECT_EQ(form.PauseAllItem->text(), QStringLiteral("Pause syncing"));
    EXPECT_EQ(Utf8(form.PairList->Cards.at(0).StateText), "Paused") << "paused on its own";
    form.SelectedIndex = 0;
    form.PairMenuPopup();
    EXPECT_EQ(form.PausePairItem->text(), QStringLiteral("Resume syncing this pair"));
}

} // namespace
} // namespace Ls::Test
