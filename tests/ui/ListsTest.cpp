/*
 * Drives the device, pair, activity and tree lists with synthetic mouse, key and wheel events and
 * checks their geometry, selection, scrolling and callbacks. Each fixture fills a list's public
 * data, sets its bounds and calls Changed, which brings the layout up to date, before it connects
 * the callbacks. The callbacks append short texts to one shared report, so a test can compare both
 * which events were reported and their order. Tests that edit the data later call Changed again
 * before relying on the layout. Pair list buttons also need a render, since their rectangles are
 * stored while drawing.
 */
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "ui/LsLists.h"

namespace Ls::Test {
namespace {

using namespace Ls::Ui;

// What the callbacks of a list reported, in order.
struct TReports {
    // Entries pile up for the whole test, so an exact comparison also proves that no unwanted
    // callback ran.
    std::vector<std::string> seen;
    void Add(const std::string& what) { seen.push_back(what); }
};

// Index and position share one text, so a single comparison checks both: item 2 at (60, 170) gives
// "2@60,170".
std::string At(int index, QPoint point) {
    return std::to_string(index) + "@" + std::to_string(point.x()) + "," +
           std::to_string(point.y());
}

// One notch is 120 angle units, and a negative vertical angle scrolls down. The event is delivered
// before sendEvent returns, so the new offset can be checked right after the call.
void WheelDown(QWidget* target, int notches) {
    QWheelEvent event(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, -120 * notches),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
}

class DeviceListTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The pixel sizes expected by the tests of this fixture hold for 96 ppi.
        SetWindowPpi(&Window, 96);
        List = new TUiDeviceList(&Window);
        // A progress of -1 means no bar. The middle item has 0.5, so the list mixes both item
        // heights.
        List->Items = {{QStringLiteral("Anna"), QStringLiteral("Synced"), -1, false},
                       {QStringLiteral("Desk"), QStringLiteral("Syncing 3 of 12"), 0.5, true},
                       {QStringLiteral("Ben"), QStringLiteral("Waiting..."), -1, false}};
        List->SetBounds(0, 0, 256, 400);
        List->Changed();
        // Connected after the layout is done, so the reports start with what the test itself does.
        List->OnSelect = [this](int i) { Reports.Add("select " + std::to_string(i)); };
        List->OnMenu = [this](int i, QPoint p) { Reports.Add("menu " + At(i, p)); };
    }

    QWidget Window;
    TUiDeviceList* List = nullptr;
    TReports Reports;
};

// Each top is the previous top plus that item's height plus a gap of 8: 0, then 0 + 66 + 8 = 74,
// then 74 + 74 + 8 = 156.
TEST_F(DeviceListTest, ItemsStackWithGapsAndTallerWithABar) {
    EXPECT_EQ(List->ItemRect(0), QRect(0, 0, 256, 66));
    EXPECT_EQ(List->ItemRect(1), QRect(0, 74, 256, 74)) << "a progress bar makes it 74 high";
    EXPECT_EQ(List->ItemRect(2), QRect(0, 156, 256, 66));
    EXPECT_TRUE(List->ItemRect(3).isNull());
    // The content counts a gap after the last item too, 230 in all.
    EXPECT_EQ(List->Content, 66 + 8 + 74 + 8 + 66 + 8);
    // The first item covers y 0 to 65 and the second starts at 74, so 70 belongs to neither.
    EXPECT_EQ(List->ItemAt(70), -1) << "the gap";
    EXPECT_EQ(List->ItemAt(80), 1);
    // 300 lies inside the 400 high widget but past the 230 of content.
    EXPECT_EQ(List->ItemAt(300), -1);
}

// With the tops 0, 74 and 156, y 100 hits item 1, y 170 hits item 2 and y 70 falls in a gap. Four
// clicks give three reports: the repeated click and the gap add nothing, while the right click
// adds two.
TEST_F(DeviceListTest, ClickSelectsOnceAndRightClickSelectsBeforeTheMenu) {
    QTest::mouseClick(List, Qt::LeftButton, {}, QPoint(50, 100));
    QTest::mouseClick(List, Qt::LeftButton, {}, QPoint(50, 100)); // already selected
    const QPoint third(60, 170);
    QTest::mouseClick(List, Qt::RightButton, {}, third);
    QTest::mouseClick(List, Qt::LeftButton, {}, QPoint(50, 70)); // between items
    // The menu position is in screen coordinates, hence the mapping of the clicked point.
    const std::vector<std::string> expected = {"select 1", "select 2",
                                               "menu " + At(2, List->mapToGlobal(third))};
    EXPECT_EQ(Reports.seen, expected);
    EXPECT_EQ(List->Selected, 2);
}

