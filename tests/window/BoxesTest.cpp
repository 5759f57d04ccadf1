// The program's own boxes on the real widgets: the question (No is the
// default, with its ring), the message, the input box (wide enough for a
// long name), the menus in the palette and the font, and the folder picker
// through a fake desktop portal on a private session bus, else at the home
// folder. Each box is rendered in both palettes and its pixels checked.

#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>

#include "app/window/DialogBoxes.h"
#include "app/window/LsDesktop.h"
#include "app/window/LsFolderPicker.h"
#include "app/window/PairDetailForm.h"
#include "ui/LsTheme.h"
#include "window/WindowTestSupport.h"

namespace Ls::Test {
namespace {

using namespace Ls::Ui;

// Runs answer on each box as it opens (modal boxes run their own loop).
class TAnswerBoxes {
public:
    // Installs the global BoxOpened hook. The box is not yet running its own loop when the hook is
    // called, so the answer waits in a zero timer and runs once that loop turns. The box is the
    // timer's context: if it is destroyed first, the answer is dropped. Each timer holds its own
    // copy of answer, so one object can serve several boxes in a row.
    explicit TAnswerBoxes(std::function<void(TDialogForm*)> answer) {
        BoxOpened = [answer = std::move(answer)](TDialogForm* box) {
            QTimer::singleShot(0, box, [answer, box] {
                // QApplication::focusWidget() is null while no window of the program is active, so
                // the focus checks in the answers need the box active first.
                box->activateWindow();
                (void)QTest::qWaitForWindowActive(box, 5000);
                answer(box);
            });
        };
    }
    // The answers capture locals of the test by reference, so the hook must be gone before those
    // locals are.
    ~TAnswerBoxes() { BoxOpened = nullptr; }
};

void Key(QWidget* widget, int key) { QTest::keyClick(widget, Qt::Key(key)); }

// Four ways to answer, each through the real modal box, then the layout of a long question, which
// is built but not run.
TEST(Boxes, TheQuestionDefaultsToNoWithItsRingAndGrowsByLines) {
    QWidget owner;
    struct TCase {
        const char* way;
        bool yes;
    };
    for (const TCase c :
         {TCase{"enter", false}, TCase{"escape", false}, TCase{"yes", true}, TCase{"no", false}}) {
        SCOPED_TRACE(c.way);
        std::string seen;
        // Runs inside ConfirmBox below, while that call is still waiting for its answer.
        TAnswerBoxes answer([&](TDialogForm* box) {
            auto* q = dynamic_cast<TQuestionForm*>(box);
            ASSERT_NE(q, nullptr);
            EXPECT_EQ(QApplication::focusWidget(), q->NoButton);
            // Qt sets this attribute on a window when the focus moves by keyboard. No Tab was
            // pressed here, so it has to be set as the box opens.
            EXPECT_TRUE(q->testAttribute(Qt::WA_KeyboardFocusChange)) << "the ring shows";
            EXPECT_EQ(q->NoButton->Caption(), QStringLiteral("No"));
            EXPECT_EQ(q->YesButton->Caption(), QStringLiteral("Yes"));
            EXPECT_LT(q->NoButton->x(), q->YesButton->x());
            seen = Utf8(q->windowTitle()) + ": " + Utf8(q->MessageText->Caption());
            const std::string way = c.way;
            // Enter goes to whatever has the focus and so tests the default, while Escape goes to
            // the box itself.
            if (way == "enter") Key(QApplication::focusWidget(), Qt::Key_Return);
            if (way == "escape") Key(q, Qt::Key_Escape);
            if (way == "yes") q->YesButton->Press();
            if (way == "no") q->NoButton->Press();
        });
        // Returns when the answer above has closed the box, so seen is filled by the time it is
        // compared.
        EXPECT_EQ(ConfirmBox(&owner, QStringLiteral("Larkspan"), QStringLiteral("Stop syncing?")),
                  c.yes);
        EXPECT_EQ(seen, "Larkspan: Stop syncing?");
    }

    // A rename list keeps its line breaks and the box grows to show them.
    QString text = QStringLiteral("These names can't be used. Rename them?\n");
    // The text already ends in a line break and each name begins with one, which leaves an empty
    // line between: 1 question + 1 empty + 10 names = 12 lines. Both %1 marks take the same
    // number.
    for (int i = 0; i < 10; ++i) text += QStringLiteral("\nP/n%1:  >  P/n%1_").arg(i);
    TQuestionForm box(&owner, QStringLiteral("Larkspan"), text, QStringLiteral("Yes"),
                      QStringLiteral("No"));
    // 12 lines of 20 make 240, so the buttons start at 24 + 240 + 24 = 288 and the box ends at 288
    // + 36 + 24 = 348. The width stays at 440: more lines make the box taller, not wider.
    EXPECT_EQ(box.MessageText->height(), 12 * 20);
    EXPECT_EQ(box.YesButton->y(), 24 + 12 * 20 + 24);
    EXPECT_EQ(box.height(), box.YesButton->y() + 36 + 24);
    EXPECT_EQ(box.width(), 440);
}

// The same typing in both rounds, ended by Enter and then by Escape, so the second round shows
// that typing alone does not change the caller's value.
TEST(Boxes, TheInputBoxShowsALongNameWholeAndReturnsTheAnswer) {
    QWidget owner;
    const QString name = QStringLiteral("Anna's iPhone from the office downstairs");
    for (const bool ok : {true, false}) {
        SCOPED_TRACE(ok);
        TAnswerBoxes answer([&](TDialogForm* box) {
            auto* input = dynamic_cast<TInputForm*>(box);
            ASSERT_NE(input, nullptr);
            EXPECT_EQ(QApplication::focusWidget(), input->Field->Edit);
            EXPECT_EQ(input->Field->Edit->selectedText(), name) << "all selected: typing replaces";
            // The limit is the measured width of this very text, not a fixed number, so it moves
            // along with the font.
            EXPECT_GE(input->Field->Edit->width(), TextWidth(96, name, 14, Regular))
                << "the whole name fits";
            EXPECT_EQ(input->PromptText->Caption(), QStringLiteral("Name for this iPhone:"));
            QTest::keyClicks(input->Field->Edit, QStringLiteral("Studio"));
            Key(input->Field->Edit, ok ? Qt::Key_Return : Qt::Key_Escape);
        });
        QString value = name;
        // value goes in as the text to edit and comes back as the answer. After Escape it must
        // still hold the old name.
        EXPECT_EQ(InputBox(&owner, QStringLiteral("Rename iPhone"),
                           QStringLiteral("Name for this iPhone:"), value, IconPhone),
                  ok);
        EXPECT_EQ(value, ok ? QStringLiteral("Studio") : name);
    }
}

// --- The folder picker ---

TEST(FolderPicker, OpensAtTheCurrentFolderElseAtHome) {
    // A folder that exists is used, as an absolute path. An empty text, blanks, a file and a
    // missing path each lead to the home folder.
    const TTempDir dir;
    const std::string file = dir / "file.txt";
    // The unnamed stream closes at the end of this statement, so the file is on the disk before
    // PickerStart looks at it.
    std::ofstream(file) << "x";
    EXPECT_EQ(Utf8(PickerStart(QString::fromStdString(dir.Path))),
              Utf8(QDir(QString::fromStdString(dir.Path)).absolutePath()));
    EXPECT_EQ(PickerStart(QString()), QDir::homePath());
    EXPECT_EQ(PickerStart(QStringLiteral("   ")), QDir::homePath());
    EXPECT_EQ(PickerStart(QString::fromStdString(file)), QDir::homePath());
    EXPECT_EQ(PickerStart(QStringLiteral("/no/such/folder")), QDir::homePath());
}

TEST(FolderPicker, TheDesktopPortalChoosesWhereOneRuns) {
    // A bus of its own keeps the portal of the desktop that runs the test out of it: at first
    // nobody answers here, later the fake does.
    const TPrivateBus bus;
    ASSERT_FALSE(bus.Address.empty());
    const TTempDir dir;
    QDBusConnection connection = QDBusConnection::connectToBus(QString::fromStdString(bus.Address),
                                                               QStringLiteral("picker"));
    ASSERT_TRUE(connection.isConnected());
    // A value that no answer gives, so an untouched result can be told from an empty one.
    QString chosen = QStringLiteral("unset");
    // No portal on the bus: the caller falls back to Qt's dialog.
    EXPECT_FALSE(PortalPickFolder(nullptr, QString(), connection, chosen));
    // The order counts: when the cancel round starts, chosen still holds /srv/Photos, so a
    // cancelled dialog has to empty it.
    for (const char* answer : {"/srv/Photos", "cancel"}) {
        SCOPED_TRACE(answer);
        QProcess portal;
        ASSERT_TRUE(StartFake(portal, LS_FAKE_CHOOSER,
                              {QString::fromStdString(bus.Address), QString::fromLatin1(answer)}));
        // True means that the portal handled the request, not that a folder was chosen. Cancel
        // returns true as well, with chosen empty, so the caller does not open a second dialog
        // after it.
        ASSERT_TRUE(
            PortalPickFolder(nullptr, QString::fromStdString(dir.Path), connection, chosen));
        EXPECT_EQ(Utf8(chosen), std::string(answer) == "cancel" ? "" : answer);
        // The fake reports the request as a line on its output. Waiting for a whole line avoids
        // reading half of one.
        ASSERT_TRUE(Until([&] { return portal.canReadLine(); }, 5000));
        EXPECT_EQ(portal.readLine().trimmed().toStdString(),
                  "open Folder on this computer directory=1 folder=" + dir.Path);
        // Each round starts its own fake, so this one leaves the bus before the next arrives.
        TPrivateBus::Stop(portal);
    }
    // Qt keeps connections by name, and a later connectToBus with this name would get the old one
    // back.
    QDBusConnection::disconnectFromBus(QStringLiteral("picker"));
}

// --- Every box in both palettes ---

class BoxPictures : public ::testing::Test {
protected:
    // The theme is shared by the whole process, so a test that ended in dark would hand dark to
    // the next one.
    void TearDown() override {
        (void)ReadTheme("light");
        ApplyAppTheme();
    }
    // Call it before building a box and before reading Pal(), so that both belong to the same
    // palette.
    static void Theme(bool dark) {
        (void)ReadTheme(dark ? "dark" : "light");
        ApplyAppTheme();
    }
    // Written when LS_SHOTS_DIR names a folder (scripts/screenshots).
    static void Save(const QImage& image, const std::string& name, bool dark) {
        // Without the variable no picture is written. With LS_SHOTS_DIR=/tmp/shots, box-question
        // in dark becomes /tmp/shots/box-question-dark.png.
        if (const char* dir = std::getenv("LS_SHOTS_DIR")) {
            image.save(QString::fromStdString(std::string(dir) + "/" + name +
                                              (dark ? "-dark.png" : "-light.png")));
        }
    }
};

// The boxes are shown without a modal loop, so nothing has to answer them. grab() paints the
// widget into an image itself, so windows lying over it do not matter.
TEST_F(BoxPictures, QuestionMessageAndInputInThePalette) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        Theme(dark);
        const TPalette& p = Pal();
        TQuestionForm question(nullptr, QStringLiteral("Larkspan"),
                               QStringLiteral("Stop syncing /home/anna/Photos? Files stay on both "
                                              "sides."),
                               QStringLiteral("Yes"), QStringLiteral("No"));
        question.show();
        const QImage q = question.grab().toImage();
        Save(q, "box-question", dark);
        EXPECT_TRUE(Near(Pixel(q, 4, 4), p.Card)) << "the card colour behind everything";
        const QRect yes = question.YesButton->geometry();
        // Sampled 4 below the top edge, above the caption, so the fill is compared and not a
        // letter.
        EXPECT_TRUE(Near(Pixel(q, yes.center().x(), yes.top() + 4), p.Accent)) << "Yes is primary";
        const QRect no = question.NoButton->geometry();
        // Tint carries its opacity in the top byte. The expected colour is the opaque tint laid
        // over the card with that weight: a top byte of 0x33 is 51, and 51 / 255 = 0.2 gives one
        // fifth tint and four fifths card.
        EXPECT_TRUE(Near(Pixel(q, no.left() + no.height() / 2, no.center().y() - 8),
                         Mix(p.Card, p.Tint | 0xFF000000, ((p.Tint >> 24) & 0xFF) / 255.0)))
            << "No is secondary";
        EXPECT_TRUE(Has(q, question.MessageText->geometry(), p.Ink)) << "the message in ink";

