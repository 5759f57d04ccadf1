// The window's life: closing hides it to the tray, or minimises it where the
// desktop has no tray; Exit and the end of the session end the run with the
// background stopped in time; a second start brings the window forward;
// "Start at login" follows its toggle.

#include <optional>

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

#include "app/control/LsAutostart.h"
#include "app/window/DialogBoxes.h"
#include "app/window/Dialogs.h"
#include "app/window/LsDesktop.h"
#include "app/window/LsWindowRun.h"
#include "core/LsApp.h"
#include <QTimer>

#include "ui/LsTheme.h"
#include "window/WindowTestSupport.h"

namespace Ls::Test {
namespace {

namespace fs = std::filesystem;

TEST(Lifecycle, CloseHidesToTheTrayOrMinimisesWithoutOne) {
    for (const bool tray : {true, false}) {
        SCOPED_TRACE(tray ? "tray" : "no tray");
        TRig rig;
        // Set before Make, so the form already meets this answer while it is built.
        rig.Tray = tray;
        TMainForm& form = rig.Make();
        form.Start();
        form.ShowWindow();
        ASSERT_TRUE(Until([&] { return form.isVisible(); }, 5000));
        EXPECT_EQ(form.TrayShown(), tray);
        // QWidget::close() returns false when the close event was ignored, so hiding or minimising
        // took the place of the close.
        EXPECT_TRUE(form.close() == false) << "the close is refused";
        if (tray) {
            EXPECT_FALSE(form.isVisible());
        } else {
            // Qt counts a minimised window as visible, so isMinimized() is needed to tell the two
            // apart.
            EXPECT_TRUE(form.isVisible());
            EXPECT_TRUE(form.isMinimized());
        }
        EXPECT_FALSE(form.Ending());
        EXPECT_EQ(rig.Endings, 0);
        EXPECT_TRUE(form.Controller().Server().Running()) << "syncing and serving go on";
        EXPECT_NE(form.Controller().Sync(), nullptr);
        // Brought back: shown and restored.
        form.ShowWindow();
        // The same call has to undo both outcomes, the hidden window and the minimised one.
        EXPECT_TRUE(form.isVisible());
        EXPECT_FALSE(form.isMinimized());
    }
}

// A panel that starts after the program at login: the icon comes once
// there is a tray, and from then on closing hides to it.
TEST(Lifecycle, ATrayThatComesLaterGetsTheIcon) {
    TRig rig;
    rig.Tray = false;
    TMainForm& form = rig.Make();
    EXPECT_FALSE(form.TrayShown());
    rig.Tray = true;
    // Nothing tells the form that the tray came; it has to notice by itself while Until waits.
    ASSERT_TRUE(Until([&] { return form.TrayShown(); }, 10000));
    form.ShowWindow();
    form.close();
    EXPECT_FALSE(form.isVisible());
}

// However late the tray comes (here 75 checks after the start, where the
// window used to stop looking after 30), the icon comes with it; a tray that
// goes away takes the icon along, and the hidden window comes back
// minimised so that it stays reachable.
TEST(Lifecycle, TheIconFollowsATrayThatComesLateAndGoes) {
    TRig rig;
    rig.Tray = false;
    rig.Options().Timing.TrayCheckMs = 20;
    int checks = 0;
    rig.Options().Seams.TrayAvailable = [&] {
        ++checks;
        return rig.Tray;
    };
    TMainForm& form = rig.Make();
    form.Start();
    ASSERT_TRUE(Until([&] { return checks > 75; }, 10000));
    EXPECT_FALSE(form.TrayShown());
    rig.Tray = true;
    ASSERT_TRUE(Until([&] { return form.TrayShown(); }, 5000));
    form.ShowWindow();
    form.close();
    EXPECT_FALSE(form.isVisible()) << "hidden in the tray";
    rig.Tray = false;
    ASSERT_TRUE(Until([&] { return !form.TrayShown(); }, 5000));
    EXPECT_TRUE(Until([&] { return form.isVisible() && form.isMinimized(); }, 5000));
}

// Without a tray there is still a way out: "Quit Larkspan" in the More
// menu, and Ctrl+Q wherever the focus is in the window.
TEST(Lifecycle, QuitFromTheMoreMenuOrCtrlQEndsTheRun) {
    for (const bool key : {false, true}) {
        SCOPED_TRACE(key ? "Ctrl+Q" : "menu");
        TRig rig;
        rig.Tray = false;
        TMainForm& form = rig.Make();
        form.Start();
        form.ShowWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form, 5000));
        EXPECT_TRUE(form.MoreMenu->actions().contains(form.QuitItem));
        EXPECT_EQ(form.QuitItem->text(), QStringLiteral("Quit Larkspan"));
        if (key) {
            QTest::keyClick(form.AddPairButton, Qt::Key_Q, Qt::ControlModifier);
        } else {
            form.QuitItem->trigger();
        }
        EXPECT_TRUE(Until([&] { return form.Ended(); }, 5000));
        EXPECT_EQ(rig.Endings, 1);
        EXPECT_FALSE(form.isVisible());
        EXPECT_TRUE(rig.Asked.empty()) << "quitting asks nothing";
    }
}

