// A pair's details: everything that needs the user in one window (held
// deletions by name, unusable names, both versions of a conflict, the last
// error), each with its button, which runs the card's own command; reached
// by a click on the card, Enter on it, or its menu. And the window's small
// faults: no row stays lit after a menu, an offline device has its badge.

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QTimer>

#include "app/window/DialogBoxes.h"
#include "app/window/PairDetailForm.h"
#include "files/LsPaths.h"
#include "sync/LsSyncTexts.h"
#include "window/WindowTestSupport.h"

namespace Ls::Test {
namespace {

const std::string PhoneId(64, 'a');

class Details : public ::testing::Test {
protected:
    // Written before the window is built, which then starts with one device and one card.
    void SetUp() override {
        TStore store(Rig.DataDir());
        ASSERT_TRUE(store.PutPhone(Device(PhoneId, "Anna's iPhone")));
        TPair pair;
        pair.id = "{P1}";
        pair.phone = PhoneId;
        pair.phonePath = "Photos";
        pair.local = Rig.Dir / "Photos";
        ASSERT_TRUE(store.PutPair(pair));
    }
    // Also runs when an ASSERT leaves a test early, so no hook stays behind that points to locals
    // of a finished test.
    void TearDown() override { BoxOpened = nullptr; }

    // Opens the details of card 0 and hands the window to look, which
    // presses what it likes; returns what the window listed.
    std::vector<std::string> Open(TMainForm& form,
                                  const std::function<void(TPairDetailForm&)>& look) {
        std::vector<std::string> shown;
        // Capturing by reference works because ShowPairDetails returns after the window has
        // closed, while this function's locals still exist.
        BoxOpened = [&](TDialogForm* box) {
            auto* details = dynamic_cast<TPairDetailForm*>(box);
            // A button may open a question of its own. Boxes of another kind are left alone.
            if (!details) return;
            // Waits until the window's own loop runs. details is captured by value, as it is a
            // local of the hook and gone when the timer fires.
            QTimer::singleShot(0, details, [&, details] {
                // Headings get "# ", buttons get brackets and lines stay bare. The three kinds are
                // gathered one after the other, so the result does not follow the order on screen.
                for (Ui::TUiText* h : details->Headings) shown.push_back("# " + Utf8(h->Caption()));
                for (Ui::TUiText* l : details->Lines) shown.push_back(Utf8(l->Caption()));
                for (Ui::TUiButton* b : details->Actions)
                    shown.push_back("[" + Utf8(b->Caption()) + "]");
                // Comes last, since a press may close the window and its texts have to be read
                // before that.
                look(*details);
            });
        };
        form.ShowPairDetails(0);
        BoxOpened = nullptr;
        return shown;
    }