// Five keys give four reports, because Down on the last item neither moves nor reports.
TEST_F(DeviceListTest, ArrowKeysMoveTheSelectionWithinTheList) {
    QTest::keyClick(List, Qt::Key_Up); // nothing selected: the first
    EXPECT_EQ(List->Selected, 0);
    QTest::keyClick(List, Qt::Key_Down);
    QTest::keyClick(List, Qt::Key_Down);
    QTest::keyClick(List, Qt::Key_Down); // already the last
    QTest::keyClick(List, Qt::Key_Up);
    const std::vector<std::string> expected = {"select 0", "select 1", "select 2", "select 1"};
    EXPECT_EQ(Reports.seen, expected);
    // With no items there is nothing to move to, so a key must leave the selection at -1 and not
    // pick index 0.
    List->Items.clear();
    List->Selected = -1;
    List->Changed();
    QTest::keyClick(List, Qt::Key_Down);
    EXPECT_EQ(List->Selected, -1);
}

TEST_F(DeviceListTest, ScrollingKeepsTheSelectionAndHitsTheRightItem) {
    // Ten more items of 66 plus a gap of 8 bring the content to 230 + 740 = 970, far more than the
    // 200 high view, so three notches are not cut short at the end.
    for (int i = 0; i < 10; ++i) {
        List->Items.push_back({QStringLiteral("More %1").arg(i), QString(), -1, false});
    }
    List->SetBounds(0, 0, 256, 200);
    List->Changed();
    QTest::mouseClick(List, Qt::LeftButton, {}, QPoint(50, 10));
    ASSERT_EQ(List->Selected, 0);
    WheelDown(List, 3);
    // Three notches move 240 pixels, 80 for each.
    EXPECT_EQ(List->Offset, 240);
    EXPECT_EQ(List->Selected, 0);
    const QRect fifth = List->ItemRect(5);
    // The five items above take 74 + 82 + 222 = 378, and less the offset of 240 the top is at 138.
    // The centre is then near y 170, still inside the view, so the click below can reach it.
    EXPECT_EQ(fifth.top(), (66 + 8) + (74 + 8) + 3 * (66 + 8) - 240)
        << "rectangles follow the scroll position";
    QTest::mouseClick(List, Qt::LeftButton, {}, fifth.center());
    EXPECT_EQ(List->Selected, 5);
    EXPECT_EQ(Reports.seen.back(), "select 5");
}

// One card for each layout: plain, with a message and an action button, and with a progress bar.
std::vector<TUiPairList::TCard> Cards() {
    std::vector<TUiPairList::TCard> cards(3);
    cards[0].Title = QStringLiteral("Photos");
    cards[0].State = 0;
    cards[0].StateText = QStringLiteral("Synced at 14:07");
    cards[1].Title = QStringLiteral("Music");
    cards[1].State = 2;
    cards[1].StateText = QStringLiteral("Needs attention");
    cards[1].Message = QStringLiteral("12 files and folders were deleted on one side.");
    cards[1].Action = QStringLiteral("Allow deletions");
    cards[2].Title = QStringLiteral("Documents");
    cards[2].State = 1;
    cards[2].Progress = 0.3;
    return cards;
}

class PairListTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Card heights and tops are checked as plain pixels at 96 ppi.
        SetWindowPpi(&Window, 96);
        List = new TUiPairList(&Window);
        List->Cards = Cards();
        List->SetBounds(0, 0, 700, 600);
        List->Changed();
        (void)Render(*List); // drawing stores the dots and buttons
        // The handlers only record the card index and, for the menu, the screen position, so no
        // real menu opens during a test.
        List->OnMenu = [this](int i, QPoint p) { Reports.Add("menu " + At(i, p)); };
        List->OnAction = [this](int i) { Reports.Add("action " + std::to_string(i)); };
        List->OnOpen = [this](int i) { Reports.Add("open " + std::to_string(i)); };
    }

    QWidget Window;
    TUiPairList* List = nullptr;
    TReports Reports;
};

