/*
 * Drives single controls with synthesized Qt events and direct calls, then checks three things:
 * their public state, counters fed by their callbacks, and exact pixels of a rendered image. Small
 * probe classes stand in where a real control would hide what is being counted, such as layout
 * passes, paints or wheel events passed up to a parent. The palette is shared state: a TTheme
 * object in scope decides what Pal() yields, so a test builds it before the controls it renders.
 * Tests without one compare with LightPalette and need the light theme in force.
 */
#include <functional>

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "core/LsQr.h"
#include "ui/LsWidgets.h"

namespace Ls::Test {
namespace {

using namespace Ls::Ui;

// A host window at a fixed ppi that owns the controls of one test.
struct THost {
    // The ppi is set before a child exists, so controls are created and given their bounds at the
    // right scale.
    explicit THost(int ppi = 96) {
        SetWindowPpi(&window, ppi);
        window.resize(600, 400);
    }
    template <class T>
    T* Add(int x, int y, int w, int h) {
        // The window is the Qt parent and deletes the control with the host. Callers borrow the
        // pointer and must not use it once the host is gone.
        auto* control = new T(&window);
        control->SetBounds(x, y, w, h);
        return control;
    }
    QWidget window;
};

TEST(Button, ClicksOnlyWhenReleasedInsideAfterAPressInside) {
    THost host;
    auto* button = host.Add<TUiButton>(10, 10, 120, 36);
    int clicks = 0;
    button->OnClick = [&clicks] { ++clicks; };
    // Event positions are in the button's own coordinates, whatever its place in the window. (60,
    // 18) is the centre of 120 by 36; x = 200 below lies 80 pixels past the right edge.
    const QPoint inside(60, 18);

    QTest::mousePress(button, Qt::LeftButton, {}, inside);
    EXPECT_TRUE(button->Pressed());
    QTest::mouseRelease(button, Qt::LeftButton, {}, inside);
    EXPECT_FALSE(button->Pressed());
    EXPECT_EQ(clicks, 1);

    // Pressed inside, released outside: cancelled.
    QTest::mousePress(button, Qt::LeftButton, {}, inside);
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(200, 18));
    EXPECT_FALSE(button->Pressed());
    EXPECT_EQ(clicks, 1);

    // A release without a press, and the right button, do nothing.
    QTest::mouseRelease(button, Qt::LeftButton, {}, inside);
    QTest::mouseClick(button, Qt::RightButton, {}, inside);
    EXPECT_EQ(clicks, 1);
}

TEST(Button, KeysAndPressClickWhileEnabledOnly) {
    THost host;
    auto* button = host.Add<TUiButton>(10, 10, 120, 36);
    int clicks = 0;
    button->OnClick = [&clicks] { ++clicks; };
    // Space, Return and Enter click once each and the letter does not, which makes 3. Press() then
    // adds the fourth without an event.
    QTest::keyClick(button, Qt::Key_Space);
    QTest::keyClick(button, Qt::Key_Return);
    QTest::keyClick(button, Qt::Key_Enter);
    QTest::keyClick(button, Qt::Key_A);
    EXPECT_EQ(clicks, 3);
    button->Press();
    EXPECT_EQ(clicks, 4);

    // Qt itself withholds mouse and key input from a disabled widget. Press() is a direct call, so
    // there the button has to look at its own enabled state.
    button->setEnabled(false);
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(60, 18));
    QTest::keyClick(button, Qt::Key_Space);
    button->Press();
    EXPECT_EQ(clicks, 4);
}

TEST(Button, ClickMayDeleteTheButton) {
    THost host;
    auto* button = host.Add<TUiButton>(10, 10, 120, 36);
    bool ran = false;
    button->OnClick = [&ran, button] {
        ran = true;
        // Deletion is only queued here, because the button is still inside its own mouse handler
        // while OnClick runs.
        button->deleteLater();
    };
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(60, 18));
    // No event loop runs in this test, so the queued deletion has to be delivered by hand.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(ran);
}

