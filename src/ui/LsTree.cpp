#include <algorithm>
#include <climits>

#include <QKeyEvent>
#include <QMouseEvent>

#include "ui/LsLists.h"
#include "ui/LsUiInternal.h"

namespace Ls::Ui {

TUiTree::TUiTree(QWidget* parent) : TUiScroll(parent) {
    FBack = BackCard;
    setFocusPolicy(Qt::StrongFocus);
}

bool TUiTree::HasChildren(int index) const {
    if (index < 0 || index >= static_cast<int>(Nodes.size())) return false;
    const auto i = static_cast<std::size_t>(index);
    return Nodes[i].Unloaded || (i + 1 < Nodes.size() && Nodes[i + 1].Depth > Nodes[i].Depth);
}

void TUiTree::Changed() {
    Expanded.assign(Nodes.size(), false);
    if (!Nodes.empty() && !Nodes[0].Unloaded && HasChildren(0)) Expanded[0] = true;
    Rebuild();
}

void TUiTree::Rebuild() {
    Expanded.resize(Nodes.size(), false);
    Rows.clear();
    int limit = INT_MAX;
    for (std::size_t i = 0; i < Nodes.size(); ++i) {
        if (Nodes[i].Depth > limit) continue; // inside a collapsed node
        Rows.push_back(static_cast<int>(i));
        const bool open = !HasChildren(static_cast<int>(i)) || Expanded[i];
        limit = open ? INT_MAX : Nodes[i].Depth;
    }
    Relayout();
    update();
}

void TUiTree::InsertChildren(int index, std::vector<TNode> children) {
    if (index < 0 || index >= static_cast<int>(Nodes.size())) return;
    Expanded.resize(Nodes.size(), false);
    const auto at = static_cast<std::size_t>(index);
    Nodes[at].Unloaded = false;
    for (TNode& child : children) child.Depth = Nodes[at].Depth + 1;
    const auto count = static_cast<int>(children.size());
    Nodes.insert(Nodes.begin() + index + 1, std::make_move_iterator(children.begin()),
                 std::make_move_iterator(children.end()));
    Expanded.insert(Expanded.begin() + index + 1, static_cast<std::size_t>(count), false);
    if (Selected > index) Selected += count; // stays on the same node
    Expanded[at] = true;
    Rebuild();
}

void TUiTree::ExpandTo(int index) {
    if (index < 0 || index >= static_cast<int>(Nodes.size())) return;
    Expanded.resize(Nodes.size(), false);
    int depth = Nodes[static_cast<std::size_t>(index)].Depth;
    for (int j = index - 1; j >= 0 && depth > 0; --j) {
        const auto at = static_cast<std::size_t>(j);
        if (Nodes[at].Depth < depth) {
            Expanded[at] = true;
            depth = Nodes[at].Depth;
        }
    }
    Rebuild();
}

void TUiTree::Relayout() { SetContent(static_cast<int>(Rows.size()) * S(38)); }

void TUiTree::Draw(TPaint& paint) {
    const TPalette& p = Pal();
    const int width = ClientWidth();
    Expanded.resize(Nodes.size(), false);
    if (Nodes.empty()) {
        paint.Text(Empty, QRect(S(12), S(10), width - S(24), height() - S(18)), 14, Regular,
                   p.Muted, FormatWrapEllipsis);
        return;
    }
    const int hovered = FHover ? RowAt(FPointer.y()) : -1;
    for (std::size_t row = 0; row < Rows.size(); ++row) {
        const int y = static_cast<int>(row) * S(38) - Offset;
        if (y + S(38) <= 0) continue;
        if (y >= height()) break;
        const int index = Rows[row];
        const TNode& node = Nodes[static_cast<std::size_t>(index)];
        const bool selected = index == Selected;
        const QRect line(0, y, width, S(36));
        if (selected) {
            paint.Round(line, 8, p.Soft, 0);
        } else if (static_cast<int>(row) == hovered && !node.Disabled) {
            paint.Round(line, 8, Alpha(p.Soft, 0.5), 0);
        }
        const int x = S(8) + node.Depth * S(24);
        if (HasChildren(index)) {
            paint.Icon(Expanded[static_cast<std::size_t>(index)] ? IconChevronDown
                                                                 : IconChevronRight,
                       x, y + S(10), S(16), p.Muted);
        }
        const int icon = node.Icon >= 0 ? node.Icon : IconFolder;
        TColor iconColour = icon == IconFolder ? p.Ink : p.AccentInk;
        if (node.Disabled) iconColour = p.Muted;
        if (selected) iconColour = p.AccentInk;
        paint.Icon(icon, x + S(24), y + S(8), S(20), iconColour);

        int nameRight = width - S(24);
        if (!node.Note.isEmpty()) {
            const int noteWidth =
                std::min(paint.TextWidth(node.Note, 12, Regular) + S(2), width / 3);
            const int noteLeft = width - S(12) - noteWidth;
            paint.Text(node.Note, QRect(noteLeft, y, noteWidth, S(36)), 12, Regular, p.Muted,
                       FormatRightEllipsis);
            nameRight = noteLeft - S(12);
        }
        const TColor ink = node.Disabled ? p.Muted : (selected ? p.AccentInk : p.Ink);
        paint.Text(node.Name, QRect(x + S(52), y, nameRight - x - S(52), S(36)), 14, Regular, ink,
                   FormatLine);
    }
}

int TUiTree::RowAt(int y) const {
    if (y + Offset < 0) return -1;
    const int row = (y + Offset) / S(38);
    return row < static_cast<int>(Rows.size()) ? row : -1;
}

void TUiTree::Toggle(int index) {
    Expanded.resize(Nodes.size(), false);
    const auto at = static_cast<std::size_t>(index);
    Expanded[at] = !Expanded[at];
    Rebuild();
}

void TUiTree::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return TUiScroll::mousePressEvent(event);
    if (focusPolicy() & Qt::ClickFocus) setFocus(Qt::MouseFocusReason);
    const QPoint at = event->position().toPoint();
    const int row = RowAt(at.y());
    if (row < 0) return;
    const int index = Rows[static_cast<std::size_t>(row)];
    const TNode& node = Nodes[static_cast<std::size_t>(index)];
    const int x = S(8) + node.Depth * S(24);
    if (HasChildren(index) && at.x() >= x - S(4) && at.x() < x + S(20)) {
        // The chevron: load or open/close, nothing else.
        if (node.Unloaded) {
            if (auto call = OnExpand) call(index);
        } else {
            Toggle(index);
        }
        return;
    }
    if (node.Disabled || index == Selected) return;
    Selected = index;
    update();
    if (auto call = OnSelect) call();
}

