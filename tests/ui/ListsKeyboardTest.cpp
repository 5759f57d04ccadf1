// The lists from the keyboard and the pointer beyond the basics: the pair
// cards and the activity list are tab stops with a visible ring, Enter,
// Space and the menu key act on the current card; a click on a card opens
// its details (a double click its folder, never both); the action button
// stands out from its box when the pointer is on it; no row stays lit once
// the pointer left while a menu had it; shortened texts show whole as the
// tooltip; an offline device has a badge.

#include <QApplication>
#include <QCursor>
#include <QTest>
#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "ui/LsCards.h"
#include "ui/LsLists.h"

namespace Ls::Test {
namespace {

using namespace Ls::Ui;

// Builds the cards that the tests address by index. Held and plain are both copied from synced, so
// plain does not inherit the message or the action: only card 1 has a button. The 200 letters of
// card 2 are meant to be too wide for its title.
std::vector<TUiPairList::TCard> ThreeCards() {
    TUiPairList::TCard synced;
    synced.Title = QStringLiteral("Photos");
    synced.Local = QStringLiteral("/home/anna/Photos");
    synced.Remote = QStringLiteral("Photos");
    synced.State = 0;
    synced.StateText = QStringLiteral("Synced at 10:00");
    TUiPairList::TCard held = synced;
    held.Title = QStringLiteral("Work");
    held.State = 2;
    held.StateText = QStringLiteral("Needs attention");
    held.Message = QStringLiteral("12 files and folders were deleted on one side.");
    held.Action = QStringLiteral("Allow deletions");
    TUiPairList::TCard plain = synced;
    plain.Title = QString(200, QLatin1Char('L'));
    plain.State = 3;
    return {synced, held, plain};
}

// Puts the three cards into a list of 700 by 300 and records each callback as a name and an index.
// Tests compare the whole record, so a surplus or misplaced call fails as well. GoogleTest makes a
// new object per test, so Seen starts empty.
class PairKeys : public ::testing::Test {
protected:
    void SetUp() override {
        SetWindowPpi(&Window, 96);
        Window.resize(700, 600);
        List = new TUiPairList(&Window);
        List->Cards = ThreeCards();
        List->SetBounds(0, 0, 700, 300);
        // Cards is a plain field, so the list is told after the assignment. Tests then read Tops
        // and ActionRects, which describe the resulting layout.
        List->Changed();
        List->OnMenu = [this](int i, QPoint) { Seen.push_back("menu " + std::to_string(i)); };
        List->OnAction = [this](int i) { Seen.push_back("action " + std::to_string(i)); };
        List->OnOpen = [this](int i) { Seen.push_back("open " + std::to_string(i)); };
        List->OnDetails = [this](int i) { Seen.push_back("details " + std::to_string(i)); };
        Window.show();
        (void)QTest::qWaitForWindowExposed(&Window);
        (void)Render(*List);
    }

