/*
 * Lays out, paints and clicks the update card and the welcome page, and compares the outcome with
 * pixel positions worked out by hand. Where sizes matter the window is set to 96 ppi first, so
 * that the layout's units are pixels. The card's tests write its fields directly and then call
 * Changed, which brings the buttons in line with the new state before their place or visibility is
 * read. The link's rectangle is settled by painting, so the card is rendered before the link is
 * looked up or clicked.
 */
#include <QTest>
#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "ui/LsCards.h"

namespace Ls::Test {
namespace {

using namespace Ls::Ui;

const QString LongNotes = QStringLiteral(
    "Faster sync of large folders. Fixes for long names on network drives. A much longer "
    "explanation of everything else that changed, which cannot fit into two lines of the card.");

class UpdateCardTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetWindowPpi(&Window, 96);
        // Window is the parent and deletes the card, so the fixture holds a plain pointer. The
        // scale is set before the card exists.
        Card = new TUiUpdateCard(&Window);
        Card->Title = QStringLiteral("Larkspan 1.4.0 is available");
        Card->SetBounds(0, 0, 256, 200);
    }

    QWidget Window;
    TUiUpdateCard* Card = nullptr;
};

TEST_F(UpdateCardTest, LongNotesEndAfterTheLastWholeWordThatFits) {
    Card->Notes = LongNotes;
    // 13 px of margin on both sides leave 230 px for the text. Two lines of 20 px give the limit
    // of 40 used below.
    const int inner = 256 - 26;
    const QString cut = Card->ShortNotes(inner);
    ASSERT_TRUE(cut.endsWith(QStringLiteral("...")));
    const QString kept = cut.chopped(3);
    ASSERT_TRUE(LongNotes.startsWith(kept));
    EXPECT_EQ(LongNotes.at(kept.size()), QLatin1Char(' ')) << "cut at a blank";
    EXPECT_LE(TextHeight(96, cut, 14, Regular, inner), 40);
    // One more word would not have fitted.
    const auto next = LongNotes.indexOf(QLatin1Char(' '), kept.size() + 1);
    // kept.size() is the blank at the cut, so the search for the end of the next word starts one
    // further. With that word the text takes a third line, which shows that the cut is not too
    // early.
    EXPECT_GT(TextHeight(96, LongNotes.left(next) + QStringLiteral("..."), 14, Regular, inner), 40);

    Card->Notes = QStringLiteral("Faster sync");
    EXPECT_EQ(Card->ShortNotes(inner), "Faster sync") << "notes that fit stay whole";
    EXPECT_EQ(Card->NotesHeight(inner), 20);
}

TEST_F(UpdateCardTest, OneLongWordLosesCharactersUntilItFits) {
    const QString word(300, QLatin1Char('w'));
    Card->Notes = word;
    const QString cut = Card->ShortNotes(230);
    ASSERT_TRUE(cut.endsWith(QStringLiteral("...")));
    EXPECT_TRUE(word.startsWith(cut.chopped(3)));
    EXPECT_LE(TextHeight(96, cut, 14, Regular, 230), 40);
    // Putting one w back goes over the two lines, so no more was cut than needed.
    EXPECT_GT(TextHeight(96, cut.chopped(3) + QStringLiteral("w..."), 14, Regular, 230), 40);
}

