#pragma once
// The gallery's scenes: each lays out controls in their states on one sheet,
// with positions and sizes in 96-dpi pixels scaled to the sheet's ppi.

#include <functional>
#include <vector>

#include <QString>
#include <QWidget>

#include "ui/LsPaint.h"

namespace Gallery {

class TSheet {
public:
    TSheet(QWidget* root, int ppi) : Root(root), Ppi(ppi) {}

    QWidget* Root;
    int Ppi;
    // Controls drawn again with the keyboard focus, one at a time.
    std::vector<QWidget*> Focus;

    [[nodiscard]] int S(double x) const { return Ls::Ui::S(Ppi, x); }

    template <class T>
    T* Add(int x, int y, int w, int h) {
        auto* control = new T(Root);
        Place(control, x, y, w, h);
        return control;
    }
    // A small muted caption naming what stands below or beside it.
    void Label(int x, int y, int w, const QString& text);

private:
    void Place(QWidget* control, int x, int y, int w, int h);
};

struct TScene {
    QString Name;
    int Width; // 96-dpi pixels
    int Height;
    std::function<void(TSheet&)> Build;
};

[[nodiscard]] const std::vector<TScene>& Scenes();

} // namespace Gallery