TEST_F(PairListTest, CardHeightsFollowTheirState) {
    // The heights come to 82, 146 and 110. The message box adds 12 + 36 + 16 to the second card
    // and the progress bar adds 28 to the third.
    EXPECT_EQ(List->Heights, (std::vector<int>{82, 82 + 12 + 36 + 16, 82 + 28}))
        << "a one-line message with a button is one button high";
    // Cards are 12 apart: 0, then 82 + 12 = 94, then 94 + 146 + 12 = 252.
    EXPECT_EQ(List->Tops, (std::vector<int>{0, 94, 94 + 146 + 12}));
    // Unlike the device list, no gap follows the last card: 362 in all.
    EXPECT_EQ(List->Needed(700), 82 + 12 + 146 + 12 + 110);
    EXPECT_EQ(List->Content, List->Needed(700));

    TUiPairList::TCard card;
    card.State = 2;
    EXPECT_EQ(List->CardHeight(card, 700), 82) << "no message: no box";
    card.Message = QStringLiteral("Short.");
    // Without a button the box is as high as its text, and one line takes 20: 130 in all.
    EXPECT_EQ(List->CardHeight(card, 700), 82 + 12 + 20 + 16);
    card.Message = QString(4000, QLatin1Char('w'));
    // The 4000 letters have no place to break and need far more than four lines at this width, yet
    // the height ends at 190.
    EXPECT_EQ(List->CardHeight(card, 700), 82 + 12 + 4 * 20 + 16)
        << "a huge peer name stops growing the card at four lines";
    List->Cards.clear();
    // An empty list still asks for some height.
    EXPECT_EQ(List->Needed(700), 28);
}

// A press arms the button and the release decides. The second press lets go 5 pixels beyond the
// corner, so two presses leave a single report.
TEST_F(PairListTest, ActionButtonRunsOnlyOnAReleaseInsideIt) {
    const QRect button = List->ActionRects[1];
    ASSERT_FALSE(button.isEmpty());
    EXPECT_TRUE(List->ActionRects[0].isEmpty()) << "no action on a synced card";
    QTest::mousePress(List, Qt::LeftButton, {}, button.center());
    // PressedPart is 3 while the button is held and -1 when nothing is.
    EXPECT_EQ(List->PressedPart, 3);
    QTest::mouseRelease(List, Qt::LeftButton, {}, button.center());
    EXPECT_EQ(List->PressedPart, -1);
    QTest::mousePress(List, Qt::LeftButton, {}, button.center());
    QTest::mouseRelease(List, Qt::LeftButton, {}, button.bottomRight() + QPoint(5, 5));
    EXPECT_EQ(Reports.seen, std::vector<std::string>{"action 1"});
}

// The click on the dots reports a menu, while the press released at (5, 5) must not. The right
// click lands at y 292, inside the third card, which covers 252 to 361.
TEST_F(PairListTest, MenuOpensBelowTheDotsOrAtTheRightClick) {
    const QRect dots = List->MenuRects[0];
    ASSERT_FALSE(dots.isEmpty());
    QTest::mouseClick(List, Qt::LeftButton, {}, dots.center());
    QTest::mousePress(List, Qt::LeftButton, {}, dots.center());
    QTest::mouseRelease(List, Qt::LeftButton, {}, QPoint(5, 5)); // released elsewhere
    const QPoint body(300, List->Tops[2] + 40);
    QTest::mouseClick(List, Qt::RightButton, {}, body);
    const std::vector<std::string> expected = {
        "menu " + At(0, List->mapToGlobal(QPoint(dots.x(), dots.y() + dots.height()))),
        "menu " + At(2, List->mapToGlobal(body))};
    EXPECT_EQ(Reports.seen, expected);
}

// The first double click is at y 272 in the third card. The second is at y 88, between the first
// card's end at 82 and the next top at 94.
TEST_F(PairListTest, DoubleClickOpensTheCardUnderThePointer) {
    QTest::mouseDClick(List, Qt::LeftButton, {}, QPoint(300, List->Tops[2] + 20));
    QTest::mouseDClick(List, Qt::LeftButton, {}, QPoint(300, List->Tops[1] - 6)); // a gap
    EXPECT_EQ(Reports.seen, std::vector<std::string>{"open 2"});
}

