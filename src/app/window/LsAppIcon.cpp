#include "app/window/LsAppIcon.h"

#include <QPainter>
#include <QPixmap>

#include "ui/LsPaint.h"

namespace Ls {

namespace {

QPixmap IconPixmap(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawn on a 64-unit box: the square's corner radius 14, the arrows
    // inside a 40-unit square in the middle.
    const double unit = size / 64.0;
    painter.setPen(Qt::NoPen);
    painter.setBrush(Ui::Rgb(Ui::LightPalette.Accent));
    painter.drawRoundedRect(QRectF(0, 0, size, size), 14 * unit, 14 * unit);
    QTransform place;
    place.translate(12 * unit, 12 * unit);
    place.scale(40 * unit / Ui::IconBox(Ui::IconBothWays),
                40 * unit / Ui::IconBox(Ui::IconBothWays));
    QPen pen(Qt::white, 5 * unit);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(place.map(Ui::IconPath(Ui::IconBothWays)));
    return pixmap;
}

} // namespace

QIcon AppIcon() {
    static const QIcon icon = [] {
        QIcon made;
        for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) made.addPixmap(IconPixmap(size));
        return made;
    }();
    return icon;
}

} // namespace Ls