    QWidget Window;
    // Owned by Window as its Qt parent.
    TUiPairList* List = nullptr;
    std::vector<std::string> Seen;
};

TEST_F(PairKeys, TheKeyboardReachesEveryCardAndActsOnTheCurrentOne) {
    EXPECT_EQ(List->focusPolicy(), Qt::StrongFocus) << "a tab stop";
    List->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(List->Current, 0) << "the focus lands on the first card";
    QTest::keyClick(List, Qt::Key_Down);
    EXPECT_EQ(List->Current, 1);
    // On card 1, Space triggers the action, Return the details and the menu key the menu. On card
    // 2, Space finds no button and leaves no entry, while Shift+F10 works like the menu key. That
    // gives the four entries compared at the end.
    QTest::keyClick(List, Qt::Key_Space);
    QTest::keyClick(List, Qt::Key_Return);
    QTest::keyClick(List, Qt::Key_Menu);
    QTest::keyClick(List, Qt::Key_Down);
    QTest::keyClick(List, Qt::Key_Down); // already the last
    EXPECT_EQ(List->Current, 2);
    // Three cards do not fit into 300 pixels, so reaching the last one must have moved the view.
    EXPECT_GT(List->Offset, 0) << "scrolled so that the card shows";
    QTest::keyClick(List, Qt::Key_Space); // no button on this card
    QTest::keyClick(List, Qt::Key_F10, Qt::ShiftModifier);
    QTest::keyClick(List, Qt::Key_Up);
    EXPECT_EQ(List->Current, 1);
    EXPECT_EQ(Seen, (std::vector<std::string>{"action 1", "details 1", "menu 1", "menu 2"}));
}

TEST_F(PairKeys, TheCurrentCardShowsARingOnlyWithTheKeyboardFocus) {
    // Card 0 is current but the list has no keyboard focus yet, so this image is the one without a
    // ring.
    List->Current = 0;
    const QImage before = Render(*List);
    // Qt sets this attribute on a window when the user moves the focus by keyboard. Setting it by
    // hand lets the test stand for such a user.
    Window.setAttribute(Qt::WA_KeyboardFocusChange, true);
    Window.activateWindow();
    // A widget reports focus only in the active window, so activation has to be complete first.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Window));
    List->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(List->hasFocus());
    const QImage after = Render(*List);
    // The ring runs just inside the card's edge, on its left side.
    int changed = 0;
    // Each differing pixel adds 1. Of the 40 rows in column 2 more than 30 must change, which
    // leaves room for a few that happen to match.
    for (int y = 20; y < 60; ++y) changed += before.pixel(2, y) != after.pixel(2, y);
    EXPECT_GT(changed, 30);
    for (int y = 20; y < 60; ++y) {
        EXPECT_EQ(before.pixel(2, List->Tops[1] + y), after.pixel(2, List->Tops[1] + y))
            << "only the current card is ringed";
    }
}

TEST_F(PairKeys, AClickOpensTheDetailsAndADoubleClickOnlyTheFolder) {
    // A point on card 1, 30 pixels below its top, that is clear of the action button.
    const QPoint body(200, List->Tops[1] + 30);
    QTest::mouseClick(List, Qt::LeftButton, {}, body);
    EXPECT_TRUE(Seen.empty()) << "it waits out a double click";
    // The double click interval comes from the platform, so the test polls with a generous limit
    // instead of a fixed wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Seen.empty(); }, 5000));
    EXPECT_EQ(Seen, std::vector<std::string>{"details 1"});
    Seen.clear();
    QTest::mouseDClick(List, Qt::LeftButton, {}, body);
    // A double click begins with an ordinary click, which must not open the details afterwards.
    // Waiting 200 ms past the interval gives a late call time to show up.
    QTest::qWait(QApplication::doubleClickInterval() + 200);
    EXPECT_EQ(Seen, std::vector<std::string>{"open 1"});
    Seen.clear();
    // The dots and the button keep their own clicks.
    QTest::mouseClick(List, Qt::LeftButton, {}, List->ActionRects[1].center());
    QTest::qWait(QApplication::doubleClickInterval() + 200);
    EXPECT_EQ(Seen, std::vector<std::string>{"action 1"});
}

// The box behind the button is Soft, the button Card: the pointer on the
// button must not make them alike (it did in both palettes).
TEST_F(PairKeys, TheActionButtonStandsOutFromItsBoxUnderThePointer) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const TTheme theme(dark);
        const QRect button = List->ActionRects[1];
        QTest::mouseMove(List, button.center());
        ASSERT_TRUE(List->Hover());
        const QImage image = Render(*List);
        // Samples the box 4 pixels to the left of the button, at half its height.
        const QColor box = QColor::fromRgb(image.pixel(button.x() - 4, button.center().y()));
        int edge = 0;
        // Looks down the top four rows in the middle of the button and keeps the largest colour
        // distance, so it does not matter which row holds the outline. The distance is the sum
        // over the three channels, from 0 to 765.
        for (int dx = 0; dx < 4; ++dx) {
            const QColor c = QColor::fromRgb(image.pixel(button.center().x(), button.y() + dx));
            edge =
                std::max(edge, std::abs(c.red() - box.red()) + std::abs(c.green() - box.green()) +
                                   std::abs(c.blue() - box.blue()));
        }
        EXPECT_GT(edge, 60) << "its outline differs from the box";
        // Takes the pointer off the button, so the pass with the other theme starts without its
        // hover.
        QTest::mouseMove(List, QPoint(5, 5));
    }
}

TEST_F(PairKeys, AShortenedTitleShowsWholeAsTheTooltip) {
    EXPECT_EQ(List->ToolTipAt(QPoint(200, List->Tops[0] + 20)), QString()) << "nothing shortened";
    const QString tip = List->ToolTipAt(QPoint(200, List->Tops[2] + 20));
    // The tooltip starts with the full title and a line break. What follows the break is left open
    // here.
    EXPECT_TRUE(tip.startsWith(QString(200, QLatin1Char('L')) + QLatin1Char('\n')))
        << tip.toStdString();
}

TEST(ListHover, NoRowStaysLitOnceThePointerLeftUnderAMenu) {
    QWidget window;
    SetWindowPpi(&window, 96);
    auto* list = new TUiDeviceList(&window);
    list->Items = {{QStringLiteral("Anna"), QStringLiteral("Synced"), -1, false}};
    list->SetBounds(0, 0, 256, 200);
    list->Changed();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::mouseMove(list, QPoint(50, 30));
    ASSERT_TRUE(list->Hover());
    // A menu took the pointer: no leave came. The pointer is elsewhere now.
    QCursor::setPos(list->mapToGlobal(QPoint(600, 600)));
    list->RecheckHover();
    EXPECT_FALSE(list->Hover());
    EXPECT_EQ(list->Pointer(), QPoint(-1, -1));
    QCursor::setPos(list->mapToGlobal(QPoint(50, 30)));
    list->RecheckHover();
    EXPECT_TRUE(list->Hover()) << "and back on it, it is lit again";
}