TEST(Button, PreferredWidthByKind) {
    for (const int ppi : {96, 144}) {
        THost host(ppi);
        auto* button = host.Add<TUiButton>(0, 0, 10, 10);
        button->SetCaption(QStringLiteral("Sync now"));
        // The expected widths are built from the measured caption, so the test does not depend on
        // font metrics. The padding is 32 and an icon adds 24, both scaled by S. The two circle
        // kinds have a fixed width, although caption and icon are still set. The 10 by 10 bounds
        // have no influence on the result.
        const int text = TextWidth(ppi, QStringLiteral("Sync now"), 14, Medium);
        button->SetKind(KindSecondary);
        EXPECT_EQ(button->Preferred(), text + S(ppi, 32));
        button->SetIcon(IconRefresh);
        EXPECT_EQ(button->Preferred(), text + S(ppi, 32) + S(ppi, 24));
        button->SetKind(KindCircle);
        EXPECT_EQ(button->Preferred(), S(ppi, 36));
        button->SetKind(KindPlainCircle);
        EXPECT_EQ(button->Preferred(), S(ppi, 32));
    }
}

TEST(Button, IsNamedForScreenReaders) {
    THost host;
    auto* button = host.Add<TUiButton>(0, 0, 36, 36);
    button->SetKind(KindCircle);
    EXPECT_EQ(button->accessibleName(), "More") << "icon only";
    // A caption takes the place of the fallback name "More", even on a circle button.
    button->SetCaption(QStringLiteral("Sync now"));
    EXPECT_EQ(button->accessibleName(), "Sync now");
    EXPECT_EQ(button->focusPolicy(), Qt::StrongFocus) << "a tab stop";
}

TEST(Button, AssistiveToolsCanPressItWhileEnabled) {
    THost host;
    auto* button = host.Add<TUiButton>(0, 0, 36, 36);
    button->SetKind(KindCircle);
    int clicks = 0;
    button->OnClick = [&clicks] { ++clicks; };
    // Qt caches and owns the interface, so it is not deleted here.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Button);
    EXPECT_EQ(accessible->text(QAccessible::Name), "More");
    ASSERT_NE(accessible->actionInterface(), nullptr);
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(clicks, 1);
    button->setEnabled(false);
    // doAction() is called directly rather than through input events, so the disabled state must
    // be respected on this path as well.
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(clicks, 1);

    auto* toggle = host.Add<TUiToggle>(0, 40, 36, 20);
    int changes = 0;
    toggle->OnChange = [&changes] { ++changes; };
    QAccessibleInterface* sw = QAccessible::queryAccessibleInterface(toggle);
    ASSERT_NE(sw, nullptr);
    EXPECT_FALSE(sw->state().checked);
    // The action goes the way of a user's click: the state flips, OnChange runs once, and the
    // interface obtained earlier reports the new state.
    sw->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(toggle->Checked);
    EXPECT_TRUE(sw->state().checked);
    EXPECT_EQ(changes, 1);
}

TEST(Button, PrimaryFillIsAccentAndFadesWhenDisabled) {
    for (const bool dark : {false, true}) {
        const TTheme theme(dark);
        THost host;
        auto* button = host.Add<TUiButton>(0, 0, 200, 36);
        button->SetKind(KindPrimary);
        button->SetBack(BackCard);
        // (100, 18) is the middle of the button. No caption is set, so the pixel shows the bare
        // fill.
        EXPECT_EQ(Pixel(Render(*button), 100, 18), Pal().Accent);
        EXPECT_EQ(Pixel(Render(*button), 0, 0), Pal().Card) << "outside the pill: the back colour";
        button->setEnabled(false);
        // The third argument of Mix is the share of the second colour: a disabled fill is 40%
        // accent and 60% of the colour behind the button.
        EXPECT_EQ(Pixel(Render(*button), 100, 18), Mix(Pal().Accent, Pal().Card, 0.6));
    }
}