TEST_F(PairListTest, HitsFollowTheScrollPosition) {
    List->SetBounds(0, 0, 700, 150);
    // The content is 362 high and the view 150, so positions up to 212 are possible and 200 is
    // kept as given.
    List->ScrollTo(200);
    EXPECT_EQ(List->Offset, 200);
    // View y 0 is content y 200, in the second card (94 to 239). View y 60 is content y 260, in
    // the third, which starts at 252.
    EXPECT_EQ(List->CardAt(0), 1);
    EXPECT_EQ(List->CardAt(60), 2);
    (void)Render(*List);
    // Depends on the render just before: the setup's drawing had stored a rectangle for this card,
    // and the new one has to clear it.
    EXPECT_TRUE(List->MenuRects[0].isEmpty()) << "cards out of view are not drawn";
    QTest::mouseDClick(List, Qt::LeftButton, {}, QPoint(300, 60));
    EXPECT_EQ(Reports.seen, std::vector<std::string>{"open 2"});
}

TEST(ActivityList, ContentIsOneRowHeightPerRow) {
    QWidget window;
    SetWindowPpi(&window, 144);
    auto* list = new TUiActivityList(&window);
    list->SetBounds(0, 0, 600, 200);
    list->Rows.resize(7);
    list->Changed();
    // The expected value uses the same scaling function as the interface, so the test does not
    // depend on how 45 is rounded at 144 ppi.
    EXPECT_EQ(list->Content, 7 * S(144, 45));
    // Moves away from 0 first, otherwise the check after shrinking would prove nothing.
    list->ScrollTo(100);
    list->Rows.resize(2);
    list->Changed();
    EXPECT_EQ(list->Offset, 0) << "fewer rows pull the position back";
}

TEST(Lists, EmptyTextIsDrawnMuted) {
    QWidget window;
    SetWindowPpi(&window, 96);
    auto* devices = new TUiDeviceList(&window);
    devices->Empty = QStringLiteral("No iPhones yet");
    auto* activity = new TUiActivityList(&window);
    activity->Empty = QStringLiteral("Nothing copied yet.");
    auto* tree = new TUiTree(&window);
    tree->Empty = QStringLiteral("Add an iPhone first.");
    auto* pairs = new TUiPairList(&window);
    pairs->Empty = QStringLiteral("No folder pairs yet.");
    // The four kinds share the TUiScroll base, so one loop can size and draw them all. They hold
    // no rows, which is what brings up the Empty text.
    for (TUiScroll* list : std::initializer_list<TUiScroll*>{devices, activity, tree, pairs}) {
        list->SetBounds(0, 0, 300, 60);
        const QImage image = Render(*list);
        bool muted = false;
        for (int y = 0; y < image.height() && !muted; ++y) {
            for (int x = 0; x < image.width() && !muted; ++x) {
                // The comparison is exact, so at least one pixel must carry the full muted colour;
                // blended edge pixels do not count. The search stops at the first match.
                muted = Pixel(image, x, y) == LightPalette.Muted;
            }
        }
        EXPECT_TRUE(muted);
    }
}

// The tree is a flat list in display order in which Depth alone gives the nesting: a node's
// descendants follow it with a greater depth.
class TreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetWindowPpi(&Window, 96);
        Tree = new TUiTree(&Window);
        using Node = TUiTree::TNode;
        Tree->Nodes = {
            Node{QStringLiteral("Phone"), 0},
            Node{QStringLiteral("A"), 1},
            Node{QStringLiteral("B"), 1, false, QString(), 0, true}, // not loaded yet
            Node{QStringLiteral("C"), 1, true},                      // dimmed
            Node{QStringLiteral("D"), 1},
        };
        Tree->SetBounds(0, 0, 400, 400);
        Tree->Changed();
        // Reads the selection back from the tree, so these reports are right only if Selected is
        // stored before the callback runs.
        Tree->OnSelect = [this] { Reports.Add("select " + Name(Tree->Selected)); };
        Tree->OnExpand = [this](int i) { Reports.Add("expand " + Name(i)); };
    }

    // The index is -1 when nothing is selected, which must not be used to index Nodes.
    std::string Name(int index) const {
        return index < 0 ? "none" : Tree->Nodes[static_cast<std::size_t>(index)].Name.toStdString();
    }
    // Rows holds the node index of each row now shown, so nodes under a closed parent are absent.
    std::vector<std::string> Visible() const {
        std::vector<std::string> names;
        for (const int i : Tree->Rows) names.push_back(Name(i));
        return names;
    }
    // The middle of a visible row, or of its chevron.
    QPoint RowPoint(int row) const { return {200, row * 38 + 18}; }
    // Rows are 38 high and each level indents by 24. Row 2 at depth 1 gives (40, 94), while
    // RowPoint uses x 200 to stay clear of the chevron.
    QPoint ChevronPoint(int row, int depth) const { return {8 + depth * 24 + 8, row * 38 + 18}; }

    QWidget Window;
    TUiTree* Tree = nullptr;
    TReports Reports;
};

