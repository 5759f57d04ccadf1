/*
 * Lays out, paints and drives a scrolling column of cards, with a progress bar or a warning box
 * under the heading row when the state calls for one. Relayout turns Cards into Tops and Heights
 * in content coordinates, and Offset converts between these and the view. Painting also records
 * the dots, buttons and tooltips, so hit testing and the tooltip lookup answer for the last paint.
 * After editing Cards in place, call Changed. A plain click passes through press, release and a
 * timer before its callback, so that a double click can still cancel it.
 */
#include <algorithm>
#include <utility>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>

#include "ui/LsLists.h"
#include "ui/LsUiConst.h"
#include "ui/LsUiInternal.h"

namespace Ls::Ui {

namespace {

// A state with no case here, 3 for instance, gives IconNone (-1). DrawCard then draws no icon and
// lets the title use its room.
int StateIcon(int state) {
    switch (state) {
    case 0: return IconCheck;
    case 1: return IconRefresh;
    case 2: return IconAlert;
    case 4: return IconPause;
    default: return IconNone;
    }
}

// Calls a copy, so the callable stays alive even if the callback replaces or clears the member it
// came from. An empty callback is ignored.
void Call(const std::function<void(int)>& callback, int index) {
    if (auto copy = callback) copy(index);
}

} // namespace

TUiPairList::TUiPairList(QWidget* parent) : TUiScroll(parent) {
    FBack = BackCard;
    setFocusPolicy(Qt::StrongFocus);
    FClickTimer = new QTimer(this);
    FClickTimer->setSingleShot(true);
    // The index is tested when the timer fires, not when it starts: Cards may have shrunk during
    // the double-click interval.
    connect(FClickTimer, &QTimer::timeout, this, [this] {
        if (FClickedCard >= 0 && FClickedCard < static_cast<int>(Cards.size())) {
            Call(OnDetails, FClickedCard);
        }
    });
}

// Must reserve the same text width as DrawMessage, or the box gets the wrong height. S(34) is the
// card's two side margins, S(52) the 44 before the text and 8 after it, and S(44) the button's
// padding of 32 plus a gap of 12. At 96 dpi a 600 wide card with a 60 wide action label leaves 600
// - 34 - 52 - 104 = 410.
int TUiPairList::MessageHeight(const TCard& card, int width) const {
    const bool action = !card.Action.isEmpty();
    int w = width - S(34) - S(52);
    if (action) w -= TextWidth(Ppi(), card.Action, 14, Medium) + S(44);
    // On a very narrow card the subtraction can go below zero; the floor keeps the wrapping width
    // positive.
    w = std::max(w, S(80));
    const int h = TextHeight(Ppi(), card.Message, 14, Regular, w);
    // The lower bound with an action is the button's own height, so the button fits the box.
    // std::clamp needs ordered bounds, so MessageMaxLines has to stay at 2 or more (2 * 20 against
    // 36).
    return std::clamp(h, action ? S(36) : S(20), MessageMaxLines * S(LineHeight(14)));
}

// S(82) is the 48 high heading row with 17 above and below. A two-line message without a button at
// 96 dpi gives 82 + 12 + 40 + 16 = 150: gap, text and the box's inner padding. DrawCard hands
// exactly this extra height to DrawProgress or DrawMessage.
int TUiPairList::CardHeight(const TCard& card, int width) const {
    int h = S(82);
    if (card.State == 1) h += S(28);
    if (card.State == 2 && !card.Message.isEmpty()) h += S(12) + MessageHeight(card, width) + S(16);
    return h;
}

// Adds a gap after each card and takes the last one back: three plain cards at 96 dpi need 3 * 94
// - 12 = 270. An empty list needs the one line in which Draw writes Empty.
int TUiPairList::Needed(int width) const {
    if (Cards.empty()) return S(28);
    int h = 0;
    for (const TCard& card : Cards) h += CardHeight(card, width) + S(12);
    return h - S(12);
}

void TUiPairList::Changed() {
    // With no cards left this gives -1, the value that stands for no current card.
    if (Current >= static_cast<int>(Cards.size())) Current = static_cast<int>(Cards.size()) - 1;
    Relayout();
    update();
}

void TUiPairList::Relayout() {
    Tops.clear();
    Heights.clear();
    int top = 0;
    for (const TCard& card : Cards) {
        Tops.push_back(top);
        Heights.push_back(CardHeight(card, ClientWidth()));
        top += Heights.back() + S(12);
    }
    // back() on an empty vector is undefined, hence the test. The gap after the last card is not
    // part of the content.
    SetContent(Cards.empty() ? 0 : Tops.back() + Heights.back());
}

// Takes a y in the view and ignores x, since cards span the client width. The ranges are half open
// and the gaps belong to no card: with plain cards at 96 dpi and Offset 50, y 40 is content 90, in
// the gap, and gives -1, while y 44 is content 94, the top of card 1.
int TUiPairList::CardAt(int y) const {
    const int at = y + Offset;
    for (std::size_t i = 0; i < Tops.size() && i < Heights.size(); ++i) {
        if (at >= Tops[i] && at < Tops[i] + Heights[i]) return static_cast<int>(i);
    }
    return -1;
}

// Numbers the clickable parts: 2 * i for the dots of card i, 2 * i + 1 for its action button, -1
// for neither. The button of card 3 is 7, which part / 2 and part % 2 take apart again. Null
// rectangles contain no point, so unpainted parts are never hit.
int TUiPairList::PartAt(QPoint point) const {
    for (std::size_t i = 0; i < MenuRects.size(); ++i) {
        if (MenuRects[i].contains(point)) return static_cast<int>(2 * i);
        if (i < ActionRects.size() && ActionRects[i].contains(point)) {
            return static_cast<int>(2 * i + 1);
        }
    }
    return -1;
}

void TUiPairList::Draw(TPaint& paint) {
    // Notices a changed number of cards only; an edit that keeps the number but alters a height
    // needs Changed.
    if (Tops.size() != Cards.size()) Relayout();
    // Reset on each paint, so cards skipped below keep null rectangles and empty tips instead of
    // stale ones from before a scroll.
    MenuRects.assign(Cards.size(), QRect());
    ActionRects.assign(Cards.size(), QRect());
    FTips.assign(Cards.size(), QString());
    if (Cards.empty()) {
        paint.Text(Empty, QRect(0, 0, ClientWidth(), S(28)), 14, Regular, Pal().Muted, FormatLine);
        return;
    }
    for (std::size_t i = 0; i < Cards.size(); ++i) {
        const QRect card(0, Tops[i] - Offset, ClientWidth(), Heights[i]);
        if (Bottom(card) > 0 && card.y() < height()) DrawCard(paint, static_cast<int>(i), card);
    }
}

void TUiPairList::DrawCard(TPaint& paint, int index, const QRect& cardRect) {
    const TPalette& p = Pal();
    const TCard& card = Cards[static_cast<std::size_t>(index)];
    const bool warn = card.State == 2;
    paint.Round(cardRect, 12, p.Card, p.Border, 1);
    // The ring lies one pixel inside the card's outline. Its fill of 0 is fully transparent, so
    // the card stays visible beneath.
    if (index == Current && FocusCue()) {
        paint.Round(cardRect.adjusted(1, 1, -1, -1), 11, 0, Alpha(p.Accent, 0.8), 2);
    }
    const int x0 = S(17);
    const int y0 = cardRect.y() + S(17);
    const int right = Right(cardRect) - S(17);

    paint.Round(QRect(x0, y0, S(48), S(48)), 12, p.Soft, 0);
    paint.Icon(IconFolder, x0 + S(12), y0 + S(12), S(24), p.AccentInk);

    const QRect dots(right - S(32), y0 + S(8), S(32), S(32));
    // Recorded in view coordinates before the hover test; PartAt and the keyboard menu read it
    // later.
    MenuRects[static_cast<std::size_t>(index)] = dots;
    if ((FHover && dots.contains(FPointer)) || PressedPart == 2 * index)
        paint.Ellipse(dots, p.Soft);
    paint.Icon(IconMore, dots.x() + S(6), dots.y() + S(6), S(20), p.Muted);

    // The state, right-aligned before the dots; a long status text takes at
    // most half the card, so the title keeps its room.
    const int icon = StateIcon(card.State);
    const int stateWidth = std::min(paint.TextWidth(card.StateText, 14, Regular), (right - x0) / 2);
    const int textLeft = dots.x() - S(16) - stateWidth;
    paint.Text(card.StateText, QRect(textLeft, y0 + S(14), stateWidth + S(2), S(20)), 14, Regular,
               warn ? p.Warning : p.Muted, FormatLine);
    int stateLeft = textLeft;
    if (icon >= 0) {
        stateLeft = textLeft - S(22);
        // Paused is no state of the folders: drawn as quiet as its text.
        const TColor ink = warn ? p.Warning : card.State == 4 ? p.Muted : p.AccentInk;
        paint.Icon(icon, stateLeft, y0 + S(16), S(16), ink);
    }

    // 48 for the folder tile and 16 of gap.
    const int titleLeft = x0 + S(64);
    const int titleRight = stateLeft - S(16);
    const QRect title(titleLeft, y0 + S(2), titleRight - titleLeft, S(20));
    paint.Text(card.Title, title, 16, Medium, p.Ink, FormatLine);
    DrawPaths(paint, card, titleLeft, titleRight, y0 + S(26));
    // S(72) is what icons and gaps take in the path row, as in DrawPaths. The full texts become
    // the tooltip when the title is shortened or the two paths together exceed the rest.
    if (Elided(Ppi(), card.Title, title, 16, Medium, FormatLine) ||
        paint.TextWidth(card.Local, 14, Regular) + paint.TextWidth(card.Remote, 14, Regular) >
            titleRight - titleLeft - S(72)) {
        FTips[static_cast<std::size_t>(index)] =
            SingleLine(card.Title) + QLatin1Char('\n') + SingleLine(card.Local) +
            QStringLiteral(" \u21C4 ") + SingleLine(card.Remote);
    }

    // From the tile's lower edge to the card's bottom margin, which is the height CardHeight
    // added: for state 1 at 96 dpi, 110 - 17 - 65 = 28.
    const QRect below(x0, y0 + S(48), right - x0, Bottom(cardRect) - S(17) - (y0 + S(48)));
    if (card.State == 1) {
        DrawProgress(paint, card, below);
    } else if (warn && !card.Message.isEmpty()) {
        DrawMessage(paint, index, below);
    }
}

// This computer's folder, both ways, the device's folder: long paths lose
// their middle.
void TUiPairList::DrawPaths(TPaint& paint, const TCard& card, int left, int right, int y) {
    const TPalette& p = Pal();
    paint.Icon(IconComputer, left, y + S(2), S(16), p.Muted);
    // The fixed parts are 22 + 6 + 44 = 72; the paths share the rest. Remote gets up to two
    // fifths, at least S(40), but no more than its text needs, and Local is limited to what
    // remains. With 300 to share and both texts long, Remote gets 120 and Local 180; a Remote text
    // 50 wide takes 52 and leaves 248.
    const int a = (right - left) - S(72);
    const int r =
        std::min(std::max(a * 2 / 5, S(40)), paint.TextWidth(card.Remote, 14, Regular) + S(2));
    const int l = std::max(std::min(paint.TextWidth(card.Local, 14, Regular) + S(2), a - r), 0);
    paint.Text(card.Local, QRect(left + S(22), y, l, S(20)), 14, Regular, p.Muted, FormatPath);
    const int both = left + S(22) + l + S(6);
    paint.Icon(IconBothWays, both, y + S(2), S(16), p.Muted);
    paint.Icon(card.RemoteIsComputer ? IconComputer : IconPhone, both + S(22), y + S(2), S(16),
               p.Muted);
    paint.Text(card.Remote, QRect(both + S(44), y, r, S(20)), 14, Regular, p.Muted, FormatPath);
}

void TUiPairList::DrawProgress(TPaint& paint, const TCard& card, const QRect& area) {
    const TPalette& p = Pal();
    const int right = Right(area);
    // The text is limited to a third of the row so that the bar keeps the larger part. At 96 dpi,
    // an area of 566 and a text of 100 give t = 102 and a bar of 566 - 102 - 12 = 452.
    const int t =
        std::min(paint.TextWidth(card.ProgressText, 12, Regular) + S(2), area.width() / 3);
    const int barWidth = right - t - S(12) - area.x();
    const int y = area.y();
    paint.Pill(QRect(area.x(), y + S(18), barWidth, S(4)), p.Border, 0);
    const int done = static_cast<int>(std::clamp(card.Progress, 0.0, 1.0) * barWidth);
    // A filled part shorter than the bar is high could not show its round ends, so it is left out.
    if (done >= S(4)) paint.Pill(QRect(area.x(), y + S(18), done, S(4)), p.Accent, 0);
    paint.Text(card.ProgressText, QRect(right - t, y + S(12), t, S(16)), 12, Regular, p.Muted,
               FormatRightEllipsis);
}

// The warning box: icon, message, and the action button when there is one.
void TUiPairList::DrawMessage(TPaint& paint, int index, const QRect& area) {
    const TPalette& p = Pal();
    const TCard& card = Cards[static_cast<std::size_t>(index)];
    const QRect box(area.x(), area.y() + S(12), area.width(), area.height() - S(12));
    paint.Round(box, 8, p.Soft, 0);
    paint.Icon(IconAlert, box.x() + S(12), box.y() + (box.height() - S(20)) / 2, S(20), p.Warning);
    int textRight = Right(box) - S(8);
    if (!card.Action.isEmpty()) {
        // Width and gaps here have to agree with MessageHeight, which measured the text beside
        // this button.
        const int w = paint.TextWidth(card.Action, 14, Medium) + S(32);
        const QRect button(Right(box) - S(8) - w, box.y() + (box.height() - S(36)) / 2, w, S(36));
        ActionRects[static_cast<std::size_t>(index)] = button;
        // The button stands out from the soft box in every state: a card
        // fill, outlined in the accent while the pointer is on it, darker
        // while pressed.
        const bool down = PressedPart == 2 * index + 1;
        const bool hot = down || (FHover && button.contains(FPointer));
        paint.Pill(button, down ? Mix(p.Card, p.AccentInk, 0.16) : p.Card,
                   hot ? Alpha(p.AccentInk, 0.75) : 0);
        paint.Text(card.Action, button, 14, Medium, p.AccentInk, FormatCenteredLine);
        textRight = button.x() - S(12);
    }
    const int left = box.x() + S(44);
    const int w = textRight - left;
    const int h = std::min(paint.TextHeight(card.Message, 14, Regular, w),
                           MessageMaxLines * S(LineHeight(14)));
    // The extra S(4) comes out of the box's 16 of padding and gives the last line some slack
    // before the ellipsis format cuts it.
    const int th = h + S(4);
    paint.Text(card.Message, QRect(left, box.y() + (box.height() - th) / 2, w, th), 14, Regular,
               p.Ink, FormatWrapEllipsis);
}

void TUiPairList::mousePressEvent(QMouseEvent* event) {
    const Qt::MouseButton button = event->button();
    if (button != Qt::LeftButton && button != Qt::RightButton) {
        return TUiScroll::mousePressEvent(event);
    }
    const QPoint at = event->position().toPoint();
    PressedPart = PartAt(at);
    FPressedCard = CardAt(at.y());
    if (FPressedCard >= 0) {
        Current = FPressedCard;
        if (focusPolicy() & Qt::ClickFocus) setFocus(Qt::MouseFocusReason);
    }
    if (button == Qt::RightButton) {
        // The menu opens on the press, so no part may stay drawn as pressed while it is open.
        PressedPart = -1;
        update();
        const int card = CardAt(at.y());
        if (card >= 0) {
            if (auto call = OnMenu) call(card, mapToGlobal(at));
        }
        return;
    }
    update();
}

void TUiPairList::mouseReleaseEvent(QMouseEvent* event) {
    // The pressed state is copied and cleared before any callback runs, so a callback that opens a
    // menu or dialog does not find a part still held down.
    const int part = PressedPart;
    const int pressedCard = FPressedCard;
    PressedPart = -1;
    FPressedCard = -1;
    update();
    if (event->button() != Qt::LeftButton) return;
    const QPoint at = event->position().toPoint();
    if (part < 0) {
        // The release that ends a double click opens nothing more.
        if (std::exchange(FAfterDouble, false)) return;
        // A click on the card itself, pressed and released on it.
        // It waits out a double click, which opens the folder instead.
        if (pressedCard >= 0 && CardAt(at.y()) == pressedCard && PartAt(at) < 0) {
            // Kept in its own field because FPressedCard is already reset by the time the timer
            // fires.
            FClickedCard = pressedCard;
            FClickTimer->start(QApplication::doubleClickInterval());
        }
        return;
    }
    // A part acts only if the release is still on its rectangle; sliding off before letting go
    // cancels it.
    const auto card = static_cast<std::size_t>(part / 2);
    if (part % 2 == 1) {
        if (card < ActionRects.size() && ActionRects[card].contains(at)) {
            Call(OnAction, static_cast<int>(card));
        }
    } else if (card < MenuRects.size() && MenuRects[card].contains(at)) {
        // The menu opens below the dots.
        const QRect dots = MenuRects[card];
        if (auto call = OnMenu) {
            call(static_cast<int>(card), mapToGlobal(QPoint(dots.x(), Bottom(dots))));
        }
    }
}

void TUiPairList::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // The first click of the pair started the timer; stopping it keeps OnDetails from firing as
    // well as OnOpen.
    FClickTimer->stop();
    FAfterDouble = true;
    const int card = CardAt(event->position().toPoint().y());
    if (card >= 0) Call(OnOpen, card);
}

