// The commands of the menus and buttons: each asks first with its designed
// text and acts only on yes; the menus show what fits the card; peer texts
// stay plain text in menus and boxes; a link request is asked in the prompt
// through the controller's broker and its answer reaches the asking thread.

#include <QLabel>
#include <QMenu>

#include <future>

#include "app/window/DialogForms.h"
#include "app/window/Dialogs.h"
#include "window/WindowTestSupport.h"

namespace Ls::Test {
namespace {

// The parentheses matter: std::string{64, 'a'} would be a list of two characters, "@a", and not 64
// times the letter.
const std::string PhoneId(64, 'a');
const std::string ComputerId(64, 'c');

class Commands : public ::testing::Test {
protected:
    // Fills the store on disk before Rig.Make() builds the window, so the window starts with two
    // devices and three pairs.
    void SetUp() override {
        TStore store(Rig.DataDir());
        ASSERT_TRUE(store.PutPhone(Device(PhoneId, "Anna's iPhone")));
        // The name carries markup and an ampersand on purpose: the menus and boxes below must show
        // both as they are.
        TPhone computer = Device(ComputerId, "Bo <b>& Co</b>", true);
        // The model picks the words of the deletion question, which speaks of the Recycle Bin for
        // this device.
        computer.model = "Windows";
        // Listed after the computer's own pairs, as a card with the id "shared:/srv/Band".
        computer.shared.push_back({"/srv/Band", "", 5});
        ASSERT_TRUE(store.PutPhone(computer));
        // The first entry names std::pair so that the type of the list can be deduced. The others
        // follow it.
        for (const auto& [id, device] :
             {std::pair{"{P1}", PhoneId}, {"{P2}", PhoneId}, {"{P3}", ComputerId}}) {
            TPair pair;
            pair.id = id;
            pair.phone = device;
            pair.phonePath = "Photos";
            pair.local = Rig.Dir / id;
            ASSERT_TRUE(store.PutPair(pair));
        }
    }

    // Takes the place of the user: Answer and InputAnswer are what the questions return, Asked and
    // Opened record what was asked and which folders were opened.
    TRig Rig;
};

// No comes first in both loops, as yes removes the very thing that the other round needs.
TEST_F(Commands, RemovePairAndUnlinkAskFirstAndActOnlyOnYes) {
    TMainForm& form = Rig.Make();
    form.show();
    // The cards are those of the selected device. {P3} is in the store but not shown, so the store
    // counts below are one higher than the card counts.
    ASSERT_EQ(form.PairIds, (std::vector<std::string>{"{P1}", "{P2}"}));
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "yes" : "no");
        Rig.Answer = yes;
        // Asked collects over the whole test. Emptied here, a size of 1 means one question in this
        // round.
        Rig.Asked.clear();
        form.SelectedIndex = 0;
        form.RemovePairItemClick();
        ASSERT_EQ(Rig.Asked.size(), 1u);
        EXPECT_EQ(Rig.Asked[0],
                  "Larkspan: Stop syncing " + (Rig.Dir / "{P1}") + "? Files stay on both sides.");
        EXPECT_EQ(form.Controller().Store().Pairs().size(), yes ? 2u : 3u);
        EXPECT_EQ(form.PairIds.size(), yes ? 1u : 2u);
    }
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "yes" : "no");
        Rig.Answer = yes;
        Rig.Asked.clear();
        form.UnlinkPhoneItemClick();
        ASSERT_EQ(Rig.Asked.size(), 1u);
        EXPECT_EQ(Rig.Asked[0], "Larkspan: Unlink Anna's iPhone? Its folder pairs stop syncing. "
                                "Files stay on both.");
        EXPECT_EQ(form.Controller().Store().Phones().size(), yes ? 1u : 2u);
    }
    // The remaining device is selected; its pairs are shown.
    EXPECT_EQ(form.SelectedPhone, ComputerId);
    EXPECT_EQ(form.DeviceList->Items.size(), 1u);
    // Only the first id is compared, as the shared folder of this computer has a card too.
    EXPECT_EQ(form.PairIds.front(), "{P3}");
}