TEST_F(TreeTest, StartsWithTheFirstNodeOpen) {
    EXPECT_EQ(Visible(), (std::vector<std::string>{"Phone", "A", "B", "C", "D"}));
    EXPECT_TRUE(Tree->HasChildren(0));
    // Without this an unloaded node would offer no way to ask for its children.
    EXPECT_TRUE(Tree->HasChildren(2)) << "unloaded counts as having children";
    EXPECT_FALSE(Tree->HasChildren(1));
    EXPECT_EQ(Tree->Content, 5 * 38);
}

TEST_F(TreeTest, ExpandsANodeOnRequestAndShowsItsChildren) {
    QTest::mouseClick(Tree, Qt::LeftButton, {}, ChevronPoint(2, 1));
    // The tree only reports the request; the nodes stay as they are until the owner calls
    // InsertChildren.
    ASSERT_EQ(Reports.seen, std::vector<std::string>{"expand B"});
    EXPECT_EQ(Tree->Selected, -1) << "the chevron does not select";

    // The owner loads the children and hands them over.
    Tree->Selected = 4; // D, after the insertion point
    // The two nodes go in right after B at indexes 3 and 4, which moves D from 4 to 6, and
    // Selected has to move with it.
    Tree->InsertChildren(
        2, {TUiTree::TNode{QStringLiteral("B1")}, TUiTree::TNode{QStringLiteral("B2")}});
    EXPECT_EQ(Visible(), (std::vector<std::string>{"Phone", "A", "B", "B1", "B2", "C", "D"}));
    // The nodes were passed without a depth; they get the parent's 1 plus 1.
    EXPECT_EQ(Tree->Nodes[3].Depth, 2);
    EXPECT_FALSE(Tree->Nodes[2].Unloaded);
    EXPECT_TRUE(Tree->Expanded[2]);
    EXPECT_EQ(Name(Tree->Selected), "D") << "the selection stays on its node";

    // Loaded now: the chevron opens and closes without asking again.
    QTest::mouseClick(Tree, Qt::LeftButton, {}, ChevronPoint(2, 1));
    EXPECT_EQ(Visible(), (std::vector<std::string>{"Phone", "A", "B", "C", "D"}));
    QTest::mouseDClick(Tree, Qt::LeftButton, {}, RowPoint(2));
    EXPECT_EQ(Visible(), (std::vector<std::string>{"Phone", "A", "B", "B1", "B2", "C", "D"}));
    EXPECT_EQ(Reports.seen.front(), "expand B");
    // Counted over all the reports, since opening a loaded node must not ask the owner again.
    EXPECT_EQ(std::count(Reports.seen.begin(), Reports.seen.end(), "expand B"), 1);
    Tree->InsertChildren(99, {TUiTree::TNode{QStringLiteral("lost")}});
    // The 7 are the five from the setup and the two inserted above.
    EXPECT_EQ(Tree->Nodes.size(), 7u) << "an index out of range is ignored";
}

// Row 9 is at y 360, inside the 400 high widget but below the 190 of rows. Of the four single
// clicks, just the first changes the selection and is reported.
TEST_F(TreeTest, ClicksSelectEnabledRowsOnly) {
    QTest::mouseClick(Tree, Qt::LeftButton, {}, RowPoint(1));
    QTest::mouseClick(Tree, Qt::LeftButton, {}, RowPoint(1)); // already selected
    QTest::mouseClick(Tree, Qt::LeftButton, {}, RowPoint(3)); // dimmed
    QTest::mouseClick(Tree, Qt::LeftButton, {}, RowPoint(9)); // below the rows
    EXPECT_EQ(Reports.seen, std::vector<std::string>{"select A"});
    QTest::mouseDClick(Tree, Qt::LeftButton, {}, RowPoint(2));
    EXPECT_EQ(Reports.seen.back(), "expand B") << "double click loads an unloaded node";
}