        // An empty second caption turns the question into a message with one button. NoButton is
        // then null, so code that handles both kinds must check it.
        TQuestionForm message(nullptr, QStringLiteral("Larkspan"), QStringLiteral("It failed."),
                              QStringLiteral("OK"), QString());
        message.show();
        const QImage m = message.grab().toImage();
        Save(m, "box-message", dark);
        EXPECT_EQ(message.NoButton, nullptr);
        EXPECT_TRUE(Near(Pixel(m, 4, 4), p.Card));

        TInputForm input(nullptr, QStringLiteral("Rename iPhone"),
                         QStringLiteral("Name for this iPhone:"), QStringLiteral("Anna's iPhone"),
                         IconPhone);
        input.show();
        const QImage i = input.grab().toImage();
        Save(i, "box-input", dark);
        EXPECT_TRUE(Near(Pixel(i, 4, 4), p.Card));
        // The left 40 and a margin along the other edges are left out, so an accent colour on the
        // field's edge would not pass for the selection.
        EXPECT_TRUE(Has(i, input.Field->geometry().adjusted(40, 4, -8, -4), p.Accent, 12))
            << "the value selected, in the accent";
        EXPECT_TRUE(Has(i, input.PromptText->geometry(), p.Ink));
        const QRect ok = input.OkButton->geometry();
        EXPECT_TRUE(Near(Pixel(i, ok.center().x(), ok.top() + 4), p.Accent));
    }
}