TEST(Button, TintIsMixedOverTheBackgroundBeforeDrawing) {
    THost host;
    auto* button = host.Add<TUiButton>(0, 0, 200, 36);
    button->SetKind(KindSecondary);
    // The top byte of Tint is its alpha. The expected value makes the colour opaque and uses the
    // alpha as the mixing weight; an alpha of 51, for example, would give 51 / 255 = 0.2. The
    // background is Window because SetBack is not called.
    const TColor tint = LightPalette.Tint;
    EXPECT_EQ(Pixel(Render(*button), 100, 18),
              Mix(LightPalette.Window, tint | 0xFF000000, (tint >> 24) / 255.0));
    // Hover lays 6% black over the colour already mixed, so the order of the two mixes matters.
    button->SetHover(true);
    EXPECT_EQ(
        Pixel(Render(*button), 100, 18),
        Mix(Mix(LightPalette.Window, tint | 0xFF000000, (tint >> 24) / 255.0), 0xFF000000, 0.06));
}

TEST(Toggle, FlipsAndReportsOncePerClickOrSpace) {
    THost host;
    auto* toggle = host.Add<TUiToggle>(10, 10, 36, 20);
    int changes = 0;
    toggle->OnChange = [&changes] { ++changes; };
    QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(18, 10));
    EXPECT_TRUE(toggle->Checked);
    EXPECT_EQ(changes, 1);
    QTest::keyClick(toggle, Qt::Key_Space);
    EXPECT_FALSE(toggle->Checked);
    EXPECT_EQ(changes, 2);

    // Released outside, or disabled: nothing.
    QTest::mousePress(toggle, Qt::LeftButton, {}, QPoint(18, 10));
    QTest::mouseRelease(toggle, Qt::LeftButton, {}, QPoint(100, 10));
    toggle->setEnabled(false);
    QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(18, 10));
    EXPECT_FALSE(toggle->Checked);
    EXPECT_EQ(changes, 2);
}

TEST(Toggle, SetFromCodeReportsOnlyWhenAsked) {
    THost host;
    auto* toggle = host.Add<TUiToggle>(10, 10, 36, 20);
    int changes = 0;
    toggle->OnChange = [&changes] { ++changes; };
    // Without the second argument the change is silent, so code can load a stored state without
    // triggering its own handler.
    toggle->SetChecked(true);
    EXPECT_TRUE(toggle->Checked);
    EXPECT_EQ(changes, 0);
    toggle->SetChecked(false, true);
    EXPECT_EQ(changes, 1);
    toggle->SetChecked(false, true);
    EXPECT_EQ(changes, 1) << "no change, no report";
}

TEST(Toggle, KnobSitsOnTheCheckedSide) {
    THost host;
    auto* toggle = host.Add<TUiToggle>(0, 0, 36, 20);
    QImage off = Render(*toggle);
    // The two sample points mirror each other in the 36 pixel width: 10 from the left and 36 - 10
    // = 26. The one not under the knob shows the track. The second image is taken right after
    // SetChecked(), so the knob must already be in its final place.
    EXPECT_EQ(Pixel(off, 10, 10), 0xFFFFFFFF);
    EXPECT_EQ(Pixel(off, 26, 10), LightPalette.Track);
    toggle->SetChecked(true);
    QImage on = Render(*toggle);
    EXPECT_EQ(Pixel(on, 26, 10), 0xFFFFFFFF);
    EXPECT_EQ(Pixel(on, 10, 10), LightPalette.Accent);
}

// Arranges count themselves.
class TCounting : public TUiControl {
public:
    using TUiControl::TUiControl;
    int Arranged = 0;

protected:
    // Replaces the layout step with a counter, so a test sees how often the base class asks for a
    // layout.
    void Arrange() override { ++Arranged; }
    void Draw(TPaint&) override {}
};