// Down goes from nothing to Phone, A, B and then D, passing over the dimmed C. Up with no
// selection does nothing here, while in the device list it picks the first item.
TEST_F(TreeTest, KeysSkipDimmedNodesAndStopAtTheEnds) {
    QTest::keyClick(Tree, Qt::Key_Up); // nothing selected: nowhere to go
    QTest::keyClick(Tree, Qt::Key_Down);
    QTest::keyClick(Tree, Qt::Key_Down);
    QTest::keyClick(Tree, Qt::Key_Down);
    QTest::keyClick(Tree, Qt::Key_Down);
    QTest::keyClick(Tree, Qt::Key_Down); // past D only the end: no move
    QTest::keyClick(Tree, Qt::Key_Up);   // skips C
    const std::vector<std::string> expected = {"select Phone", "select A", "select B", "select D",
                                               "select B"};
    EXPECT_EQ(Reports.seen, expected);

    // Only dimmed nodes below: Down does not move.
    Tree->Nodes[4].Disabled = true;
    // C and D are now both dimmed. The search for an enabled node runs off the end, and the
    // selection must stay on B.
    Tree->Selected = 2;
    QTest::keyClick(Tree, Qt::Key_Down);
    EXPECT_EQ(Tree->Selected, 2);
}

TEST_F(TreeTest, RightLoadsOrOpensLeftCloses) {
    // Assigning Selected directly runs no callback, so the report holds nothing but the expand
    // request.
    Tree->Selected = 2;
    QTest::keyClick(Tree, Qt::Key_Right);
    EXPECT_EQ(Reports.seen, std::vector<std::string>{"expand B"});
    Tree->Selected = 0;
    QTest::keyClick(Tree, Qt::Key_Left);
    // Closing the root hides all other nodes but keeps them, which is why Right can bring back all
    // five rows.
    EXPECT_EQ(Visible(), std::vector<std::string>{"Phone"});
    QTest::keyClick(Tree, Qt::Key_Right);
    EXPECT_EQ(Visible().size(), 5u);
    Tree->Selected = 1; // a leaf: neither key acts
    QTest::keyClick(Tree, Qt::Key_Left);
    EXPECT_EQ(Visible().size(), 5u);
}

TEST_F(TreeTest, KeyboardScrollsTheSelectionIntoView) {
    for (int i = 0; i < 20; ++i) {
        Tree->Nodes.push_back(TUiTree::TNode{QStringLiteral("N%1").arg(i), 1});
    }
    // The view is 100 high, less than three rows of 38, so moving through the list has to scroll.
    // Changed is needed because the nodes were added to the vector directly.
    Tree->SetBounds(0, 0, 400, 100);
    Tree->Changed();
    Tree->Selected = 0;
    for (int i = 0; i < 6; ++i) QTest::keyClick(Tree, Qt::Key_Down);
    const int row = 7; // Phone A B (C dimmed) D N0 N1 N2: the eighth visible row
    EXPECT_EQ(Name(Tree->Selected), "N2");
    // 8 * 38 - 100 = 204: the list scrolls just far enough down to show the whole row.
    EXPECT_EQ(Tree->Offset, (row + 1) * 38 - 100) << "its bottom shows";
    for (int i = 0; i < 6; ++i) QTest::keyClick(Tree, Qt::Key_Up);
    EXPECT_EQ(Tree->Offset, 0) << "its top shows";
}

// The order of the inserts matters: index 3 is B1 only after the first one, before that it is C.
// InsertChildren opens the parent it fills, so Changed has to close the branch again before
// ExpandTo is tried.
TEST_F(TreeTest, ExpandToOpensEveryAncestor) {
    Tree->InsertChildren(2, {TUiTree::TNode{QStringLiteral("B1"), 0, false, QString(), 0, true}});
    Tree->InsertChildren(3, {TUiTree::TNode{QStringLiteral("deep")}});
    Tree->Changed(); // everything closed but the first node
    EXPECT_EQ(Visible(), (std::vector<std::string>{"Phone", "A", "B", "C", "D"}));
    // Node 4 is "deep". Both B1 and B must open for it to show, as opening its direct parent alone
    // would leave it hidden under B.
    Tree->ExpandTo(4);
    EXPECT_EQ(Visible(), (std::vector<std::string>{"Phone", "A", "B", "B1", "deep", "C", "D"}));
}

} // namespace
} // namespace Ls::Test