    TRig Rig;
};

TEST_F(Details, EverythingThatNeedsTheUserInOneWindow) {
    TMainForm& form = Rig.Make();
    form.Start();
    TSyncThread& sync = *form.Controller().Sync();
    TPairState state;
    state.status = "Connection failed";
    state.pendingDeletes = 12;
    for (int i = 0; i < 12; ++i) state.heldDeletes.push_back("old/" + std::to_string(i) + ".jpg");
    state.badNames = {{"Photos/a:b", "Photos/a_b", ""}};
    sync.OnPairState("{P1}", state);
    TEvent conflict;
    conflict.phoneId = PhoneId;
    conflict.pairId = "{P1}";
    conflict.kind = EventWarning;
    // The event carries both file names inside its text alone. The window has to get them back out
    // of it, so ConflictText and the reading side must change together.
    conflict.text = ConflictText("2024/notes.txt", "the iPhone", "notes (conflict).txt");
    sync.OnEvent(conflict);
    // The event was sent after the state, so the card check below counts on both having arrived by
    // now.
    ASSERT_TRUE(Until([&] { return form.Controller().Model().Events.size() == 1; }, 5000));
    ASSERT_EQ(form.PairList->Cards.at(0).Action.toStdString(), "Rename on iPhone")
        << "the card shows one need";

    const std::vector<std::string> shown =
        Open(form, [](TPairDetailForm& d) { d.CloseButton->Press(); });
    // Of 12 held names the window lists 8, old/0 to old/7, and counts the other 12 - 8 = 4. The
    // error has a heading and a line but no button.
    const std::vector<std::string> expected = {
        "# 12 deletions wait for you",
        "# 1 name would not work on a Windows computer or a phone",
        "# Changed on both sides: both versions kept",
        "# The last sync did not finish",
        "old/0.jpg",
        "old/1.jpg",
        "old/2.jpg",
        "old/3.jpg",
        "old/4.jpg",
        "old/5.jpg",
        "old/6.jpg",
        "old/7.jpg",
        "... and 4 more",
        "Photos/a:b  >  Photos/a_b",
        "\u201C2024/notes.txt\u201D and \u201Cnotes (conflict).txt\u201D",
        "Connection failed",
        "[Allow deletions]",
        "[Rename on the iPhone]",
        "[Open folder]"};
    EXPECT_EQ(shown, expected);
    EXPECT_TRUE(Rig.Asked.empty());

    // Each button runs the card's command: allowing still asks first.
    Rig.Answer = true;
    (void)Open(form, [](TPairDetailForm& d) { d.Actions[0]->Press(); });
    ASSERT_EQ(Rig.Asked.size(), 1u);
    EXPECT_TRUE(Rig.Asked[0].find("12 files and folders were deleted") != std::string::npos);
    // What is stored is the number of deletions agreed to, 12, and not a plain yes.
    EXPECT_EQ(form.Controller().Store().Pairs().at(0).allowDeletes, 12);
    (void)Open(form, [](TPairDetailForm& d) { d.Actions[2]->Press(); });
    // Opens the folder the conflict lies in: the pair's folder joined with the 2024 of
    // 2024/notes.txt, not the top of the pair.
    EXPECT_EQ(Rig.Opened, std::vector<std::string>{Rig.Dir / "Photos/2024"});
}

TEST_F(Details, ACleanPairSaysNothingNeedsTheUserAndTheMenuOpensIt) {
    TMainForm& form = Rig.Make();
    form.Start();
    TPairState synced;
    synced.status = "Synced at 10:00";
    form.Controller().Sync()->OnPairState("{P1}", synced);
    // State 0 is the synced card. The wait is needed because the report reaches the card through
    // the event loop.
    ASSERT_TRUE(Until([&] { return form.PairList->Cards.at(0).State == 0; }, 5000));
    form.SelectedIndex = 0;
    form.PairMenuPopup();
    EXPECT_TRUE(form.DetailsItem->isVisible());
    EXPECT_TRUE(form.DetailsItem->isEnabled());
    std::vector<std::string> shown;
    // Sets the hook itself instead of using Open(), which would call ShowPairDetails directly and
    // leave the menu entry untested.
    BoxOpened = [&](TDialogForm* box) {
        QTimer::singleShot(0, box, [&, box] {
            auto* d = dynamic_cast<TPairDetailForm*>(box);
            for (Ui::TUiText* h : d->Headings) shown.push_back(Utf8(h->Caption()));
            EXPECT_TRUE(d->Actions.empty());
            // There are no action buttons to press, so the window is dismissed here. Until then
            // trigger() below does not return.
            box->reject();
        });
    };
    form.DetailsItem->trigger();
    EXPECT_EQ(shown, std::vector<std::string>{"Nothing here needs you."});
}

TEST_F(Details, NoDeviceRowStaysLitAfterItsMenuClosed) {
    TMainForm& form = Rig.Make();
    form.Start();
    form.ShowWindow();
    // The list needs a window that is really on screen before mouse moves can light a row.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const QRect item = form.DeviceList->ItemRect(0);
    QTest::mouseMove(form.DeviceList, item.center());
    ASSERT_TRUE(form.DeviceList->Hover());
    // The menu opens at the row; the user picks an item far from the list.
    form.PhoneMenu->popup(form.DeviceList->mapToGlobal(item.center()));
    ASSERT_TRUE(Until([&] { return form.PhoneMenu->isVisible(); }, 5000));
    // While a popup is open it takes the mouse, so the list is not told that the pointer left its
    // row. The light has to go when the menu hides.
    QCursor::setPos(form.mapToGlobal(QPoint(form.width() - 20, form.height() - 20)));
    form.PhoneMenu->hide();
    // Checked right after hide() with no wait, so the row must be dark by the time that call
    // returns.
    EXPECT_FALSE(form.DeviceList->Hover());
}

TEST_F(Details, AnOfflineDeviceIsMarkedInTheList) {
    TMainForm& form = Rig.Make();
    form.Start();
    EXPECT_FALSE(form.DeviceList->Items.at(0).Offline);
    // The badge follows the state text: the one for -3 sets it, and the one for 0 must take it
    // away again.
    form.Controller().Sync()->OnPhoneState(PhoneId, PhoneStateText(-3));
    ASSERT_TRUE(Until([&] { return form.DeviceList->Items.at(0).Offline; }, 5000));
    form.Controller().Sync()->OnPhoneState(PhoneId, PhoneStateText(0));
    ASSERT_TRUE(Until([&] { return !form.DeviceList->Items.at(0).Offline; }, 5000));
}

} // namespace
} // namespace Ls::Test