TEST(Control, ArrangesOnFirstBoundsAndOnEveryChangeOnly) {
    THost host;
    auto* control = new TCounting(&host.window);
    control->SetBounds(0, 0, 50, 50);
    EXPECT_EQ(control->Arranged, 1);
    control->SetBounds(0, 0, 50, 50);
    EXPECT_EQ(control->Arranged, 1) << "nothing changed";
    // A move without a new size counts as a change too.
    control->SetBounds(5, 0, 50, 50);
    EXPECT_EQ(control->Arranged, 2);
    control->SetBounds(5, 0, 60, 50);
    EXPECT_EQ(control->Arranged, 3);
    // Qt holds back the resize event of a hidden widget until it is shown, so the window must be
    // visible before the plain resize() below. Events still pending from SetBounds arrive with
    // show() and must not add a pass: the count goes from 3 to 4 for both lines together.
    host.window.show();
    control->resize(70, 50); // a size from elsewhere (a layout, the window manager)
    EXPECT_EQ(control->Arranged, 4);
    // Qt does not fill the background of such a widget, so a control must cover its whole area
    // itself.
    EXPECT_TRUE(control->testAttribute(Qt::WA_OpaquePaintEvent));
}

TEST(Control, TracksThePointerUntilItLeaves) {
    THost host;
    auto* control = new TCounting(&host.window);
    control->SetBounds(0, 0, 50, 50);
    // The event is built and sent by hand, so the result does not depend on where the real cursor
    // is.
    QMouseEvent move(QEvent::MouseMove, QPointF(10, 20), QPointF(10, 20), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(control, &move);
    EXPECT_TRUE(control->Hover());
    EXPECT_EQ(control->Pointer(), QPoint(10, 20));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(control, &leave);
    EXPECT_FALSE(control->Hover());
    // (-1, -1) stands for "no pointer"; it lies outside any control, so it cannot match a position
    // within one.
    EXPECT_EQ(control->Pointer(), QPoint(-1, -1));
}

TEST(Panel, DarkWindowBackgroundIsTheDarkWindowColour) {
    const TTheme dark(true);
    THost host;
    auto* panel = host.Add<TUiPanel>(0, 0, 40, 40);
    // A literal instead of DarkPalette.Window, so that a change of the palette value itself is
    // noticed.
    EXPECT_EQ(Pixel(Render(*panel), 20, 20), 0xFF020A10);
    panel->Card = true;
    const QImage card = Render(*panel);
    EXPECT_EQ(Pixel(card, 20, 20), DarkPalette.Card);
    EXPECT_EQ(Pixel(card, 0, 0), DarkPalette.Window) << "outside the rounded corner";
}

// Content as tall as it is told (Relayout runs again when the bar comes or goes).
class TTall : public TUiScroll {
public:
    using TUiScroll::TUiScroll;
    // Set this before SetBounds() and together with each SetContent(): Relayout passes it on
    // again, and an old value would undo the new content height.
    int Height = 0;

protected:
    void Relayout() override { SetContent(Height); }
    void Draw(TPaint&) override {}
};

TEST(Scroll, ScrollToStaysWithinTheContent) {
    THost host;
    auto* scroll = new TTall(&host.window);
    scroll->Height = 1000;
    scroll->SetBounds(0, 0, 100, 200);
    // The largest offset is content minus view: 1000 - 200 = 800. With 350 it becomes 150, which
    // pulls back the 300 set before. With 100 the difference is negative and the offset stays at
    // 0.
    scroll->ScrollTo(1'000'000);
    EXPECT_EQ(scroll->Offset, 800);
    scroll->ScrollTo(-5);
    EXPECT_EQ(scroll->Offset, 0);
    scroll->ScrollTo(300);
    scroll->Height = 350;
    scroll->SetContent(350);
    EXPECT_EQ(scroll->Offset, 150) << "less content pulls the position back";
    scroll->Height = 100;
    scroll->SetContent(100);
    EXPECT_EQ(scroll->Offset, 0) << "content shorter than the view";
    scroll->ScrollTo(50);
    EXPECT_EQ(scroll->Offset, 0);
}

TEST(Scroll, BarShowsOnlyWhileTheContentDoesNotFit) {
    THost host;
    auto* scroll = new TTall(&host.window);
    scroll->Height = 150;
    scroll->SetBounds(0, 0, 100, 200);
    // isVisible() is true only when the parents are shown as well, so without this the later check
    // for a visible bar could not pass.
    host.window.show();
    EXPECT_FALSE(scroll->Bar()->isVisible());
    EXPECT_EQ(scroll->ClientWidth(), 100);
    scroll->Height = 500;
    scroll->SetContent(500);
    EXPECT_TRUE(scroll->Bar()->isVisible());
    // The range ends at 500 - 200 = 300 and a page is the height of the view. The bar takes its
    // width from the client area; the check below only asks for less than 100, not for a certain
    // bar width.
    EXPECT_EQ(scroll->Bar()->maximum(), 300);
    EXPECT_EQ(scroll->Bar()->pageStep(), 200);
    EXPECT_LT(scroll->ClientWidth(), 100);
    scroll->Bar()->setValue(120);
    EXPECT_EQ(scroll->Offset, 120) << "dragging the bar scrolls";
}

// Counts the wheel events that reach it.
class TWheelCatcher : public QWidget {
public:
    int Wheels = 0;

protected:
    void wheelEvent(QWheelEvent* event) override {
        ++Wheels;
        // Accepting ends the event's way up, so the counter holds exactly the events that the
        // child left alone.
        event->accept();
    }
};

// Sends one wheel event and returns whether it was accepted. The delta is in eighths of a degree:
// 120 is one notch of a usual wheel, and a negative value scrolls down.
bool Wheel(QWidget* target, int delta) {
    QWheelEvent event(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // As from the window system (sendEvent would make it synthetic): an
    // ignored wheel event then travels on to the parent.
    QSpontaneKeyEvent::setSpontaneous(&event);
    QApplication::instance()->notify(target, &event);
    return event.isAccepted();
}

TEST(Scroll, OneNotchScrollsEightyPixelsAtNinetySixDpi) {
    // The step scales with the density: 80 * 144 / 96 = 120. A content height of 2000 leaves room
    // for the full step in a view of 200, so no limit cuts it short.
    for (const auto& [ppi, step] : {std::pair{96, 80}, std::pair{144, 120}}) {
        THost host(ppi);
        auto* scroll = new TTall(&host.window);
        scroll->Height = 2000;
        scroll->SetBounds(0, 0, 100, 200);
        EXPECT_TRUE(Wheel(scroll, -120));
        EXPECT_EQ(scroll->Offset, step) << ppi;
        Wheel(scroll, 120);
        EXPECT_EQ(scroll->Offset, 0) << ppi;
    }
}

TEST(Scroll, WheelOverContentThatFitsScrollsTheParent) {
    TWheelCatcher parent;
    SetWindowPpi(&parent, 96);
    auto* scroll = new TTall(&parent);
    scroll->Height = 100;
    scroll->SetBounds(0, 0, 100, 200);
    Wheel(scroll, -120);
    EXPECT_EQ(scroll->Offset, 0);
    EXPECT_EQ(parent.Wheels, 1);
    // Now 800 pixels can be scrolled, so the control keeps the event and the parent's count stays
    // at 1.
    scroll->Height = 1000;
    scroll->SetContent(1000);
    Wheel(scroll, -120);
    EXPECT_EQ(parent.Wheels, 1) << "consumed once there is something to scroll";
}

TEST(Field, EditIsThemedAndSitsRightOfTheIcon) {
    THost host;
    auto* field = host.Add<TUiField>(0, 0, 300, 38);
    // The edit starts 37 pixels in and leaves 12 free on the right: 300 - 37 - 12 = 251.
    EXPECT_EQ(field->Edit->geometry().left(), 37);
    EXPECT_EQ(field->Edit->width(), 300 - 37 - 12);
    EXPECT_EQ(field->Edit->palette().color(QPalette::Base), Rgb(LightPalette.Card));
    EXPECT_EQ(field->Edit->font().family(), "Onest");
    {
        // The theme changes while the field exists. QLineEdit paints itself from its palette, so
        // the new colours must have reached that palette after a repaint.
        const TTheme dark(true);
        Repaint(&host.window);
        EXPECT_EQ(field->Edit->palette().color(QPalette::Base), Rgb(DarkPalette.Card));
        EXPECT_EQ(field->Edit->palette().color(QPalette::Text), Rgb(DarkPalette.Ink));
    }
    field->Edit->setText(QStringLiteral("<b>x</b>&amp;"));
    EXPECT_EQ(field->Edit->displayText(), "<b>x</b>&amp;");
}

TEST(Qr, WithoutDataOnlyTheFrameAndTheWhiteSquare) {
    for (const bool dark : {false, true}) {
        const TTheme theme(dark);
        THost host;
        auto* qr = host.Add<TUiQr>(0, 0, 432, 275);
        const QImage image = Render(*qr);
        // The image is 432 by 275, so (216, 137) is its centre, while x = 20 is well to the left
        // of the square.
        EXPECT_EQ(Pixel(image, 216, 137), 0xFFFFFFFF) << "the white square";
        EXPECT_EQ(Pixel(image, 20, 137), Pal().Soft) << "the frame";
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                ASSERT_NE(Pixel(image, x, y), 0xFF07101A) << x << "," << y;
            }
        }
        // Too few modules for the count is no data either.
        qr->Modules.count = 25;
        // 24 entries do not reach the count of 25, so the control must compare the two before it
        // draws. The image has to equal the one without data, pixel for pixel.
        qr->Modules.dark.assign(24, true);
        EXPECT_EQ(Render(*qr), image);
    }
}