// Three renames in a row, each building on the name the one before left behind.
TEST_F(Commands, RenameToTheDefaultTitleRemovesTheCustomName) {
    TMainForm& form = Rig.Make();
    // The blanks around the answer are cut before the name is stored.
    Rig.InputAnswer = QStringLiteral("  Work phone ");
    form.RenamePhoneItemClick();
    ASSERT_EQ(Rig.Asked.size(), 1u);
    EXPECT_EQ(Rig.Asked[0], "Rename iPhone: Name for this iPhone: [Anna's iPhone]");
    EXPECT_EQ(Utf8(form.DeviceList->Items[0].Title), "Work phone");
    // The device's own name is stored as no custom name, not as a copy of itself.
    Rig.InputAnswer = QStringLiteral("Anna's iPhone");
    form.RenamePhoneItemClick();
    TPhone device;
    ASSERT_TRUE(form.Controller().Store().FindPhone(PhoneId, device));
    EXPECT_EQ(device.custom, "");
    Rig.Answer = false; // Cancel changes nothing
    Rig.InputAnswer = QStringLiteral("Other");
    form.RenamePhoneItemClick();
    EXPECT_EQ(Utf8(form.DeviceList->Items[0].Title), "Anna's iPhone");
}

TEST_F(Commands, MenusFitTheDeviceAndTheCard) {
    TMainForm& form = Rig.Make();
    // Sets the entries' texts for the selected device, so it has to run again after the selection
    // changes.
    form.PreparePhoneMenu();
    EXPECT_EQ(form.UnlinkPhoneItem->text(), QStringLiteral("Unlink iPhone..."));
    form.SelectedIndex = 0;
    // Decides which entries show for the card at SelectedIndex, so the index is set first. Nothing
    // is held or misnamed yet, which hides both of those commands.
    form.PairMenuPopup();
    EXPECT_TRUE(form.OpenFolderItem->isVisible());
    EXPECT_TRUE(form.RemovePairItem->isVisible());
    EXPECT_FALSE(form.AllowDeletesItem->isVisible());
    EXPECT_FALSE(form.RenameItem->isVisible());
    form.OpenFolderItemClick();
    EXPECT_EQ(Rig.Opened, std::vector<std::string>{Rig.Dir / "{P1}"});

    form.Start();
    TPairState state;
    state.badNames = {{"Photos/a:b", "Photos/a_b", ""}};
    state.pendingDeletes = 3;
    // Reports the state as the sync thread does. The model takes it over later, hence the wait
    // below before the menus are prepared.
    form.Controller().Sync()->OnPairState("{P3}", state);
    // Row 1 is the computer. Its cards are {P3} at 0 and the shared folder at 1.
    form.DeviceList->OnSelect(1);
    ASSERT_TRUE(Until([&] { return form.Controller().Model().PairStates.count("{P3}") == 1; }));
    form.PreparePhoneMenu();
    EXPECT_EQ(form.UnlinkPhoneItem->text(), QStringLiteral("Unlink computer..."));
    form.SelectedIndex = 0;
    form.PairMenuPopup();
    EXPECT_TRUE(form.AllowDeletesItem->isVisible());
    EXPECT_TRUE(form.RenameItem->isVisible());
    // The peer's name is text: "&" is no shortcut mark.
    EXPECT_EQ(form.RenameItem->text(), QStringLiteral("Rename on Bo <b>&& Co</b>..."));

    // Held deletions on a Windows computer go to its Recycle Bin; no changes nothing.
    Rig.Answer = false;
    form.AllowDeletesItemClick();
    ASSERT_EQ(Rig.Asked.size(), 1u);
    EXPECT_EQ(Rig.Asked[0], "Larkspan: 3 files and folders were deleted on one side. Delete them "
                            "on the other side too? They go to the Trash on this computer and to "
                            "the Recycle Bin on Bo <b>& Co</b>.");

    // The rename question lists the names.
    form.RenameItemClick();
    // Asked is not emptied in this test, so the sizes run on: the deletions made 1, the names make
    // 2.
    ASSERT_EQ(Rig.Asked.size(), 2u);
    EXPECT_EQ(Rig.Asked[1], "Larkspan: These names on the iPhone would not work on a Windows "
                            "computer or a phone. Rename them on the iPhone?\n\nPhotos/a:b  >  "
                            "Photos/a_b");

    // A shared folder's card offers only "Open Folder".
    form.SelectedIndex = 1;
    ASSERT_EQ(form.PairIds[1], "shared:/srv/Band");
    form.PairMenuPopup();
    EXPECT_TRUE(form.OpenFolderItem->isVisible());
    EXPECT_FALSE(form.RemovePairItem->isVisible());
    EXPECT_FALSE(form.AllowDeletesItem->isVisible());
    form.PairList->OnOpen(1);
    EXPECT_EQ(Rig.Opened.back(), "/srv/Band");
    // Called directly, past the hidden entry, so the command itself has to refuse a shared folder.
    form.RemovePairItemClick();
    EXPECT_EQ(Rig.Asked.size(), 2u) << "a shared folder is no pair to remove";
}

