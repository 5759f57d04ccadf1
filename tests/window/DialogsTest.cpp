// The dialogs on the real widgets: the link prompt with its texts and its
// single answer; the add-computer window between two instances in this
// process, one window on each side; the add-phone window against the phone
// simulator that reads the pairing address from /testlink=.

#include <sys/stat.h>

#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <future>

#include "app/window/DialogForms.h"
#include "app/window/Dialogs.h"
#include "core/LsText.h"
#include "crypto/LsCrypto.h"
#include "discovery/LsDiscovery.h"
#include "ui/LsTheme.h"
#include "window/WindowTestSupport.h"

namespace Ls::Test {
namespace {

namespace fs = std::filesystem;

// Delivers the press straight to the widget without going through the window system, so it works
// without focus. sendEvent runs the handlers before it returns, which lets a caller check the
// result on the next line, and it does not take ownership of the event on the stack.
void Key(QWidget* widget, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
}

// Runs step every 20 ms on the event loop until it returns true; the modal
// windows run their own loop, so the test drives them from here.
class TDriver {
public:
    // Takes effect only while an event loop runs: the first step comes about 20 ms after the loop
    // starts. A driver must therefore be built before the call that opens the modal window,
    // because that call does not return until the window is closed.
    explicit TDriver(std::function<bool()> step) : FStep(std::move(step)) {
        FTimer.setInterval(20);
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            // A step that returns false is called again at the next tick. Steps can thus test a
            // condition and leave at once instead of waiting inside the callback, which would hold
            // up the window they drive.
            if (FStep()) FTimer.stop();
        });
        FTimer.start();
    }

private:
    // Declared before the timer so that it is destroyed after it: the timer's callback reads
    // FStep, and the connection ends with the timer.
    std::function<bool()> FStep;
    QTimer FTimer;
};

// Clears the global hook when a fixture that holds this goes away, also after a failed ASSERT has
// left the test early. The hooks set by the tests capture their local variables by reference, so
// one left in place would point at variables that are gone.
struct TSeamReset {
    ~TSeamReset() { DialogOpened = nullptr; }
};

// --- The link prompt ---

TEST(LinkPrompt, AsksWithPeerTextAsItIsAndAnswersOnce) {
    QWidget owner;
    std::vector<bool> answers;
    // The four values are the peer's name, the code, whether this is a passcode reset, and whether
    // that reset is for a folder. The tests below vary them one by one.
    auto* form = dynamic_cast<TLinkPromptForm*>(OpenLinkPrompt(
        &owner, {"<b>Bo</b>", "123456", false, false}, [&](bool yes) { answers.push_back(yes); }));
    ASSERT_NE(form, nullptr);
    // Becomes null when the form is destroyed, so the end of the test can watch for that without
    // touching a freed pointer.
    QPointer<QWidget> alive(form);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Link a computer"));
    EXPECT_EQ(form->TitleText->Caption(), QStringLiteral("Link with <b>Bo</b>?"));
    EXPECT_EQ(form->MessageText->Caption(),
              QStringLiteral("<b>Bo</b> wants to sync folders with this computer. Link only if "
                             "<b>Bo</b> shows the same code:"));
    EXPECT_EQ(form->CodeText->Caption(), QStringLiteral("123456"));
    EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
    // The base size for a short message. The long-name test below calculates the grown height from
    // this same 236.
    EXPECT_EQ(form->size(), QSize(440, 236));
    // Escape answers no, once; a later answer from the opener does nothing.
    Key(form, Qt::Key_Escape);
    ASSERT_EQ(answers, std::vector<bool>{false});
    // The form still exists here because the event loop has not run since the key press; the form
    // is freed only in the Until below.
    form->Answer(true);
    EXPECT_EQ(answers, std::vector<bool>{false});
    EXPECT_TRUE(Until([&] { return alive.isNull(); }, 5000)) << "the prompt frees itself";
}

// Trust is granted only by a deliberate press: the prompt opens with the
// focus (and its ring) on Cancel, and Enter answers no.
TEST(LinkPrompt, EnterSaysNoAndTheButtonsAnswer) {
    QWidget owner;
    // 0 is Enter on a link prompt, 1 the Link button, 2 the Cancel button, and 3 Enter on a reset
    // prompt, which must refuse in the same way.
    for (const int way : {0, 1, 2, 3}) {
        SCOPED_TRACE(way);
        std::vector<bool> answers;
        auto* form = dynamic_cast<TLinkPromptForm*>(OpenLinkPrompt(
            &owner, {"Bo", "1", way == 3, false}, [&](bool yes) { answers.push_back(yes); }));
        ASSERT_NE(form, nullptr);
        QPointer<QWidget> alive(form);
        // QApplication::focusWidget() reports a widget only in the active window, so the focus
        // check below needs the activation first.
        ASSERT_TRUE(QTest::qWaitForWindowActive(form, 5000));
        EXPECT_EQ(QApplication::focusWidget(), form->CancelButton);
        // Qt sets this attribute when the focus is moved by keyboard. The prompt must have it from
        // the start, since no key has been pressed yet.
        EXPECT_TRUE(form->testAttribute(Qt::WA_KeyboardFocusChange)) << "the ring shows";
        if (way == 0 || way == 3) Key(form, Qt::Key_Return);
        if (way == 1) form->LinkButton->Press();
        if (way == 2) form->CancelButton->Press();
        // Only way 1 expects true; the other three expect false.
        EXPECT_EQ(answers, std::vector<bool>{way == 1});
        EXPECT_TRUE(Until([&] { return alive.isNull(); }, 5000));
        // Checked again after the form is gone: a prompt that is freed without an answer says no
        // by itself, and this must not add a second entry after a button or key has answered.
        EXPECT_EQ(answers.size(), 1u);
    }
}