void TUiTree::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const int row = RowAt(event->position().toPoint().y());
    if (row < 0) return;
    const int index = Rows[static_cast<std::size_t>(row)];
    if (Nodes[static_cast<std::size_t>(index)].Unloaded) {
        if (auto call = OnExpand) call(index);
    } else if (HasChildren(index)) {
        Toggle(index);
    }
}

void TUiTree::MoveSelection(int step) {
    const auto it = std::find(Rows.begin(), Rows.end(), Selected);
    int row = static_cast<int>(it - Rows.begin());
    if (it == Rows.end()) {
        if (step < 0) return; // with nothing selected, Up has nowhere to go from
        row = -1;
    }
    for (row += step; row >= 0 && row < static_cast<int>(Rows.size()); row += step) {
        const int index = Rows[static_cast<std::size_t>(row)];
        if (Nodes[static_cast<std::size_t>(index)].Disabled) continue;
        Selected = index;
        const int top = row * S(38);
        if (top < Offset) {
            ScrollTo(top);
        } else if (top + S(38) > Offset + height()) {
            ScrollTo(top + S(38) - height());
        }
        update();
        if (auto call = OnSelect) call();
        return;
    }
}

void TUiTree::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    Expanded.resize(Nodes.size(), false);
    const bool selected = Selected >= 0 && Selected < static_cast<int>(Nodes.size());
    switch (key) {
    case Qt::Key_Right:
        if (selected && Nodes[static_cast<std::size_t>(Selected)].Unloaded && OnExpand) {
            auto call = OnExpand;
            call(Selected);
            return event->accept();
        }
        if (selected && HasChildren(Selected)) {
            Expanded[static_cast<std::size_t>(Selected)] = true;
            Rebuild();
            return event->accept();
        }
        break;
    case Qt::Key_Left:
        if (selected && HasChildren(Selected)) {
            Expanded[static_cast<std::size_t>(Selected)] = false;
            Rebuild();
            return event->accept();
        }
        break;
    case Qt::Key_Down:
    case Qt::Key_Up: MoveSelection(key == Qt::Key_Down ? 1 : -1); return event->accept();
    default: break;
    }
    TUiScroll::keyPressEvent(event);
}

} // namespace Ls::Ui