TEST_F(BoxPictures, PairDetailsInThePalette) {
    TPairNeeds needs;
    // The count is separate from the names: 23 deletions are held, but 20 names follow, IMG_4001
    // to IMG_4020.
    needs.HeldDeletes = 23;
    for (int i = 1; i <= 20; ++i)
        needs.HeldNames.push_back("2023/IMG_" + std::to_string(4000 + i) + ".jpg");
    needs.BadNames = {{"Photos/Trip: Rome", "Photos/Trip_ Rome", ""},
                      {"Photos/what?.txt", "Photos/what_.txt", ""}};
    needs.Conflicts = {{"Budget 2024.xlsx",
                        "Budget 2024 (conflict Anna's iPhone 2024-05-01 1014).xlsx", "the iPhone",
                        0}};
    needs.LastError = "Connection failed";
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        Theme(dark);
        TPairDetailForm form(nullptr, QStringLiteral("Photos"),
                             QStringLiteral("/home/anna/Pictures/Phone \u21C4 Photos"),
                             QStringLiteral("Anna's iPhone"), false, needs);
        form.show();
        const QImage image = form.grab().toImage();
        Save(image, "dialog-pair-details", dark);
        EXPECT_TRUE(Near(Pixel(image, 4, 4), Pal().Card));
        EXPECT_TRUE(Has(image, form.TitleText->geometry(), Pal().Ink));
        EXPECT_TRUE(Has(image, form.Lines.front()->geometry(), Pal().Muted));
        // Four kinds of trouble give three buttons: the deletions, the names and the conflict have
        // one each, the last error has none.
        EXPECT_EQ(form.Actions.size(), 3u);
        EXPECT_LE(form.height(), 900) << "the lists are capped";
    }
}