// The focus ring on the default button is drawn: Cancel's edge looks
// different with the focus than after Tab moved it to Link.
TEST(LinkPrompt, TheDefaultButtonShowsItsFocusRing) {
    QWidget owner;
    auto* form = dynamic_cast<TLinkPromptForm*>(
        OpenLinkPrompt(&owner, {"Bo", "1", false, false}, [](bool) {}));
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(form, 5000));
    const QImage focused = form->CancelButton->grab().toImage();
    QTest::keyClick(form, Qt::Key_Tab);
    // Confirms that Tab really moved the focus; otherwise both pictures would show the same state
    // and the comparison would mean nothing.
    ASSERT_EQ(QApplication::focusWidget(), form->LinkButton);
    const QImage unfocused = form->CancelButton->grab().toImage();
    int changed = 0;
    // Compares a single row of pixels, the second from the top, where the upper edge of the ring
    // runs. More than a quarter of the row must differ: for a button 80 pixels wide, at least 21
    // pixels. A few stray pixels are not enough to pass.
    for (int x = 0; x < focused.width(); ++x) {
        if (focused.pixel(x, 1) != unfocused.pixel(x, 1)) ++changed;
    }
    EXPECT_GT(changed, focused.width() / 4);
    delete form;
}

// Peer text never acts as layout: a right-to-left override and line breaks
// in a computer's name show as escapes, in the title and the message.
TEST(LinkPrompt, BidiControlsAndLineBreaksInANameShowEscaped) {
    QWidget owner;
    // The three bytes are U+202E in UTF-8. Drawn as it is, it would turn the text after it around,
    // so that "gnp.exe" reads as "exe.png". The hex escape ends before the "g" because that is not
    // a hex digit.
    const std::string name = "Bo\xE2\x80\xAEgnp.exe\nLine two\r";
    auto* form = dynamic_cast<TLinkPromptForm*>(
        OpenLinkPrompt(&owner, {name, "123456", false, false}, [](bool) {}));
    ASSERT_NE(form, nullptr);
    // The doubled backslashes make this plain visible text: the override becomes a backslash, "u"
    // and four hex digits, while the line feed and the carriage return become a backslash, "x" and
    // two.
    const QString shown = QStringLiteral("Bo\\u202egnp.exe\\x0aLine two\\x0d");
    EXPECT_EQ(form->TitleText->Caption(),
              QStringLiteral("Link with ") + shown + QStringLiteral("?"));
    EXPECT_TRUE(form->MessageText->Caption().startsWith(shown + QStringLiteral(" wants to sync")));
    for (const QString& text : {form->TitleText->Caption(), form->MessageText->Caption()}) {
        // Looks for the raw characters as well, in the whole text: the message names the peer more
        // than once, and the check above covers only its beginning.
        EXPECT_FALSE(text.contains(QChar(0x202E)));
        EXPECT_FALSE(text.contains(QLatin1Char('\n')));
    }
    delete form;
}

// A long name makes the message taller in whole lines: nothing is cut
// through its glyphs, and the code and the buttons move below it.
TEST(LinkPrompt, ALongNameGrowsTheMessageByWholeLines) {
    QWidget owner;
    // Both kinds of prompt are tried, because the reset message has a different wording and so a
    // different number of lines.
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset);
        // Used twice with a space between, 51 characters in all, so there is one place to break
        // inside the name.
        const std::string name(25, 'W');
        auto* form = dynamic_cast<TLinkPromptForm*>(
            OpenLinkPrompt(&owner, {name + " " + name, "482913", reset, false}, [](bool) {}));
        ASSERT_NE(form, nullptr);
        // Measures the text on its own at the width the label has: 440 for the window less a
        // margin of 24 on each side gives 392.
        const int needed = Ui::TextHeight(96, form->MessageText->Caption(), 14, Ui::Regular, 392);
        // 66 is the height of the message in a prompt of the base size. The name must exceed it,
        // or the checks below would not test any growth.
        EXPECT_GT(needed, 66);
        EXPECT_EQ(form->MessageText->height(), needed);
        // A line is 20 high, so the smallest height that also exceeds 66 is 80, which is four
        // lines.
        EXPECT_EQ(form->MessageText->height() % 20, 0) << "whole lines";
        // QRect::bottom() is the last row inside the rectangle, so one more is the first free row;
        // the code starts exactly there.
        EXPECT_EQ(form->CodeText->y(), form->MessageText->geometry().bottom() + 1);
        EXPECT_GE(form->LinkButton->y(), form->CodeText->geometry().bottom() + 1);
        // The window grows by exactly what the message gains: with a message of 100 it is 236 +
        // 100 - 66 = 270 high.
        EXPECT_EQ(form->height(), 236 + needed - 66);
        // The right edge of the button stays on the margin, 440 - 24 = 416.
        EXPECT_EQ(form->LinkButton->x() + form->LinkButton->width(), 416);
        delete form;
    }
    // A name longer still stops the message at eight lines, with an ellipsis.
    auto* form = dynamic_cast<TLinkPromptForm*>(
        OpenLinkPrompt(&owner, {std::string(2000, 'W'), "482913", false, false}, [](bool) {}));
    // The cap is 160, although 2000 letters would need far more lines. The format checked next is
    // what marks the cut with an ellipsis.
    EXPECT_EQ(form->MessageText->height(), 8 * 20);
    EXPECT_EQ(form->MessageText->Format(), Ui::FormatWrapEllipsis);
    delete form;
}