TEST(Qr, ModulesAreDarkOnWhiteWithAQuietZone) {
    const TTheme dark(true);
    THost host;
    auto* qr = host.Add<TUiQr>(0, 0, 432, 275);
    qr->Modules = Ls::QrModules("larkspan://pc?k=abc&s=def&n=Desk");
    // An assertion, because without modules the quiet zone checks below would pass on an empty
    // square.
    ASSERT_GT(qr->Modules.count, 0);
    const QImage image = Render(*qr);
    // Side of the white square at 96 ppi. It is centred with integer division: left = 205 / 2 =
    // 102 and top = 48 / 2 = 24, so it covers x 102 to 328 and y 24 to 250.
    const int q = 227;
    const int left = (432 - q) / 2;
    const int top = (275 - q) / 2;
    int darkPixels = 0;
    for (int y = top; y < top + q; ++y) {
        for (int x = left; x < left + q; ++x) {
            if (Pixel(image, x, y) == 0xFF07101A) ++darkPixels;
        }
    }
    // The quiet zone: at least 12 pixels of white inside each edge of the square.
    for (int i = left + 12; i < left + q - 12; ++i) {
        for (int edge = 0; edge < 12; ++edge) {
            ASSERT_EQ(Pixel(image, i, top + edge), 0xFFFFFFFF) << i << " top " << edge;
            ASSERT_EQ(Pixel(image, i, top + q - 1 - edge), 0xFFFFFFFF) << i << " bottom " << edge;
        }
    }
    for (int i = top + 12; i < top + q - 12; ++i) {
        for (int edge = 0; edge < 12; ++edge) {
            ASSERT_EQ(Pixel(image, left + edge, i), 0xFFFFFFFF) << i << " left " << edge;
            ASSERT_EQ(Pixel(image, left + q - 1 - edge, i), 0xFFFFFFFF) << i << " right " << edge;
        }
    }
    // Only pixels of exactly the ink colour count, not blended edges. The limit is 227 * 227 / 8 =
    // 6441, an eighth of the square.
    EXPECT_GT(darkPixels, q * q / 8) << "light ink in both themes";
}