// Ctrl+Q inside the program's other windows: a modal dialog, a box on top
// of the window, the link prompt. What is open closes (as Cancel would),
// then the run ends.
TEST(Lifecycle, CtrlQInADialogClosesItAndEndsTheRun) {
    for (const std::string window : {"add-phone window", "box", "link prompt"}) {
        SCOPED_TRACE(window);
        TRig rig;
        rig.Tray = false;
        TMainForm& form = rig.Make();
        form.Start();
        form.ShowWindow();
        QPointer<QWidget> opened;
        std::optional<bool> answered;
        const auto press = [&](QWidget* dialog) {
            opened = dialog;
            QTimer::singleShot(0, dialog, [dialog] {
                QTest::keyClick(dialog->focusWidget() ? dialog->focusWidget() : dialog, Qt::Key_Q,
                                Qt::ControlModifier);
            });
        };
        DialogOpened = press;
        BoxOpened = press;
        if (window == "add-phone window") {
            form.AddPhone();
        } else if (window == "box") {
            EXPECT_FALSE(ConfirmBox(&form, QStringLiteral("Larkspan"), QStringLiteral("Sure?")))
                << "Ctrl+Q is no Yes";
        } else {
            QWidget* prompt = OpenLinkPrompt(&form, {"Computer B", "123 456", false, false},
                                             [&](bool yes) { answered = yes; });
            press(prompt);
        }
        DialogOpened = nullptr;
        BoxOpened = nullptr;
        ASSERT_TRUE(Until([&] { return form.Ended(); }, 5000));
        EXPECT_TRUE(!opened || !opened->isVisible()) << "the dialog closed";
        if (window == "link prompt") EXPECT_EQ(answered, std::optional<bool>(false));
        EXPECT_EQ(rig.Endings, 1);
    }
}

TEST(Lifecycle, ExitAndTheEndOfTheSessionEndTheRunWithoutAsking) {
    for (const bool session : {false, true}) {
        SCOPED_TRACE(session ? "session end" : "Exit");
        TRig rig;
        TMainForm& form = rig.Make();
        form.Start();
        form.ShowWindow();
        const auto start = std::chrono::steady_clock::now();
        if (session) {
            form.EndSession();
        } else {
            form.ExitItem->trigger();
        }
        const auto took = std::chrono::steady_clock::now() - start;
        // Checked without Until: both ways out must have stopped everything by the time the call
        // returns.
        EXPECT_TRUE(form.Ending());
        EXPECT_TRUE(form.Ended());
        EXPECT_EQ(rig.Endings, 1);
        EXPECT_FALSE(form.isVisible());
        EXPECT_FALSE(form.TrayShown());
        EXPECT_FALSE(form.Controller().Server().Running()) << "the server stopped";
        EXPECT_EQ(form.Controller().Sync(), nullptr) << "the sync thread ended in time";
        EXPECT_LT(took, std::chrono::milliseconds(3000));
        // Asked collects the questions put to the user, so empty means there was no confirmation.
        EXPECT_TRUE(rig.Asked.empty());
        // The form is destroyed before HardExits is read, so its destruction after a finished run
        // is covered too.
        rig.Form.reset();
        EXPECT_EQ(rig.HardExits, 0);
    }
}