TEST(ListTooltips, ActivityLinesWelcomeHeadlineAndUpdateTitle) {
    QWidget window;
    SetWindowPpi(&window, 96);
    auto* activity = new TUiActivityList(&window);
    const QString longLine =
        QStringLiteral("Copied from the iPhone: ") + QString(150, QLatin1Char('x'));
    activity->Rows = {
        {0, QStringLiteral("Short"), QStringLiteral("Photos"), QStringLiteral("10:00")},
        {0, longLine, QStringLiteral("Photos"), QStringLiteral("10:01")}};
    activity->SetBounds(0, 0, 600, 200);
    activity->Changed();
    EXPECT_EQ(activity->ToolTipAt(QPoint(100, 10)), QString());
    // Rows are 45 pixels high: y = 10 is in the first, y = 55 in the second, which spans 45 to 89,
    // and y = 150 is below both.
    EXPECT_EQ(activity->ToolTipAt(QPoint(100, 55)), longLine);
    EXPECT_EQ(activity->ToolTipAt(QPoint(100, 150)), QString()) << "below the rows";
    EXPECT_EQ(activity->focusPolicy(), Qt::StrongFocus);

    auto* welcome = new TUiWelcome(&window);
    welcome->SetBounds(0, 0, 300, 500);
    const QPoint headline = welcome->HeadlineRect().center();
    EXPECT_EQ(welcome->ToolTipAt(headline),
              QStringLiteral("Keep folders on your iPhone and this computer the same"));
    // The same headline has room at 900 pixels. Its rectangle is asked for again because the new
    // bounds may move it.
    welcome->SetBounds(0, 0, 900, 500);
    EXPECT_EQ(welcome->ToolTipAt(welcome->HeadlineRect().center()), QString()) << "it fits";

    auto* card = new TUiUpdateCard(&window);
    card->Offer(QStringLiteral("1.4.0-beta.20240501.build.1234"), QString());
    // The offer comes first, since the height needed can depend on its text.
    card->SetBounds(0, 0, 256, card->Needed(256));
    EXPECT_EQ(card->ToolTipAt(card->TitleRect().center()),
              QStringLiteral("Larkspan 1.4.0-beta.20240501.build.1234 is available"));
    // A new offer on the same card replaces the title, and the short one fits into the unchanged
    // width.
    card->Offer(QStringLiteral("1.4"), QString());
    EXPECT_EQ(card->ToolTipAt(card->TitleRect().center()), QString());
}

TEST(ListKeys, TheActivityListScrollsFromTheKeyboard) {
    QWidget window;
    SetWindowPpi(&window, 96);
    auto* list = new TUiActivityList(&window);
    for (int i = 0; i < 40; ++i) list->Rows.push_back({0, QStringLiteral("row"), {}, {}});
    list->SetBounds(0, 0, 400, 200);
    list->Changed();
    QTest::keyClick(list, Qt::Key_Down);
    // 40 rows of 45 pixels make 1800 in a view of 200. Down moves by one row; a page moves by 200
    // - 45 = 155, so one row stays in sight. End stops at 1800 - 200 = 1600.
    EXPECT_EQ(list->Offset, 45);
    QTest::keyClick(list, Qt::Key_PageDown);
    EXPECT_EQ(list->Offset, 45 + 155);
    QTest::keyClick(list, Qt::Key_End);
    EXPECT_EQ(list->Offset, 40 * 45 - 200);
    QTest::keyClick(list, Qt::Key_Home);
    EXPECT_EQ(list->Offset, 0);
}

TEST(DeviceBadges, AnOfflineDeviceHasAGreyDotOnItsIcon) {
    QWidget window;
    SetWindowPpi(&window, 96);
    auto* list = new TUiDeviceList(&window);
    // Both items carry the same status text and differ in the last flag alone, so the badge must
    // come from that flag and not from the wording.
    list->Items = {{QStringLiteral("Anna"), QStringLiteral("Not found."), -1, false, false},
                   {QStringLiteral("Ben"), QStringLiteral("Not found."), -1, false, true}};
    list->SetBounds(0, 0, 256, 200);
    list->Changed();
    const QImage image = Render(*list);
    const auto dot = [&](int index) {
        const QRect item = list->ItemRect(index);
        // The badge's middle: the bubble's bottom-right corner, 3 px in.
        return image.pixel(item.x() + 13 + 40 - 3, item.y() + (item.height() - 40) / 2 + 40 - 3);
    };
    EXPECT_EQ(dot(1), Pal().Muted);
    EXPECT_NE(dot(0), Pal().Muted) << "no badge while in the network";
    // Nothing is selected beforehand, and the first Down lands on item 0 rather than item 1.
    QTest::keyClick(list, Qt::Key_Down);
    std::vector<int> menus;
    list->OnMenu = [&](int i, QPoint) { menus.push_back(i); };
    QTest::keyClick(list, Qt::Key_Menu);
    EXPECT_EQ(menus, std::vector<int>{0}) << "the menu key opens the selected item's menu";
}

} // namespace
} // namespace Ls::Test