// Whoever asked is waiting for an answer, so the prompt has to give one on every way out,
// including ways that involve no button: closing the window, and deletion by its owner.
TEST(LinkPrompt, ClosedOrFreedUnansweredSaysNo) {
    QWidget owner;
    std::vector<bool> answers;
    QWidget* closed = OpenLinkPrompt(&owner, {"Bo", "1", false, false},
                                     [&](bool yes) { answers.push_back(yes); });
    closed->close();
    EXPECT_EQ(answers, std::vector<bool>{false});
    QWidget* freed = OpenLinkPrompt(&owner, {"Bo", "1", false, false},
                                    [&](bool yes) { answers.push_back(yes); });
    delete freed;
    // One entry from each prompt: closing the first gave a single no, and so did deleting the
    // second.
    EXPECT_EQ(answers, (std::vector<bool>{false, false}));
}

TEST(LinkPrompt, ResetPromptTextsAndButton) {
    QWidget owner;
    for (const bool folder : {false, true}) {
        auto* form = dynamic_cast<TLinkPromptForm*>(
            OpenLinkPrompt(&owner, {"Anna's iPhone", "777", true, folder}, [](bool) {}));
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(form->windowTitle(), QStringLiteral("Reset passcode"));
        EXPECT_EQ(form->TitleText->Caption(), QStringLiteral("Reset passcode?"));
        EXPECT_EQ(form->MessageText->Caption(),
                  QStringLiteral("Anna's iPhone") +
                      (folder ? QStringLiteral(" asks to reset the passcode of a folder in "
                                               "Larkspan.")
                              : QStringLiteral(" asks to reset its Larkspan passcode.")) +
                      QStringLiteral(" A new one can be set there in 48 hours. Reset only if you "
                                     "asked and the iPhone shows the same code:"));
        EXPECT_EQ(form->LinkButton->Caption(), QStringLiteral("Reset"));
        // "Reset" and "Link" differ in width, so the button takes the width its own caption asks
        // for. It grows to the left from the fixed right edge at 416, and Cancel follows at a
        // distance of 8.
        EXPECT_EQ(form->LinkButton->width(), form->LinkButton->Preferred());
        EXPECT_EQ(form->LinkButton->x() + form->LinkButton->width(), 416);
        EXPECT_EQ(form->CancelButton->x() + form->CancelButton->width(), form->LinkButton->x() - 8);
        delete form;
    }
}

// --- Link requests through the main window ---

class Prompts : public ::testing::Test {
protected:
    TRig Rig;
};

