/*
 * Draws a scrollable list of activity rows, each with an icon, a line of text, a detail and a
 * time. The owner fills Rows and calls Changed, which sets the scroll height from the row count
 * and repaints. Draw then paints just the rows that the current Offset brings into view.
 */
#include <algorithm>

#include "sync/LsRecords.h"
#include "ui/LsLists.h"

namespace Ls::Ui {

TUiActivityList::TUiActivityList(QWidget* parent) : TUiScroll(parent) { Back = BackCard; }

void TUiActivityList::Changed() {
    Relayout();
    update();
}

void TUiActivityList::Relayout() { SetContent(static_cast<int>(Rows.size()) * S(45)); }

void TUiActivityList::Draw(TPaint& paint) {
    const TPalette& p = Pal();
    const int width = ClientWidth();
    if (Rows.empty()) {
        paint.Text(Empty, QRect(S(4), S(8), width - S(4), S(28)), 14, Regular, p.Muted, FormatLine);
        return;
    }
    const int rowHeight = S(45);
    // The first visible row by division: the list may hold hundreds of rows.
    for (auto i = static_cast<std::size_t>(Offset / rowHeight); i < Rows.size(); ++i) {
        // With a row height of 45 and an Offset of 100, drawing starts at row 2 with y = -10, so a
        // row cut by the top edge is still painted.
        const int y = static_cast<int>(i) * rowHeight - Offset;
        if (y >= height()) break;
        const TRow& row = Rows[i];
        paint.Ellipse(QRect(S(4), y + S(8), S(28), S(28)), p.Soft);
        // Kinds without a case below keep this icon and colour.
        int icon = IconBothWays;
        TColor colour = p.AccentInk;
        switch (row.Kind) {
        case Ls::IconReceived: icon = IconArrowDown; break;
        case Ls::IconSent: icon = IconArrowUp; break;
        case Ls::IconWarning:
            icon = IconAlert;
            colour = p.Warning;
            break;
        case Ls::IconDeleted:
            icon = IconTrash;
            colour = p.Muted;
            break;
        default: break;
        }
        paint.Icon(icon, S(10), y + S(14), S(16), colour);

        const int timeLeft = width - S(4) - S(40);
        paint.Text(row.Time, QRect(timeLeft, y, S(40), S(44)), 12, Regular, p.Muted,
                   FormatRightLine);
        // The columns are laid out from the right: time, then detail at its own width up to
        // S(160), then the line in what is left.
        const int detailRight = timeLeft - S(12);
        const int detailWidth = std::min(paint.TextWidth(row.Detail, 12, Regular) + S(2), S(160));
        paint.Text(row.Detail, QRect(detailRight - detailWidth, y, detailWidth, S(44)), 12, Regular,
                   p.Muted, FormatRightEllipsis);
        const int lineRight = detailRight - detailWidth - S(12);
        paint.Text(row.Line, QRect(S(44), y, lineRight - S(44), S(44)), 14, Regular, p.Ink,
                   FormatLine);
        paint.Line(0, y + rowHeight - 1, width, y + rowHeight - 1, p.Border, 1);
    }
}

} // namespace Ls::Ui