void TUiPairList::keyPressEvent(QKeyEvent* event) {
    const int count = static_cast<int>(Cards.size());
    const int key = event->key();
    const bool menu =
        key == Qt::Key_Menu || (key == Qt::Key_F10 && (event->modifiers() & Qt::ShiftModifier));
    // Keys not handled here, and all keys while there are no cards, go to the base class.
    if (count == 0 || (key != Qt::Key_Up && key != Qt::Key_Down && key != Qt::Key_Return &&
                       key != Qt::Key_Enter && key != Qt::Key_Space && !menu)) {
        return TUiScroll::keyPressEvent(event);
    }
    event->accept();
    if (key == Qt::Key_Up || key == Qt::Key_Down) {
        // Without a current card either arrow picks the first. Otherwise the ends hold: Down on
        // the last of three cards stays at index 2.
        const int next = Current < 0           ? 0
                         : key == Qt::Key_Down ? std::min(Current + 1, count - 1)
                                               : std::max(Current - 1, 0);
        Current = next;
        ShowCard(next);
        return;
    }
    if (Current < 0) return;
    if (key == Qt::Key_Space) {
        if (!Cards[static_cast<std::size_t>(Current)].Action.isEmpty()) Call(OnAction, Current);
    } else if (menu) {
        // A current card scrolled out of view has a null rectangle. The menu then opens near the
        // top of the view, at the dots' usual distance from the right: 17 of margin plus their
        // width of 32.
        const QRect dots = static_cast<std::size_t>(Current) < MenuRects.size() &&
                                   !MenuRects[static_cast<std::size_t>(Current)].isEmpty()
                               ? MenuRects[static_cast<std::size_t>(Current)]
                               : QRect(width() - S(49), 0, S(32), S(32));
        if (auto call = OnMenu) call(Current, mapToGlobal(QPoint(dots.x(), Bottom(dots))));
    } else {
        Call(OnDetails, Current);
    }
}

