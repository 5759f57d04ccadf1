#pragma once
// The scrolling lists: linked or found devices, folder-pair cards, the
// activity log and the lazily loaded folder tree. The owner fills the rows
// (text from peers and disks included: it is always drawn as plain text),
// calls Changed, and hears back through the On... callables.

#include <functional>
#include <vector>

#include <QPoint>
#include <QRect>
#include <QString>

#include "ui/LsWidgets.h"

class QTimer;

namespace Ls::Ui {

class TUiDeviceList : public TUiScroll {
public:
    struct TItem {
        QString Title;
        QString Status;
        double Progress = -1; // negative: no bar; else the fraction done
        bool Computer = false;
        bool Offline = false; // out of the network now: a badge on its icon
    };

    explicit TUiDeviceList(QWidget* parent = nullptr);

    std::vector<TItem> Items;
    int Selected = -1;
    QString Empty;
    std::function<void(int index)> OnSelect;
    std::function<void(int index, QPoint screen)> OnMenu;

    void Changed();
    // In client coordinates; empty for an index out of range.
    [[nodiscard]] QRect ItemRect(int index) const;
    // The item at a client y, or -1.
    [[nodiscard]] int ItemAt(int y) const;
    [[nodiscard]] QString ToolTipAt(QPoint point) const override;

protected:
    void Relayout() override;
    void Draw(TPaint& paint) override;
    void mousePressEvent(QMouseEvent* event) override;
    // Up and Down select; the menu key (or Shift+F10) opens the item's menu.
    void keyPressEvent(QKeyEvent* event) override;

private:
    [[nodiscard]] int ItemHeight(const TItem& item) const;
    [[nodiscard]] QRect TextRect(const QRect& item) const;
    void Select(int index);
};

class TUiPairList : public TUiScroll {
public:
    struct TCard {
        QString Title;
        QString Local;  // the folder on this computer
        QString Remote; // the folder on the linked device
        int State = 3;  // 0 synced, 1 syncing, 2 needs attention, 4 paused, else no state icon
        QString StateText;
        double Progress = 0;  // with State 1
        QString ProgressText; // with State 1
        QString Message;      // with State 2
        QString Action;       // with State 2: the action button's caption; empty for none
        bool RemoteIsComputer = false;
    };

    explicit TUiPairList(QWidget* parent = nullptr);

    std::vector<TCard> Cards;
    QString Empty;
    std::function<void(int card, QPoint screen)> OnMenu;
    std::function<void(int card)> OnAction;
    std::function<void(int card)> OnOpen;
    // Everything that needs the user in the card's pair: a click on the
    // card outside its dots and button, or Enter on the current card.
    std::function<void(int card)> OnDetails;
    // The card the keyboard is on (-1 none), ringed while the list has the
    // keyboard focus: Up and Down move it, Enter opens its details, Space
    // presses its button, the menu key (or Shift+F10) opens its menu.
    int Current = -1;

    // Layout caches: content tops and heights per card; the menu dots and
    // action buttons as last drawn (client coordinates, empty when not
    // drawn); the part held down: 2 x card for the dots, 2 x card + 1 for the
    // action button, -1 none.
    std::vector<int> Tops;
    std::vector<int> Heights;
    std::vector<QRect> MenuRects;
    std::vector<QRect> ActionRects;
    int PressedPart = -1;

    void Changed();
    [[nodiscard]] int CardHeight(const TCard& card, int width) const;
    // The height all cards need at a width, gaps included (the owner sizes
    // the list with it).
    [[nodiscard]] int Needed(int width) const;
    [[nodiscard]] int CardAt(int y) const;
    [[nodiscard]] QString ToolTipAt(QPoint point) const override;
    // Scrolls so that the card shows whole (its top when it is taller).
    void ShowCard(int index);

protected:
    void Relayout() override;
    void Draw(TPaint& paint) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    // The whole texts of a card whose title or folders were shortened as
    // last drawn (empty when none was), for its tooltip.
    std::vector<QString> FTips;
    int FPressedCard = -1;
    int FClickedCard = -1;
    bool FAfterDouble = false;
    QTimer* FClickTimer = nullptr;
    [[nodiscard]] int MessageHeight(const TCard& card, int width) const;
    [[nodiscard]] int PartAt(QPoint point) const;
    void DrawCard(TPaint& paint, int index, const QRect& card);
    void DrawPaths(TPaint& paint, const TCard& card, int left, int right, int y);
    void DrawProgress(TPaint& paint, const TCard& card, const QRect& area);
    void DrawMessage(TPaint& paint, int index, const QRect& area);
};

class TUiActivityList : public TUiScroll {
public:
    // The row's icon.
    enum TKind : int {
        KindBothWays = 0,
        KindReceived = 1,
        KindSent = 2,
        KindWarning = 3,
        KindDeleted = 4,
    };
    struct TRow {
        int Kind = KindBothWays;
        QString Line;
        QString Detail;
        QString Time;
    };

    explicit TUiActivityList(QWidget* parent = nullptr);

    std::vector<TRow> Rows;
    QString Empty;

    void Changed();
    [[nodiscard]] QString ToolTipAt(QPoint point) const override;

protected:
    void Relayout() override;
    void Draw(TPaint& paint) override;
    // Up, Down, Page Up, Page Down, Home and End scroll (a tab stop, ringed
    // while it has the keyboard focus).
    void keyPressEvent(QKeyEvent* event) override;

private:
    [[nodiscard]] QRect LineRect(const TRow& row, int y) const;
    [[nodiscard]] QRect DetailRect(const TRow& row, int y) const;
};

class TUiTree : public TUiScroll {
public:
    struct TNode {
        QString Name;
        int Depth = 0; // 0 for the top level
        bool Disabled = false;
        QString Note;
        int Tag = 0;           // the owner's
        bool Unloaded = false; // has children not loaded yet
        int Icon = IconNone;   // IconNone: the folder icon
    };

    explicit TUiTree(QWidget* parent = nullptr);

    // In display order: a node's descendants follow it, deeper.
    std::vector<TNode> Nodes;
    std::vector<bool> Expanded;
    std::vector<int> Rows; // the visible nodes
    int Selected = -1;
    QString Empty;
    std::function<void()> OnSelect;
    std::function<void(int node)> OnExpand; // load that node's children

    [[nodiscard]] bool HasChildren(int index) const;
    // Inserts children directly after the node, one level deeper; the node
    // becomes loaded and expanded, the selection stays on its node.
    void InsertChildren(int index, std::vector<TNode> children);
    void Rebuild();
    void ExpandTo(int index);
    // After the owner replaced Nodes: everything collapsed but the first node.
    void Changed();

protected:
    void Relayout() override;
    void Draw(TPaint& paint) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    [[nodiscard]] int RowAt(int y) const;
    void Toggle(int index);
    void MoveSelection(int step);
};

} // namespace Ls::Ui