TEST_F(Commands, MoreThanTenUnusableNamesListTenAndACount) {
    TMainForm& form = Rig.Make();
    form.Start();
    TPairState state;
    for (int i = 0; i < 13; ++i) {
        state.badNames.push_back(
            {"P/n" + std::to_string(i) + ":", "P/n" + std::to_string(i) + "_", ""});
    }
    form.Controller().Sync()->OnPairState("{P1}", state);
    ASSERT_TRUE(Until([&] { return form.Controller().Model().PairStates.count("{P1}") == 1; }));
    Rig.Answer = false;
    // The card's own button. With unusable names it asks the same question as the menu entry.
    form.PairList->OnAction(0);
    ASSERT_EQ(Rig.Asked.size(), 1u);
    const std::string& text = Rig.Asked[0];
    // 13 names go in, n0 to n12. n0 to n9 are listed, and 13 - 10 = 3 are counted in the last
    // line.
    EXPECT_NE(text.find("\nP/n9:  >  P/n9_"), std::string::npos);
    EXPECT_EQ(text.find("P/n10:"), std::string::npos);
    EXPECT_TRUE(text.ends_with("\n... and 3 more")) << text;
}

// The prompt shows peer text as it is, never as markup.
TEST(Boxes, LinkPromptIsPlainTextAndAnswersOnce) {
    QWidget owner;
    int answers = 0;
    bool said = false;
    // Returns the open prompt at once, unlike the modal questions. The answer comes later through
    // the callback, so the test has to keep the events running.
    QWidget* prompt = OpenLinkPrompt(&owner, {"<b>Bo</b>", "123456", false, false}, [&](bool yes) {
        ++answers;
        said = yes;
    });
    auto* form = dynamic_cast<TLinkPromptForm*>(prompt);
    ASSERT_NE(form, nullptr);
    EXPECT_NE(form->MessageText->Caption().indexOf(QStringLiteral("<b>Bo</b> wants to sync")), -1);
    EXPECT_EQ(form->CodeText->Caption(), QStringLiteral("123456"));
    // Painted text has no markup mode; nothing on the prompt is a rich-text label.
    EXPECT_TRUE(form->findChildren<QLabel*>().isEmpty());
    form->LinkButton->Press();
    ASSERT_TRUE(Until([&] { return answers == 1; }, 5000));
    EXPECT_TRUE(said);
    // Gives a second call, such as one from the closing prompt, time to arrive before the count is
    // checked again.
    QTest::qWait(50);
    EXPECT_EQ(answers, 1);
}

// A computer's link request goes through the broker to the box and back.
TEST_F(Commands, LinkRequestIsAskedInTheWindowAndTheAnswerReachesTheServer) {
    TMainForm& form = Rig.Make();
    form.Start();
    TLinkRequest request;
    request.Name = "Studio PC";
    request.Code = "482913";
    // Declared before the future that uses it: the destructor of a std::async future waits for its
    // thread, and locals go in reverse order, so the event outlives the thread.
    TStopEvent cancel;
    // OnLinkRequest holds its thread until the user answers, and the prompt needs this thread's
    // events. std::launch::async forces a second thread; a deferred call would run inside get()
    // here and wait for itself.
    auto asked = std::async(std::launch::async, [&] {
        return form.Controller().Server().OnLinkRequest(request, cancel);
    });
    ASSERT_TRUE(Until([&] { return !form.LinkPrompt.isNull(); }));
    auto* prompt = dynamic_cast<TLinkPromptForm*>(form.LinkPrompt.data());
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(prompt->CodeText->Caption(), QStringLiteral("482913"));
    EXPECT_EQ(prompt->TitleText->Caption(), QStringLiteral("Link with Studio PC?"));
    // A second request while the first is open is refused at once.
    TStopEvent cancel2;
    auto second = std::async(std::launch::async, [&] {
        return form.Controller().Server().OnLinkRequest(request, cancel2);
    });
    // Polls with no waiting time, so the window's events go on between the looks. A plain get()
    // would stop them.
    ASSERT_TRUE(Until(
        [&] { return second.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_FALSE(second.get());
    EXPECT_TRUE(Until([&] { return !form.LinkPrompt.isNull(); }, 1000)) << "the first stays open";
    prompt->LinkButton->Press();
    ASSERT_TRUE(Until(
        [&] { return asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_TRUE(asked.get());
    EXPECT_TRUE(Until([&] { return form.LinkPrompt.isNull(); }, 5000));
}

} // namespace
} // namespace Ls::Test
