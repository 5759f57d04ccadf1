#include "app/window/LsAppIcon.h"

#include <QPainter>
#include <QPixmap>

#include "ui/LsPaint.h"

namespace Ls {

namespace {

QPixmap IconPixmap(int size, int look = TraySynced) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawn on a 64-unit box: the square's corner radius 14, the arrows
    // inside a 40-unit square in the middle.
    const double unit = size / 64.0;
    painter.setPen(Qt::NoPen);
    const bool grey = look == TrayOffline || look == TrayPaused;
    painter.setBrush(Ui::Rgb(grey ? Ui::LightPalette.Muted : Ui::LightPalette.Accent));
    painter.drawRoundedRect(QRectF(0, 0, size, size), 14 * unit, 14 * unit);
    const Ui::TIcon shape = look == TrayPaused ? Ui::IconPause : Ui::IconBothWays;
    QTransform place;
    place.translate(12 * unit, 12 * unit);
    place.scale(40 * unit / Ui::IconBox(shape), 40 * unit / Ui::IconBox(shape));
    QPen pen(Qt::white, 5 * unit);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(place.map(Ui::IconPath(shape)));
    if (look == TraySyncing || look == TrayAttention) {
        // A badge in the bottom-right corner, ringed in white to stand out.
        const Ui::TColor badge =
            look == TrayAttention ? Ui::LightPalette.Warning : Ui::LightPalette.AccentInk;
        painter.setPen(QPen(Qt::white, 4 * unit));
        painter.setBrush(Ui::Rgb(badge));
        painter.drawEllipse(QRectF(38 * unit, 38 * unit, 24 * unit, 24 * unit));
    }
    return pixmap;
}

QIcon Made(int look) {
    QIcon made;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256})
        made.addPixmap(IconPixmap(size, look));
    return made;
}

} // namespace

QIcon TrayIconFor(int look) {
    static const QIcon icons[] = {Made(TraySynced), Made(TraySyncing), Made(TrayAttention),
                                  Made(TrayOffline), Made(TrayPaused)};
    return icons[look >= 0 && look <= TrayPaused ? look : TraySynced];
}

QIcon AppIcon() {
    static const QIcon icon = [] {
        QIcon made;
        for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) made.addPixmap(IconPixmap(size));
        return made;
    }();
    return icon;
}

} // namespace Ls
