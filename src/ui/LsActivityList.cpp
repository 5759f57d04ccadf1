/*
 * Draws a scrolling list of activity rows, each with a round icon, a line of text, a right-aligned
 * detail and a time. Changed turns the number of rows into a content height, and Draw and
 * ToolTipAt turn the scroll offset back into row positions. Both take their text boxes from
 * DetailRect and LineRect, so a tooltip appears for just the text that was cut off on screen. Call
 * Changed after altering Rows, or the scroll range stays that of the old rows.
 */
#include <algorithm>

#include <QKeyEvent>

#include "ui/LsLists.h"

namespace Ls::Ui {

namespace {

constexpr int RowHeight = 45;

} // namespace

TUiActivityList::TUiActivityList(QWidget* parent) : TUiScroll(parent) {
    FBack = BackCard;
    setFocusPolicy(Qt::StrongFocus);
}

void TUiActivityList::Changed() {
    Relayout();
    update();
}

// The row height is scaled first and then multiplied, as in Draw and ToolTipAt; scaling the total
// could round differently and shift the end of the list.
void TUiActivityList::Relayout() { SetContent(static_cast<int>(Rows.size()) * S(RowHeight)); }

// Leaves room for the time column and caps the detail at S(160). Unscaled, a client width of 400
// puts the right edge at 344, so a text 100 wide gets a box 102 wide from x 242.
QRect TUiActivityList::DetailRect(const TRow& row, int y) const {
    const int detailRight = ClientWidth() - S(4) - S(40) - S(12);
    const int width = std::min(TextWidth(Ppi(), row.Detail, 12, Regular) + S(2), S(160));
    return {detailRight - width, y, width, S(44)};
}

// Takes what the detail leaves over: with the detail at x 242 the line runs from 44 to 230, so a
// longer detail shortens it.
QRect TUiActivityList::LineRect(const TRow& row, int y) const {
    const int right = DetailRect(row, y).x() - S(12);
    return {S(44), y, right - S(44), S(44)};
}

void TUiActivityList::Draw(TPaint& paint) {
    const TPalette& p = Pal();
    const int width = ClientWidth();
    if (Rows.empty()) {
        paint.Text(Empty, QRect(S(4), S(8), width - S(4), S(28)), 14, Regular, p.Muted, FormatLine);
        return;
    }
    const int rowHeight = S(RowHeight);
    // The first visible row by division: the list may hold hundreds of rows.
    for (auto i = static_cast<std::size_t>(Offset / rowHeight); i < Rows.size(); ++i) {
        // With an offset of 100 and rows of 45, drawing starts at row 2 with y at -10, so a row
        // cut by the top edge is still drawn.
        const int y = static_cast<int>(i) * rowHeight - Offset;
        if (y >= height()) break;
        const TRow& row = Rows[i];
        paint.Ellipse(QRect(S(4), y + S(8), S(28), S(28)), p.Soft);
        int icon = IconBothWays;
        TColor colour = p.AccentInk;
        switch (row.Kind) {
        case KindReceived: icon = IconArrowDown; break;
        case KindSent: icon = IconArrowUp; break;
        case KindWarning:
            icon = IconAlert;
            colour = p.Warning;
            break;
        case KindDeleted:
            icon = IconTrash;
            colour = p.Muted;
            break;
        default: break;
        }
        paint.Icon(icon, S(10), y + S(14), S(16), colour);

        const int timeLeft = width - S(4) - S(40);
        paint.Text(row.Time, QRect(timeLeft, y, S(40), S(44)), 12, Regular, p.Muted,
                   FormatRightLine);
        paint.Text(row.Detail, DetailRect(row, y), 12, Regular, p.Muted, FormatRightEllipsis);
        paint.Text(row.Line, LineRect(row, y), 14, Regular, p.Ink, FormatLine);
        paint.Line(0, y + rowHeight - 1, width, y + rowHeight - 1, p.Border, 1);
    }
    if (FocusCue()) paint.Round(rect().adjusted(1, 1, -1, -1), 8, 0, Alpha(p.Accent, 0.8), 2);
}

QString TUiActivityList::ToolTipAt(QPoint point) const {
    const int rowHeight = S(RowHeight);
    // A negative y would become a huge index in the cast, and a zero row height would divide by
    // zero.
    if (point.y() < 0 || rowHeight <= 0) return {};
    const auto index = static_cast<std::size_t>((point.y() + Offset) / rowHeight);
    if (index >= Rows.size()) return {};
    const TRow& row = Rows[index];
    const int y = static_cast<int>(index) * rowHeight - Offset;
    const bool line = Elided(Ppi(), row.Line, LineRect(row, y), 14, Regular, FormatLine);
    const bool detail = Elided(Ppi(), row.Detail, DetailRect(row, y), 12, Regular, FormatLine);
    if (!line && !detail) return {};
    // A cut-off detail shows both texts, while a cut-off line alone shows just the line.
    return detail ? SingleLine(row.Line) + QLatin1Char('\n') + SingleLine(row.Detail)
                  : SingleLine(row.Line);
}

void TUiActivityList::keyPressEvent(QKeyEvent* event) {
    const int row = S(RowHeight);
    switch (event->key()) {
    case Qt::Key_Up: ScrollTo(Offset - row); break;
    case Qt::Key_Down: ScrollTo(Offset + row); break;
    // A page keeps one row in view as overlap: a height of 300 with rows of 45 moves by 255. A
    // view lower than two rows still moves by a full row.
    case Qt::Key_PageUp: ScrollTo(Offset - std::max(height() - row, row)); break;
    case Qt::Key_PageDown: ScrollTo(Offset + std::max(height() - row, row)); break;
    case Qt::Key_Home: ScrollTo(0); break;
    case Qt::Key_End: ScrollTo(Content); break;
    // Other keys return here, so the base class decides whether the event is accepted.
    default: return TUiScroll::keyPressEvent(event);
    }
    event->accept();
}

} // namespace Ls::Ui