TEST(Simple, TextPanelStepsAndStatusShowPeerTextAsWritten) {
    THost host;
    // Holds a tag, an entity and an ampersand that could mark a shortcut key. If a control
    // interpreted one of them, characters would vanish and the drawn text would be narrower than
    // the plain width measured below.
    const QString hostile = QStringLiteral("<b>x</b>&amp; &Open");
    const int advance = TextWidth(96, hostile, 14, Regular);
    auto* text = new TUiText(&host.window, hostile);
    text->setGeometry(0, 0, 400, 20);
    auto* status = host.Add<TUiStatus>(0, 30, 400, 20);
    status->SetCaption(hostile);
    status->SetIcon(IconNone);
    auto* steps = host.Add<TUiSteps>(0, 60, 400, 24);
    steps->Steps = {hostile};
    host.window.show();
    const QImage image = Render(host.window);
    // Measures drawn text in a strip 20 pixels high that starts at (left, top). The top right
    // pixel serves as the background colour, so the text must not reach it. Both ink columns
    // belong to the text, hence the + 1.
    auto inkWidth = [&image](int top, int left) {
        QImage row = image.copy(left, top, 400 - left, 20);
        const auto ink = InkColumns(row, Pixel(row, row.width() - 1, 0));
        return ink.right - ink.left + 1;
    };
    // Ink and advance width differ slightly because glyphs have space at their sides, so 4 pixels
    // are allowed.
    EXPECT_NEAR(inkWidth(0, 0), advance, 4);
    EXPECT_NEAR(inkWidth(30, 0), advance, 4);
    // The steps control starts at y = 60; its text is measured from 2 pixels lower and 36 to the
    // right, past what is drawn in front of it.
    EXPECT_NEAR(inkWidth(62, 36), advance, 4);
}