TEST_F(BoxPictures, MenusInThePaletteAndTheFont) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        Theme(dark);
        QWidget owner;
        QMenu menu(&owner);
        menu.addAction(QStringLiteral("Open Folder"));
        menu.addAction(QStringLiteral("Allow Deletions"));
        menu.addSeparator();
        menu.addAction(QStringLiteral("Remove Pair..."));
        // popup() returns at once, where exec() would wait for a choice and stop the test here.
        menu.popup(QPoint(0, 0));
        ASSERT_TRUE(Until([&] { return menu.isVisible(); }, 5000));
        EXPECT_EQ(menu.font().family(), QStringLiteral("Onest"));
        const QImage image = menu.grab().toImage();
        Save(image, "menu-pair", dark);
        EXPECT_TRUE(Near(Pixel(image, image.width() / 2, 4), Pal().Card));
        const TColor border = Pal().Border;
        // The border colour has its opacity in the top byte too, so it is blended over the card in
        // the same way as Tint above. The sample is the outermost column at half height, away from
        // the corners.
        EXPECT_TRUE(Near(Pixel(image, 0, image.height() / 2),
                         Mix(Pal().Card, border | 0xFF000000, ((border >> 24) & 0xFF) / 255.0), 8))
            << "its border";
        EXPECT_TRUE(Has(image, QRect(8, 4, image.width() / 2, 28), Pal().Ink));
        menu.close();
    }
}

} // namespace
} // namespace Ls::Test