TEST_F(UpdateCardTest, NeededHeightAndButtonsByState) {
    struct TRow {
        int state;
        QString notes;
        int needed;
        bool main;
        bool second;
    };
    // Margin, title, notes with a gap of 8, buttons, margin: the first row adds up to 13 + 36 + 28
    // + 64 + 13 = 154, and without notes the gap goes too, leaving 126. While installing, 20 px
    // are kept whether or not there are notes.
    const TRow rows[] = {
        {UpdateOffered, QStringLiteral("Faster sync"), 13 + 36 + (20 + 8) + 64 + 13, true, true},
        {UpdateOffered, QString(), 13 + 36 + 64 + 13, true, true},
        {UpdateDownloading, QString(), 13 + 36 + 60 + 13, true, false},
        {UpdateInstalling, QStringLiteral("Larkspan will restart."), 13 + 36 + 20 + 13, false,
         false},
        {UpdateInstalling, QString(), 13 + 36 + 20 + 13, false, false},
        {UpdateFailed, QStringLiteral("Check your internet connection."),
         13 + 28 + (20 + 8) + 36 + 13, true, false},
        {UpdateFailed, LongNotes, 13 + 28 + (40 + 8) + 36 + 13, true, false},
    };
    // isVisible is false for a child of a hidden window, whatever its own state, so the window has
    // to be shown first.
    Window.show();
    for (const TRow& row : rows) {
        Card->CardState = row.state;
        Card->Notes = row.notes;
        Card->Changed();
        EXPECT_EQ(Card->Needed(256), row.needed) << row.state;
        EXPECT_EQ(Card->MainButton->isVisible(), row.main) << row.state;
        EXPECT_EQ(Card->SecondButton->isVisible(), row.second) << row.state;
    }
    // Offered: the two buttons share the row.
    Card->CardState = UpdateOffered;
    Card->Notes.clear();
    Card->Changed();
    // The inner 230 px less the gap of 8 are halved: (230 - 8) / 2 = 111 for both.
    EXPECT_EQ(Card->MainButton->geometry(), QRect(13, 13 + 36 + 28, 111, 36));
    EXPECT_EQ(Card->SecondButton->geometry(), QRect(13 + 111 + 8, 13 + 36 + 28, 230 - 111 - 8, 36));
}

TEST_F(UpdateCardTest, ProgressBarAndPercentFollowTheFraction) {
    Card->CardState = UpdateDownloading;
    Card->MainButton->SetCaption(QStringLiteral("Cancel"));
    const int barLeft = 13;
    // 256 less both margins and 34 px to the right of the bar leaves 196, so 0.5 fills about 98.
    // Fractions outside 0 to 1 count as the nearer end: 1.7 fills the bar and -0.2 leaves it
    // empty.
    const int barWidth = 256 - 13 - 34 - 13;
    const int barMiddle = 13 + 36 + 8;
    const std::pair<double, int> rows[] = {{0.5, barWidth / 2}, {1.7, barWidth}, {-0.2, 0}};
    for (const auto& [progress, filled] : rows) {
        Card->Progress = progress;
        const QImage image = Render(*Card);
        int accent = 0;
        for (int x = barLeft; x < barLeft + barWidth; ++x) {
            if (Pixel(image, x, barMiddle) == LightPalette.Accent) ++accent;
        }
        EXPECT_NEAR(accent, filled, 3) << progress;
    }
}

TEST_F(UpdateCardTest, LinkWorksOnlyWhenOfferedAndReleasedOnIt) {
    int opened = 0;
    Card->OnLink = [&opened] { ++opened; };
    Card->CardState = UpdateOffered;
    Card->Notes = QStringLiteral("Faster sync");
    Card->Changed();
    (void)Render(*Card);
    const QRect link = Card->LinkRect;
    ASSERT_FALSE(link.isEmpty());
    EXPECT_EQ(link.top(), 13 + 36 + 20 + 8);
    QTest::mouseClick(Card, Qt::LeftButton, {}, link.center());
    QTest::mousePress(Card, Qt::LeftButton, {}, link.center());
    // The button goes down on the link and up elsewhere, which must not count: opened stays at the
    // 1 of the full click before.
    QTest::mouseRelease(Card, Qt::LeftButton, {}, QPoint(200, 10));
    EXPECT_EQ(opened, 1);

    Card->CardState = UpdateDownloading;
    (void)Render(*Card);
    EXPECT_TRUE(Card->LinkRect.isEmpty());
    // link is a copy from the offered state, so this clicks where the link used to be.
    QTest::mouseClick(Card, Qt::LeftButton, {}, link.center());
    EXPECT_EQ(opened, 1);
}