// Counts the paints a widget gets.
class TPaints : public QObject {
public:
    explicit TPaints(QWidget* widget) { widget->installEventFilter(this); }
    int Count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++Count;
        // False lets the paint event go on to the widget, so counting does not change what is
        // drawn.
        return false;
    }
};

// State changes through setters: a change repaints the control, the same
// value again does nothing; options given at construction hold from the
// start.
TEST(Setters, RepaintOnAChangeAndNothingOnTheSameValue) {
    THost host;
    host.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host.window));
    auto* text = new TUiText(&host.window, QStringLiteral("Hi"), {22, Strong, true});
    auto* button =
        new TUiButton(&host.window, QStringLiteral("Go"), {KindPrimary, IconPlus, BackCard});
    // The two controls do not overlap, so a repaint of one does not draw the other into its count.
    text->setGeometry(0, 0, 100, 30);
    button->SetBounds(0, 40, 100, 36);
    // Children added to a window that is already visible stay hidden until they are shown
    // themselves.
    text->show();
    button->show();
    EXPECT_EQ(text->Size(), 22);
    EXPECT_EQ(text->Weight(), Strong);
    EXPECT_TRUE(text->Muted());
    EXPECT_EQ(button->Kind(), KindPrimary);
    EXPECT_EQ(button->Icon(), IconPlus);
    EXPECT_EQ(button->Back(), BackCard);
    // Lets the first paints pass before the counters are attached; otherwise they would be counted
    // as well.
    QTest::qWait(50);
    TPaints textPaints(text);
    TPaints buttonPaints(button);
    // Repaints are queued, so the event loop has to run before a count is read.
    const auto settle = [] { QTest::qWait(50); };
    struct TStep {
        std::function<void()> set;
        int textPaints, buttonPaints;
    };
    // The numbers are running totals, so the order of the rows matters. The text reaches 2 through
    // the new caption and the warning; the button reaches 3 through the new kind, back colour and
    // hover. The other rows set a value that already holds and must leave both totals alone.
    const TStep steps[] = {
        {[&] { text->SetCaption(QStringLiteral("Hi")); }, 0, 0},
        {[&] { text->SetCaption(QStringLiteral("Hello")); }, 1, 0},
        {[&] { text->SetWarn(false); }, 1, 0},
        {[&] { text->SetWarn(true); }, 2, 0},
        {[&] { text->SetSize(22); }, 2, 0},
        {[&] { button->SetKind(KindPrimary); }, 2, 0},
        {[&] { button->SetKind(KindSecondary); }, 2, 1},
        {[&] { button->SetCaption(QStringLiteral("Go")); }, 2, 1},
        {[&] { button->SetBack(BackCard); }, 2, 1},
        {[&] { button->SetBack(BackWindow); }, 2, 2},
        {[&] { button->SetHover(false); }, 2, 2},
        {[&] { button->SetHover(true, QPoint(5, 5)); }, 2, 3},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        steps[i].set();
        settle();
        EXPECT_EQ(textPaints.Count, steps[i].textPaints);
        EXPECT_EQ(buttonPaints.Count, steps[i].buttonPaints);
    }
}

} // namespace
} // namespace Ls::Test