TEST_F(Prompts, NoAnswerWithinTheLimitClosesThePromptWithNo) {
    // Set before Make builds the form. The short limit lets the prompt run out quickly, since
    // nobody answers it in this test.
    Rig.Options().Control.Timing.PromptWaitMs = 300;
    TMainForm& form = Rig.Make();
    form.Start();
    TLinkRequest request;
    request.Name = "Studio PC";
    request.Code = "482913";
    TStopEvent cancel;
    // OnLinkRequest returns only when the prompt is settled, so it runs on another thread while
    // this one keeps the event loop going to show the prompt. The request and the stop event are
    // captured by reference; they are declared before the future, whose destructor waits for the
    // task, so they outlive it.
    auto asked = std::async(std::launch::async, [&] {
        return form.Controller().Server().OnLinkRequest(request, cancel);
    });
    ASSERT_TRUE(Until([&] { return !form.LinkPrompt.isNull(); }));
    // Polls with a wait of zero. Calling get() here at once would block the event loop that the
    // prompt and its time limit depend on.
    ASSERT_TRUE(Until(
        [&] { return asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_FALSE(asked.get());
    EXPECT_TRUE(Until([&] { return form.LinkPrompt.isNull(); }, 5000)) << "taken down";
}

// --- Add computer ---

class AddComputer : public ::testing::Test {
protected:
    AddComputer() : A("a"), B("b") {}
    void SetUp() override {
        A.Make().show();
        A.Form->Start();
        B.Make().show();
        B.Form->Start();
        // TargetB passes this port on, so without a listening server the tests of this fixture
        // could not reach B.
        ASSERT_GT(B.Form->Controller().Server().ListenPort(), 0);
    }
    void TearDown() override { DialogOpened = nullptr; }

    // Builds the entry that browsing would deliver for B. The id is the first 16 of the 64 hex
    // digits of the SHA-256 of B's public key; the store holds the private key, from which TX25519
    // derives the public one.
    [[nodiscard]] TFoundComputer TargetB() const {
        TAppController& b = B.Form->Controller();
        return {Hex(Sha256(TX25519(b.Store().ComputerKey()).Public())).substr(0, 16), "Computer B",
                "127.0.0.1", b.Server().ListenPort()};
    }
    // Runs A's window over the main window's command: opened drives it.
    void RunOnA(std::function<bool(TAddComputerForm&)> drive) {
        // Filled by the hook while A.Form->AddComputer() is opening the window, and read by the
        // driver once that window's own loop runs.
        TAddComputerForm* dialog = nullptr;
        DialogOpened = [&](QWidget* opened) {
            dialog = dynamic_cast<TAddComputerForm*>(opened);
            // A failed ASSERT leaves only this lambda, not the test. The pointer is then null, and
            // the driver does not call drive.
            ASSERT_NE(dialog, nullptr);
            EXPECT_TRUE(dialog->isModal());
            dialog->Browsing = false; // a loopback target is given instead
        };
        // The visibility check keeps drive away from a window that is not yet shown or is already
        // closed. As soon as drive returns true, the driver stops.
        TDriver driver([&] { return dialog && dialog->isVisible() && drive(*dialog); });
        // Blocks until the window is closed, so drive must end in something that closes it, such
        // as Confirm or Escape.
        A.Form->AddComputer();
        DialogOpened = nullptr;
    }
    [[nodiscard]] static std::string Status(const TAddComputerForm& dialog) {
        return Utf8(dialog.StatusText->Caption());
    }

    TRig A, B;
};

// Plays both users from one thread. Each step does one thing and returns, so that both windows and
// the connection between them can move on before the next tick: choose B on A, compare the codes
// and press Link on B, then press Confirm on A.
TEST_F(AddComputer, BothUsersAgreeAndBothListEachOther) {
    enum {
        Pick,
        WaitPrompt,
        WaitAccepted,
        Done
    } state = Pick;
    std::string code;
    RunOnA([&](TAddComputerForm& dialog) {
        switch (state) {
        case Pick:
            dialog.Found({TargetB()});
            EXPECT_EQ(dialog.ComputerList->Selected, 0) << "the only one is chosen";
            Key(&dialog, Qt::Key_Return); // Enter = Link
            // Disabled as soon as linking starts, so a second press cannot start another attempt.
            // WaitAccepted relies on this, as it takes the enabled button for B's consent.
            EXPECT_FALSE(dialog.LinkButton->isEnabled());
            EXPECT_EQ(Status(dialog), "Connecting to Computer B...");
            state = WaitPrompt;
            return false;
        case WaitPrompt: {
            // Null until B's prompt is open, because a dynamic_cast of a null pointer gives null;
            // the step then simply waits for the next tick.
            auto* prompt = dynamic_cast<TLinkPromptForm*>(B.Form->LinkPrompt.data());
            if (!prompt) return false;
            code = Utf8(dialog.CodeText->Caption());
            EXPECT_EQ(Utf8(prompt->CodeText->Caption()), code) << "the same code on both sides";
            EXPECT_EQ(Utf8(dialog.LinkButton->Caption()), "Confirm");
            EXPECT_FALSE(dialog.LinkButton->isEnabled()) << "not before B pressed Link";
            EXPECT_EQ(Status(dialog), "Computer B shows a window with a code. If it is the "
                                      "same, press Link there, then Confirm here.");
            prompt->LinkButton->Press();
            state = WaitAccepted;
            return false;
        }
        case WaitAccepted:
            // The button is enabled again when B's answer has reached A, and by now it acts as
            // Confirm.
            if (!dialog.LinkButton->isEnabled()) return false;
            EXPECT_EQ(Status(dialog),
                      "Computer B pressed Link. Press Confirm if both screens show the same code.");
            dialog.LinkButton->Press();
            state = Done;
            return true;
        case Done: return true;
        }
        return true;
    });
    // If the window closed too early, the drive would have stopped at another state and its later
    // checks would not have run; this makes that visible.
    ASSERT_EQ(state, Done);
    EXPECT_FALSE(code.empty());
    // A lists B at once (the window's result), B lists A (its server stored it).
    const std::string idB =
        Hex(Sha256(TX25519(B.Form->Controller().Store().ComputerKey()).Public()));
    // The full id of 64 digits, although the browse entry carried only the first 16: the rest was
    // learned while linking.
    EXPECT_EQ(A.Form->SelectedPhone, idB);
    ASSERT_EQ(A.Form->DeviceList->Items.size(), 1u);
    EXPECT_TRUE(A.Form->DeviceList->Items[0].Computer);
    ASSERT_TRUE(Until([&] { return B.Form->DeviceList->Items.size() == 1; }));
    EXPECT_TRUE(B.Form->DeviceList->Items[0].Computer);
}

TEST_F(AddComputer, CancelOnTheOtherSideIsReportedAndLinkingStartsOver) {
    enum {
        Pick,
        WaitPrompt,
        WaitFailed,
        Done
    } state = Pick;
    RunOnA([&](TAddComputerForm& dialog) {
        switch (state) {
        case Pick:
            dialog.Found({TargetB()});
            dialog.LinkButton->Press();
            state = WaitPrompt;
            return false;
        case WaitPrompt: {
            auto* prompt = dynamic_cast<TLinkPromptForm*>(B.Form->LinkPrompt.data());
            if (!prompt) return false;
            prompt->CancelButton->Press();
            state = WaitFailed;
            return false;
        }
        case WaitFailed:
            // The enabled button alone does not tell refusal from consent, as it also comes back
            // when B accepts. The status and the caption, "Link" here and not "Confirm", show
            // which one it was.
            if (!dialog.LinkButton->isEnabled()) return false;
            EXPECT_EQ(Status(dialog), "Computer B did not link: no answer or Cancel was pressed "
                                      "there.");
            EXPECT_TRUE(dialog.StatusText->Warn());
            EXPECT_EQ(Utf8(dialog.LinkButton->Caption()), "Link");
            EXPECT_TRUE(dialog.CodeText->Caption().isEmpty());
            // A failed attempt leaves the window open for another try, so the test has to close it
            // for RunOnA to return.
            Key(&dialog, Qt::Key_Escape);
            state = Done;
            return true;
        case Done: return true;
        }
        return true;
    });
    ASSERT_EQ(state, Done);
    // Neither side may keep anything from a refused attempt.
    EXPECT_TRUE(A.Form->Controller().Store().Phones().empty());
    EXPECT_TRUE(B.Form->Controller().Store().Phones().empty());
}

TEST_F(AddComputer, ListChoiceAndUnreachableComputer) {
    // Built directly and shown without a modal loop, so the test can act on it line by line and
    // needs no driver.
    TAddComputerForm dialog(A.Form.get(), A.Form->Controller());
    dialog.Browsing = false;
    dialog.show();
    // Link without a choice.
    Key(&dialog, Qt::Key_Return);
    EXPECT_EQ(Status(dialog), "Choose a computer.");
    EXPECT_TRUE(dialog.StatusText->Warn());
    // Two: nothing chosen; a choice survives a new browse result.
    TFoundComputer other{"1111222233334444", "Other", "127.0.0.1", 1};
    dialog.Found({TargetB(), other});
    // With two computers there is no obvious choice, unlike the single entry that is chosen by
    // itself.
    EXPECT_EQ(dialog.ComputerList->Selected, -1);
    EXPECT_EQ(dialog.ComputerList->Items[0].Status, QStringLiteral("127.0.0.1"));
    // Calls the list's callback and then sets the row by hand, which together stand for a click on
    // the second row. The callback clears the warning left by the attempt without a choice.
    dialog.ComputerList->OnSelect(1);
    dialog.ComputerList->Selected = 1;
    EXPECT_TRUE(dialog.StatusText->Caption().isEmpty());
    dialog.Found({other, TargetB()});
    // The chosen computer moved from row 1 to row 0 when the order was swapped, so the choice must
    // be kept by computer and not by row.
    EXPECT_EQ(dialog.ComputerList->Selected, 0) << "the same computer stays chosen";
    // An already linked computer says so and can still be chosen.
    TPhone known = Device(TargetB().Id + std::string(48, '0'), "B", true);
    ASSERT_TRUE(A.Form->Controller().Store().PutPhone(known));
    dialog.Found({TargetB()});
    EXPECT_EQ(dialog.ComputerList->Items[0].Status, QStringLiteral("Already linked"));
    EXPECT_EQ(dialog.ComputerList->Selected, 0);
    // A computer that does not answer: a closed loopback port.
    TFoundComputer gone{"5555666677778888", "Gone", "127.0.0.1", 1};
    // Replaces the list. The computer chosen before is no longer in it, and the single new entry
    // becomes the choice that StartLink uses.
    dialog.Found({gone});
    dialog.StartLink();
    // The attempt ends in the background; the button is enabled again when the result is shown.
    ASSERT_TRUE(Until([&] { return dialog.LinkButton->isEnabled(); }));
    EXPECT_EQ(Status(dialog), "Gone did not link: not reachable.");
    // Escape: cancelled, nothing stored.
    Key(&dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(dialog.Result.Ok);
}

// --- Add phone ---

class AddPhone : public ::testing::Test {
protected:
    TRig Rig;
    // Declared after Rig, so the hook is cleared before the rig is taken down.
    TSeamReset Reset;
};

TEST_F(AddPhone, EachOpeningDrawsANewCodeAndEscapeCancels) {
    const std::string file = Rig.Dir / "link.txt";
    Rig.Options().TestLink = file;
    TMainForm& form = Rig.Make();
    std::vector<std::string> addresses, written, statuses;
    std::vector<int> modes, counts;
    DialogOpened = [&](QWidget* opened) {
        auto* dialog = dynamic_cast<TAddPhoneForm*>(opened);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->size(), QSize(480, 543));
        // The hook returns before the window's loop runs, so the look inside is put off by 50 ms.
        // The dialog is the timer's context, which drops the call if the dialog is gone by then.
        // Its pointer is captured by value because it is a local variable of the hook.
        QTimer::singleShot(50, dialog, [&, dialog] {
            addresses.push_back(dialog->Address);
            counts.push_back(dialog->QrView->Modules.count);
            // The suffix makes a warning fail the comparison with the plain waiting text below,
            // even if the words are the same.
            statuses.push_back(Utf8(dialog->StatusLine->Caption()) +
                               (dialog->StatusLine->Warn() ? " (warn)" : ""));
            written.push_back(ReadAll(file));
            struct stat info {};
            // Keeps just the permission bits, or -1 if there is no file. The expected 0600 lets
            // only the owner read the file, which matters because the address in it carries the
            // pairing secret.
            modes.push_back(::stat(file.c_str(), &info) == 0 ? int(info.st_mode & 0777) : -1);
            Key(dialog, Qt::Key_Escape);
        });
    };
    // Returns after the delayed Escape has closed the window. The second call goes through the
    // same hook and adds a second entry to each list.
    form.AddPhone();
    form.AddPhone();
    // Stops here if an opening was missed, because the loop below reads two entries from each
    // list.
    ASSERT_EQ(addresses.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_GT(counts[i], 0) << "the QR code is drawn";
        EXPECT_EQ(statuses[i], std::string(PhoneWaitingText));
        EXPECT_EQ(written[i], addresses[i]) << "the file holds what the QR code holds";
        EXPECT_EQ(modes[i], 0600);
    }
    EXPECT_TRUE(addresses[0].starts_with("larkspan://pc?k="));
    EXPECT_NE(addresses[0], addresses[1]) << "a new secret each time";
    EXPECT_TRUE(form.Controller().Store().Phones().empty());
}

TEST_F(AddPhone, ThePhoneThatReadsTheTestLinkIsLinked) {
    const std::string file = Rig.Dir / "link.txt";
    Rig.Options().TestLink = file;
    TMainForm& form = Rig.Make();
    form.show();
    fs::create_directories(Rig.Dir / "phone");
    fs::create_directories(Rig.Dir / "phonestate");
    TPhoneSimOptions options;
    options.Root = Rig.Dir / "phone";
    options.StateDir = Rig.Dir / "phonestate";
    TPhoneSim phone(options);
    ASSERT_TRUE(phone.Start()) << phone.Error();
    // Held outside the driver so that it outlives the step that fills it: the dialog still has to
    // find the phone after that step has returned.
    TAdvertisementHandle advertisement;
    bool skipped = false;
    TAddPhoneForm* dialog = nullptr;
    DialogOpened = [&](QWidget* opened) { dialog = dynamic_cast<TAddPhoneForm*>(opened); };
    TDriver driver([&] {
        // The address file is written by the dialog, so its presence is the sign that there is
        // something to scan.
        if (!dialog || !fs::exists(file)) return false;
        // The phone scans the code: here, it reads the address from the file.
        EXPECT_TRUE(phone.SetPairingAddress(ReadAll(file)));
        // Runs after the address has been handed over, so that the token comes from a phone that
        // knows it. The name carries 8 digits of the phone's id and the record 16.
        advertisement =
            Advertise("Larkspan-" + phone.Id().substr(0, 8) + "._lssync._tcp.local", phone.Port(),
                      {{"id", phone.Id().substr(0, 16)}, {"p", phone.PairingToken()}});
        if (!advertisement) {
            skipped = true;
            // Closes the window so that AddPhone below returns. The skip has to wait until then,
            // because GTEST_SKIP returns from the function it stands in and this lambda must
            // return a bool.
            dialog->reject();
        }
        return true;
    });
    // Nothing presses a button on the successful path: the window closes by itself once the phone
    // is linked.
    form.AddPhone();
    if (skipped) GTEST_SKIP() << "needs avahi-daemon (started by scripts/test)";
    ASSERT_EQ(form.SelectedPhone, phone.Id());
    ASSERT_EQ(form.DeviceList->Items.size(), 1u);
    EXPECT_EQ(form.DeviceList->Items[0].Title, QStringLiteral("Phone Simulator"));
    EXPECT_FALSE(form.DeviceList->Items[0].Computer);
    // Pairing and linking must share one connection, without a second handshake.
    EXPECT_EQ(phone.Handshakes(), 1);
}

} // namespace
} // namespace Ls::Test

namespace Ls::Test {
namespace {

// Not a check: saves each dialog in each of its states, light and dark, as
// PNG files into $LS_SHOTS_DIR for scripts/screenshots; skipped without it.
class Screenshots : public AddComputer {
protected:
    // Each round links more than the three code attempts a minute that B's
    // server lets through.
    Screenshots() { B.Options().Control.ServerTiming.codeWindowMs = 1; }
    // Pending layout and paint events are handled first, so that the picture shows the current
    // state. The name gets the theme added, for example "dialog-prompt-dark.png". The variable
    // must be set, as the test checks before its first call.
    static void Save(QWidget& window, const std::string& name, bool dark) {
        QApplication::processEvents();
        const std::string path = std::string(std::getenv("LS_SHOTS_DIR")) + "/" + name +
                                 (dark ? "-dark" : "-light") + ".png";
        EXPECT_TRUE(window.grab().save(QString::fromStdString(path))) << path;
    }
    // The windows opened by SetUp already exist when the theme changes, so each top-level window
    // is repainted as well.
    static void Theme(bool dark) {
        (void)Ui::ReadTheme(dark ? "dark" : "light");
        Ui::ApplyAppTheme();
        for (QWidget* window : QApplication::topLevelWidgets()) Ui::Repaint(window);
    }
};

TEST_F(Screenshots, EveryDialogInEveryState) {
    if (!std::getenv("LS_SHOTS_DIR")) GTEST_SKIP() << "LS_SHOTS_DIR names the output folder";
    for (const bool dark : {false, true}) {
        Theme(dark);
        // The link prompt and the reset prompt.
        auto* prompt = dynamic_cast<TLinkPromptForm*>(
            OpenLinkPrompt(nullptr, {"Studio PC", "482913", false, false}, [](bool) {}));
        Save(*prompt, "dialog-prompt", dark);
        delete prompt;
        auto* reset = dynamic_cast<TLinkPromptForm*>(
            OpenLinkPrompt(nullptr, {"Anna's iPhone", "7341", true, true}, [](bool) {}));
        Save(*reset, "dialog-prompt-reset", dark);
        delete reset;

        // Add computer: looking, found, code shown, accepted, failed.
        {
            TAddComputerForm dialog(A.Form.get(), A.Form->Controller());
            dialog.Browsing = false;
            // Replaces the machine's real addresses with a fixed one, so the picture does not
            // depend on where it is taken.
            dialog.OwnAddresses = [] { return std::vector<std::string>{"192.168.1.5"}; };
            dialog.show();
            Save(dialog, "dialog-computer-looking", dark);
            // Linking by address: a value that is none, then the other computer's.
            dialog.AddressField->Edit->setText(QStringLiteral("nas local"));
            dialog.StartAddressLink();
            Save(dialog, "dialog-computer-address-refused", dark);
            dialog.AddressField->Edit->setText(
                QString::fromStdString("127.0.0.1:" + std::to_string(TargetB().Port)));
            dialog.StartAddressLink();
            ASSERT_TRUE(Until([&] { return !B.Form->LinkPrompt.isNull(); }));
            Save(dialog, "dialog-computer-address-code", dark);
            dynamic_cast<TLinkPromptForm*>(B.Form->LinkPrompt.data())->CancelButton->Press();
            // B's refusal has to arrive first: an attempt still running would change the status
            // again after it is cleared below.
            ASSERT_TRUE(Until([&] { return dialog.LinkButton->isEnabled(); }));
            dialog.AddressField->Edit->clear();
            dialog.SetStatus(QString(), false);
            dialog.Found({TargetB(), {"0123456789abcdef", "Office Laptop", "192.0.2.7", 1}});
            // Two entries leave nothing chosen, so the first is set by hand and Changed() is
            // called to make the list take it up.
            dialog.ComputerList->Selected = 0;
            dialog.ComputerList->Changed();
            Save(dialog, "dialog-computer-found", dark);
            dialog.StartLink();
            ASSERT_TRUE(Until([&] { return !B.Form->LinkPrompt.isNull(); }));
            Save(dialog, "dialog-computer-code", dark);
            auto* asked = dynamic_cast<TLinkPromptForm*>(B.Form->LinkPrompt.data());
            ASSERT_NE(asked, nullptr);
            asked->CancelButton->Press();
            ASSERT_TRUE(Until([&] { return dialog.LinkButton->isEnabled(); }));
            Save(dialog, "dialog-computer-failed", dark);
            // The third attempt of the round, after the one by address and the one from the list.
            // This one is accepted on B.
            dialog.StartLink();
            ASSERT_TRUE(Until([&] { return !B.Form->LinkPrompt.isNull(); }));
            dynamic_cast<TLinkPromptForm*>(B.Form->LinkPrompt.data())->LinkButton->Press();
            ASSERT_TRUE(Until([&] { return dialog.LinkButton->isEnabled(); }));
            Save(dialog, "dialog-computer-accepted", dark);
            // Leaves without Confirm, so A's side is dropped while B already has its entry; the
            // loop below removes that.
            dialog.reject();
        }
        // B stored A when its user pressed Link; the next round starts over.
        for (const TPhone& device : B.Form->Controller().Store().Phones()) {
            ASSERT_TRUE(B.Form->Controller().Unlink(device.id));
        }

        // Add phone: waiting with the code, and a warning.
        {
            TAddPhoneForm dialog(A.Form.get(), A.Form->Controller(), "");
            dialog.show();
            Save(dialog, "dialog-phone-waiting", dark);
            dialog.SetStatus(QStringLiteral("Busy with another computer"), true);
            Save(dialog, "dialog-phone-warning", dark);
            dialog.reject();
        }
    }
    // The theme applies to the whole process, so tests that run later get the light one back.
    Theme(false);
}

} // namespace
} // namespace Ls::Test

namespace Ls::Test {
namespace {

// --- Add pair ---

class AddPair : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(Rig.Dir / "phone/Photos/2024");
        fs::create_directories(Rig.Dir / "phone/Documents");
        std::ofstream(Rig.Dir / "phone/Photos/2024/IMG_0101.jpg") << "picture";
        fs::create_directories(Rig.Dir / "local");
        // Stores the link in the data folder before a test calls Make, so the main window starts
        // with this phone already known.
        Phone = LinkedPhone(Rig.DataDir(), Rig.Dir / "phone", Rig.Dir / "phonestate");
    }
    void TearDown() override { DialogOpened = nullptr; }

    // Returns the first node with this name, or -1. As the tree is filled bit by bit, the tests
    // also take -1 to mean "not loaded yet" and poll until it changes.
    [[nodiscard]] static int NodeNamed(const TAddPairForm& dialog, const QString& name) {
        for (std::size_t i = 0; i < dialog.FolderTree->Nodes.size(); ++i) {
            if (dialog.FolderTree->Nodes[i].Name == name) return static_cast<int>(i);
        }
        return -1;
    }

    TRig Rig;
    // Declared after Rig and so destroyed before it; the simulator works on folders inside
    // Rig.Dir.
    std::unique_ptr<TPhoneSim> Phone;
};

TEST_F(AddPair, PickADeviceFolderInTheLazyTreeAndALocalFolderAndFilesArrive) {
    TMainForm& form = Rig.Make();
    form.show();
    form.Start();
    ASSERT_EQ(form.SelectedPhone, Phone->Id());
    TAddPairForm* dialog = nullptr;
    DialogOpened = [&](QWidget* opened) { dialog = dynamic_cast<TAddPairForm*>(opened); };
    enum {
        Top,
        Children,
        Done
    } state = Top;
    std::vector<std::string> hints;
    TDriver driver([&] {
        if (!dialog || !dialog->isVisible()) return false;
        switch (state) {
        case Top: {
            const int photos = NodeNamed(*dialog, QStringLiteral("Photos"));
            // The top level arrives from the phone after the window has opened, so the first ticks
            // may find nothing.
            if (photos < 0) return false;
            EXPECT_NE(NodeNamed(*dialog, QStringLiteral("Documents")), -1);
            EXPECT_TRUE(dialog->FolderTree->Nodes[photos].Unloaded) << "children come later";
            Key(dialog, Qt::Key_Return); // Add without a choice
            hints.push_back(Utf8(dialog->HintText->Caption()));
            // Asks for the children of Photos, which are fetched only now; the next state waits
            // for "2024" to appear.
            dialog->FolderTree->OnExpand(photos);
            state = Children;
            return false;
        }
        case Children: {
            const int year = NodeNamed(*dialog, QStringLiteral("2024"));
            if (year < 0) return false;
            dialog->FolderTree->Selected = year;
            EXPECT_EQ(dialog->FolderTitle(year), "Photos \u203a 2024");
            dialog->LocalField->Edit->setText(QString::fromStdString(Rig.Dir / "missing"));
            // The device folder is chosen by now, so this press gets past the first hint and fails
            // on the local folder instead.
            dialog->AddButton->Press();
            hints.push_back(Utf8(dialog->HintText->Caption()));
            // Stands in for the system's folder chooser, which would open a modal window of its
            // own. Browse puts the returned path into the field in place of the missing one.
            dialog->PickFolder = [&] { return QString::fromStdString(Rig.Dir / "local"); };
            dialog->BrowseButton->Press();
            Key(dialog, Qt::Key_Return);
            state = Done;
            return true;
        }
        case Done: return true;
        }
        return true;
    });
    form.AddPair();
    ASSERT_EQ(state, Done);
    // One hint for each refused attempt, in this order: the device folder is checked before the
    // local one.
    EXPECT_EQ(hints, (std::vector<std::string>{"Choose a folder on the iPhone.",
                                               "Choose an existing folder on this computer."}));
    const std::vector<TPair> pairs = form.Controller().Store().Pairs();
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].local, Rig.Dir / "local");
    EXPECT_EQ(pairs[0].phoneTitle, "Photos \u203a 2024");
    EXPECT_EQ(form.PairIds.size(), 1u);
    // The file lands directly in "local" and not in "local/2024": a pair joins the contents of the
    // two folders, so the name of the chosen one is not repeated.
    EXPECT_TRUE(Until([&] { return fs::exists(Rig.Dir / "local/IMG_0101.jpg"); }))
        << "the new pair is synced at once";
}