TEST(UpdateCard, OfferShowsTheReleaseAndItsNotesAsOneParagraph) {
    QWidget window;
    auto* card = new TUiUpdateCard(&window);
    // Bullets, indents, the blank line and both kinds of line end shrink to single blanks.
    card->Offer(QStringLiteral("1.4.0"), QStringLiteral("- Faster sync\r\n\n  - Fixes  \n"));
    EXPECT_EQ(card->Title, "Larkspan 1.4.0 is available");
    EXPECT_EQ(card->Notes, "Faster sync Fixes");
    EXPECT_EQ(card->CardState, UpdateOffered);
    EXPECT_EQ(card->MainButton->Caption(), "Update");
    EXPECT_EQ(card->MainButton->Kind(), KindPrimary);
    EXPECT_EQ(card->SecondButton->Caption(), "Later");
    EXPECT_EQ(ReleaseNotesText(QStringLiteral("- Faster sync\n- Fixes")), "Faster sync Fixes");
    EXPECT_EQ(ReleaseNotesText(QString()), "");
}

TEST(Welcome, ButtonsAreCentredAtAnyWidth) {
    for (const int width : {904, 584, 300}) {
        QWidget window;
        SetWindowPpi(&window, 96);
        auto* welcome = new TUiWelcome(&window);
        welcome->SetBounds(0, 0, width, 638);
        const QRect phone = welcome->PhoneButton->geometry();
        const QRect computer = welcome->ComputerButton->geometry();
        EXPECT_EQ(phone.width(), welcome->PhoneButton->Preferred());
        EXPECT_EQ(computer.left(), phone.left() + phone.width() + 12);
        const int leftMargin = phone.left();
        const int rightMargin = width - (computer.left() + computer.width());
        // An odd remainder cannot be split evenly, hence the 1 px of tolerance.
        EXPECT_LE(std::abs(leftMargin - rightMargin), 1) << width;
        EXPECT_EQ(phone.height(), 36);
        EXPECT_EQ(welcome->PhoneButton->Kind(), KindPrimary);
        EXPECT_EQ(welcome->ComputerButton->Kind(), KindSecondary);
    }
}

TEST(Welcome, ContentBlockIsCentredVertically) {
    QWidget window;
    SetWindowPpi(&window, 96);
    auto* welcome = new TUiWelcome(&window);
    welcome->SetBounds(0, 0, 904, 638);
    // t = (638 - 288) / 2 = 175; the buttons sit at t + 208.
    EXPECT_EQ(welcome->PhoneButton->y(), 175 + 208);
    const QImage image = Render(*welcome);
    EXPECT_EQ(Pixel(image, 452 + 28 + 36, 175 + 10), LightPalette.Accent) << "the phone bubble";
    // Too narrow for the explanation in three lines: the buttons move below it.
    welcome->SetBounds(0, 0, 300, 638);
    const QImage narrow = Render(*welcome);
    int top = -1; // the bubbles' top row
    for (int y = 0; y < narrow.height() && top < 0; ++y) {
        if (Pixel(narrow, 150 - 100 + 36, y) == LightPalette.Soft) top = y;
    }
    ASSERT_GE(top, 0);
    const QString explanation = QStringLiteral(
        "Pick a folder in Larkspan on the iPhone and a folder on this computer. Changes are copied "
        "both ways over your Wi-Fi while Larkspan is open on the iPhone. Other computers in this "
        "network can sync folders too.");
    const int text = TextHeight(96, explanation, 14, Regular, 300 - 48);
    // More than three lines of 20 px proves that this width is narrow enough for the case tested.
    EXPECT_GT(text, 60);
    EXPECT_GE(welcome->PhoneButton->y(), top + 136 + text);
    // The grown block stays centred: as much room below its feature row as above it.
    EXPECT_NEAR(welcome->PhoneButton->y() + 36 + 44, 638 - top, 1);
}

} // namespace
} // namespace Ls::Test