TEST(Lifecycle, ASecondStartBringsTheWindowForward) {
    TRig rig;
    TMainForm& form = rig.Make();
    // The instance's lock and socket live in its data folder.
    const std::string name = rig.Options().Control.DataDir;
    TInstanceLock first(name);
    TShowRelay relay;
    first.OnShow = [&relay] { relay.Fire(); };
    ASSERT_TRUE(first.Acquire());
    relay.Attach([&form] {
        QMetaObject::invokeMethod(
            &form, [&form] { form.ShowWindow(); }, Qt::QueuedConnection);
    });
    ASSERT_FALSE(form.isVisible());
    {
        TInstanceLock second(name);
        EXPECT_FALSE(second.Acquire()) << "the second start hands over and leaves";
    }
    ASSERT_TRUE(Until([&] { return form.isVisible(); }, 5000)) << "hidden: shown";
    form.showMinimized();
    ASSERT_TRUE(Until([&] { return form.isMinimized(); }, 5000));
    {
        TInstanceLock second(name);
        EXPECT_FALSE(second.Acquire());
    }
    ASSERT_TRUE(Until([&] { return !form.isMinimized(); }, 5000)) << "minimised: restored";
    relay.Attach(nullptr);
}

TEST(Lifecycle, AShowBeforeTheWindowExistsIsKept) {
    TShowRelay relay;
    relay.Fire();
    int shown = 0;
    // Attach delivers the kept show at once and uses it up: the count is 1 here, and the next Fire
    // makes it 2, not 3.
    relay.Attach([&] { ++shown; });
    EXPECT_EQ(shown, 1);
    relay.Fire();
    EXPECT_EQ(shown, 2);
}

TEST(Lifecycle, StartAtLoginOnTheFirstRunAndFollowingTheToggle) {
    TRig rig;
    rig.Options().Control.DataSwitch = false;
    // Options go in before Make, because the entry must exist as soon as the form is made.
    rig.Options().Control.FirstRunAutostart = true;
    const std::string entry = rig.Options().Control.AutostartFile;
    TMainForm& form = rig.Make();
    EXPECT_TRUE(fs::exists(entry));
    EXPECT_TRUE(form.AutostartToggle->Checked);
    form.AutostartToggle->SetChecked(false, true);
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(form.AutostartToggle->Checked);
    form.AutostartToggle->SetChecked(true, true);
    ASSERT_TRUE(fs::exists(entry));
    // The space before and the line break after pin the switch as the last argument on its line.
    EXPECT_NE(ReadAll(entry).find(" /autostart\n"), std::string::npos);
}

TEST(Lifecycle, TheUpdateTimerFirstAfter15sThenDaily) {
    TRig rig;
    TMainForm& form = rig.Make();
    EXPECT_TRUE(form.UpdateTimer->isActive());
    EXPECT_EQ(form.UpdateTimer->interval(), 15000);
    // Emits the signal by name instead of waiting 15 seconds. The direct connection has the slots
    // run before the call returns, so the new interval can be read on the next line: 24 * 60 * 60
    // * 1000 = 86400000 ms.
    QMetaObject::invokeMethod(form.UpdateTimer, "timeout", Qt::DirectConnection);
    EXPECT_EQ(form.UpdateTimer->interval(), 86400000);
}

TEST(Lifecycle, ThemeFollowsTheDarkFlag) {
    TRig rig;
    TMainForm& form = rig.Make();
    EXPECT_EQ(form.palette().color(QPalette::Window), Ui::Rgb(Ui::LightPalette.Window));
    Ui::ReadTheme("dark");
    form.ApplyTheme();
    EXPECT_EQ(form.palette().color(QPalette::Window), Ui::Rgb(Ui::DarkPalette.Window));
    // The theme is kept outside the form and outlives it, so it is set back to light for tests
    // that run later in this process.
    Ui::ReadTheme("light");
    form.ApplyTheme();
}

} // namespace
} // namespace Ls::Test