TEST_F(AddPair, APairedFolderIsMarkedAndEscapeAddsNothing) {
    TPair paired;
    paired.id = "{P1}";
    paired.phone = Phone->Id();
    paired.phonePath = "Documents";
    paired.local = Rig.Dir / "docs";
    {
        // Written through a separate store that is closed at the end of the block, before the main
        // window opens the same data folder and loads the pair from it.
        TStore store(Rig.DataDir());
        store.Load();
        ASSERT_TRUE(store.PutPair(paired));
    }
    TMainForm& form = Rig.Make();
    form.Start();
    TAddPairForm dialog(&form, form.Controller(), Phone->Id());
    dialog.show();
    ASSERT_TRUE(Until([&] { return NodeNamed(dialog, QStringLiteral("Documents")) >= 0; }));
    // A reference into the node list. It is used before the event loop runs again, since a newly
    // loaded level could move the nodes.
    const auto& node = dialog.FolderTree->Nodes[NodeNamed(dialog, QStringLiteral("Documents"))];
    EXPECT_TRUE(node.Disabled);
    EXPECT_EQ(node.Note, QStringLiteral("In a pair"));
    EXPECT_EQ(Utf8(dialog.InfoText->Caption()), "With Phone Simulator. Files are copied both ways "
                                                "while Larkspan is open on the iPhone.");
    Key(&dialog, Qt::Key_Escape);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(dialog.Added);
    // The one pair is the one stored at the start of the test.
    EXPECT_EQ(form.Controller().Store().Pairs().size(), 1u);
}