void TUiPairList::focusInEvent(QFocusEvent* event) {
    // Chosen before the base class handles the focus, so that the ring and the keys have a card to
    // work on.
    if (Current < 0 && !Cards.empty()) Current = 0;
    TUiScroll::focusInEvent(event);
}

void TUiPairList::ShowCard(int index) {
    if (index < 0 || index >= static_cast<int>(Tops.size())) return;
    const int top = Tops[static_cast<std::size_t>(index)];
    const int bottom = top + Heights[static_cast<std::size_t>(index)];
    // A card taller than the view is aligned by its top, so its heading shows. Otherwise the view
    // moves just far enough: with a height of 200, a card from 188 to 270 scrolls to 70.
    if (top < Offset || bottom - top > height()) {
        ScrollTo(top);
    } else if (bottom > Offset + height()) {
        ScrollTo(bottom - height());
    } else {
        // Nothing scrolls, but the focus ring has moved to another card and needs a repaint.
        update();
    }
}

QString TUiPairList::ToolTipAt(QPoint point) const {
    const int card = CardAt(point.y());
    // FTips has the size of the last paint and may be shorter than Cards until the next one.
    if (card < 0 || static_cast<std::size_t>(card) >= FTips.size()) return {};
    return FTips[static_cast<std::size_t>(card)];
}

} // namespace Ls::Ui
