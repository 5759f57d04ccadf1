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

#include "app/window/LsAppIcon.h"
#include "ui/LsTheme.h"

namespace Ls::Test {
namespace {

// The paused looks in both palettes: the card's state drawn quietly (no
// accent where a synced card has its check), the menus' items, the tray's
// pause bars. Written as pictures when LS_SHOTS_DIR names a folder.
class PausePictures : public ::testing::Test {
protected:
    void TearDown() override {
        (void)Ui::ReadTheme("light");
        Ui::ApplyAppTheme();
    }
    static void Save(const QImage& image, const std::string& name, bool dark) {
        if (const char* dir = std::getenv("LS_SHOTS_DIR")) {
            image.save(QString::fromStdString(std::string(dir) + "/" + name +
                                              (dark ? "-dark.png" : "-light.png")));
        }
    }
    // Where the first card draws its state: left of its menu dots.
    static QRect StateArea(TMainForm& form) {
        const QPoint list = form.PairList->mapTo(&form, QPoint(0, 0));
        const int right = list.x() + form.PairList->width() - 17 - 40;
        return QRect(right - 140, list.y() + 17 + 10, 140, 24);
    }
    static QImage MenuImage(QMenu* menu) {
        menu->popup(QPoint(0, 0));
        EXPECT_TRUE(Until([&] { return menu->isVisible(); }, 5000));
        const QImage image = menu->grab().toImage();
        menu->close();
        return image;
    }
};

TEST_F(PausePictures, APausedCardAndThePauseItemsInBothPalettes) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        TRig rig;
        ASSERT_NO_FATAL_FAILURE(Seed(rig));
        // The palette is the process's: set as a theme change sets it.
        (void)Ui::ReadTheme(dark ? "dark" : "light");
        TMainForm& form = rig.Make();
        form.ApplyTheme();
        form.resize(1200, 840);
        form.show();
        form.Start();
        // The card as synced first: its check is in the accent.
        TPairState synced;
        synced.status = "Synced at 14:07";
        form.Controller().Sync()->OnPairState("{P1}", synced);
        ASSERT_TRUE(Until([&] { return form.PairList->Cards.at(0).State == 0; }, 5000));
        QImage image = form.grab().toImage();
        EXPECT_TRUE(Has(image, StateArea(form), Ui::Pal().AccentInk, 30)) << "the check";

        form.SelectedIndex = 0;
        form.PausePairItem->trigger();
        image = form.grab().toImage();
        Save(image, "main-paused-pair", dark);
        EXPECT_FALSE(Has(image, StateArea(form), Ui::Pal().AccentInk, 30)) << "no check";
        EXPECT_TRUE(Has(image, StateArea(form), Ui::Pal().Muted, 20)) << "the bars and the text";

        form.PauseAllItem->trigger();
        form.PreparePhoneMenu();
        Save(MenuImage(form.MoreMenu), "menu-more-paused", dark);
        const QImage tray = MenuImage(form.TrayMenu);
        Save(tray, "menu-tray-paused", dark);
        EXPECT_TRUE(Near(Pixel(tray, tray.width() / 2, 4), Ui::Pal().Card));
        form.PairMenuPopup();
        Save(MenuImage(form.PairMenu), "menu-pair-paused", dark);
        Save(form.grab().toImage(), "main-paused-all", dark);
    }
    // The tray's paused look: the grey square with the pause bars.
    const QImage icon = TrayIconFor(TrayPaused).pixmap(64).toImage();
    Save(icon, "tray-paused", false);
    EXPECT_TRUE(Near(Pixel(icon, 32, 32), Ui::LightPalette.Muted)) << "between the bars";
    EXPECT_TRUE(Near(Pixel(icon, 26, 32), 0xFFFFFFFF, 20)) << "a bar";
    EXPECT_TRUE(Near(Pixel(icon, 8, 32), Ui::LightPalette.Muted));
}

} // namespace
} // namespace Ls::Test