TEST(AddPairAlone, WithoutADeviceNothingIsLoaded) {
    TRig rig;
    TMainForm& form = rig.Make();
    TAddPairForm dialog(&form, form.Controller(), "");
    dialog.show();
    // No Until is needed: without a device there is no answer to wait for, and the hint is
    // expected at once.
    EXPECT_EQ(dialog.FolderTree->Empty, QStringLiteral("Add an iPhone first."));
    EXPECT_FALSE(dialog.HasDevice);
}

} // namespace
} // namespace Ls::Test

namespace Ls::Test {
namespace {

// Not a check: the add-pair window's states for scripts/screenshots.
class PairScreenshots : public AddPair {};

TEST_F(PairScreenshots, EveryState) {
    const char* dir = std::getenv("LS_SHOTS_DIR");
    if (!dir) GTEST_SKIP() << "LS_SHOTS_DIR names the output folder";
    TMainForm& form = Rig.Make();
    form.Start();
    for (const bool dark : {false, true}) {
        (void)Ui::ReadTheme(dark ? "dark" : "light");
        Ui::ApplyAppTheme();
        const auto save = [&](QWidget& window, const std::string& name) {
            QApplication::processEvents();
            EXPECT_TRUE(window.grab().save(QString::fromStdString(
                std::string(dir) + "/" + name + (dark ? "-dark" : "-light") + ".png")));
        };
        TAddPairForm dialog(&form, form.Controller(), Phone->Id());
        dialog.show();
        // Taken before any waiting, while the folder list is still on its way from the phone.
        save(dialog, "dialog-pair-connecting");
        ASSERT_TRUE(Until([&] { return NodeNamed(dialog, QStringLiteral("Photos")) >= 0; }));
        dialog.FolderTree->OnExpand(NodeNamed(dialog, QStringLiteral("Photos")));
        ASSERT_TRUE(Until([&] { return NodeNamed(dialog, QStringLiteral("2024")) >= 0; }));
        // Looked up again because loading the children changes the list, and with it possibly the
        // row numbers.
        dialog.FolderTree->Selected = NodeNamed(dialog, QStringLiteral("2024"));
        dialog.LocalField->Edit->setText(QString::fromStdString(Rig.Dir / "local"));
        // Setting Selected does not tell the dialog anything, so the change is announced by hand,
        // after the local folder is filled in.
        dialog.FolderTree->Changed();
        // Opens the branch down to "2024", so the chosen row is visible in the picture.
        dialog.FolderTree->ExpandTo(NodeNamed(dialog, QStringLiteral("2024")));
        save(dialog, "dialog-pair-chosen");
        dialog.LocalField->Edit->setText(QStringLiteral("/no/such/folder"));
        // The folder does not exist, so the dialog stays open with its hint and no pair is stored.
        // The second round therefore finds "2024" still free to choose.
        dialog.Add();
        save(dialog, "dialog-pair-refused");
        dialog.reject();
    }
    (void)Ui::ReadTheme("light");
    Ui::ApplyAppTheme();
}

} // namespace
} // namespace Ls::Test
