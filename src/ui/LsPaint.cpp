#include <algorithm>
#include <vector>

#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

#include "ui/LsPaint.h"
#include "ui/LsUiInternal.h"

namespace Ls::Ui {

namespace {

constexpr QChar Ellipsis(0x2026);

// Control characters would be taken as line breaks, tabs or Qt's separator
// of length variants (U+009C); as data they are shown as blanks.
bool IsControl(QChar c) { return c.category() == QChar::Other_Control; }

// Text for the wrapping layout: line feeds stay line breaks, every other
// control character becomes a blank.
QString WrapText(const QString& text) {
    QString out = text;
    for (QChar& c : out) {
        if (c == QLatin1Char('\n')) {
            c = QChar::LineSeparator;
        } else if (IsControl(c)) {
            c = QLatin1Char(' ');
        }
    }
    return out;
}

// The lines of text wrapped to width: at word boundaries, inside a word only
// when the word alone is wider than the line.
std::vector<QTextLine> WrapLines(QTextLayout& layout, int width) {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    std::vector<QTextLine> lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(width, 1));
        lines.push_back(line);
    }
    layout.endLayout();
    return lines;
}

bool IsPathSeparator(QChar c) {
    return c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QChar(0x203A);
}

// Middle ellipsis that keeps the last path component whole when it fits.
QString PathElided(const QString& line, const QFontMetrics& metrics, int width) {
    if (metrics.horizontalAdvance(line) <= width) return line;
    int cut = -1;
    for (int i = static_cast<int>(line.size()) - 1; i > 0; --i) {
        if (IsPathSeparator(line[i])) {
            cut = i;
            break;
        }
    }
    if (cut > 0) {
        const QString tail = line.mid(cut);
        const int room = width - metrics.horizontalAdvance(tail);
        if (room >= metrics.horizontalAdvance(Ellipsis) * 2) {
            QString head = metrics.elidedText(line.left(cut), Qt::ElideRight, room);
            if (!head.isEmpty()) return head + tail;
        }
    }
    return metrics.elidedText(line, Qt::ElideMiddle, width);
}

Qt::Alignment Horizontal(unsigned format) {
    if (format & TextCenter) return Qt::AlignHCenter;
    if (format & TextRight) return Qt::AlignRight;
    return Qt::AlignLeft;
}

// Restores the painter's hints when it goes.
class THints {
public:
    THints(QPainter& painter, bool antialias)
        : FPainter(painter), FWas(painter.testRenderHint(QPainter::Antialiasing)) {
        FPainter.setRenderHint(QPainter::Antialiasing, antialias);
    }
    ~THints() { FPainter.setRenderHint(QPainter::Antialiasing, FWas); }
    THints(const THints&) = delete;
    THints& operator=(const THints&) = delete;

private:
    QPainter& FPainter;
    bool FWas;
};

} // namespace

QString SingleLine(const QString& text) {
    QString out = text;
    for (QChar& c : out) {
        if (IsControl(c) || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) {
            c = QLatin1Char(' ');
        }
    }
    return out;
}

QString ElidedLine(const QString& text, const QFont& font, int width, unsigned format) {
    const QFontMetrics metrics(font);
    const QString line = SingleLine(text);
    if (format & TextPathEllipsis) return PathElided(line, metrics, std::max(width, 0));
    if (format & TextEndEllipsis) {
        return metrics.elidedText(line, Qt::ElideRight, std::max(width, 0));
    }
    return line;
}

bool Elided(int ppi, const QString& text, const QRect& rect, double size, TWeight weight,
            unsigned format) {
    if (text.isEmpty()) return false;
    if (format & TextSingle) return TextWidth(ppi, text, size, weight) > rect.width();
    return TextHeight(ppi, text, size, weight, rect.width()) > rect.height();
}

int TextWidth(int ppi, const QString& text, double size, TWeight weight) {
    const QFontMetrics metrics(Font(S(ppi, size), weight));
    return metrics.horizontalAdvance(SingleLine(text));
}

int TextHeight(int ppi, const QString& text, double size, TWeight weight, int width) {
    QTextLayout layout(WrapText(text), Font(S(ppi, size), weight));
    const auto lines = static_cast<int>(WrapLines(layout, width).size());
    return std::max(lines, 1) * S(ppi, LineHeight(size));
}

QPainterPath RoundedPath(const QRectF& rect, double radius) {
    QPainterPath path;
    radius = std::min(radius, std::min(rect.width(), rect.height()) / 2);
    if (radius <= 0.5) {
        path.addRect(rect);
    } else {
        path.addRoundedRect(rect, radius, radius);
    }
    return path;
}

TPaint::TPaint(QPainter& painter, int ppi) : FPainter(painter), FPpi(ppi < 1 ? 96 : ppi) {
    InitResources();
}

void TPaint::Fill(const QRect& rect, TColor colour) { FPainter.fillRect(rect, Argb(colour)); }

void TPaint::Round(const QRect& rect, double radius, TColor fill, TColor border,
                   double borderWidth) {
    if (rect.width() <= 0 || rect.height() <= 0) return;
    const THints hints(FPainter, true);
    const double r = FPpi * radius / 96.0;
    if (fill >> 24) FPainter.fillPath(RoundedPath(QRectF(rect), r), Argb(fill));
    if (border >> 24) {
        // Inset by half the pen, so the whole outline lies inside the rectangle.
        const double w = std::max(FPpi * borderWidth / 96.0, 1.0);
        const QRectF outline(rect.x() + w / 2, rect.y() + w / 2, rect.width() - w,
                             rect.height() - w);
        QPen pen(Argb(border), w);
        pen.setJoinStyle(Qt::MiterJoin);
        FPainter.strokePath(RoundedPath(outline, std::max(r - w / 2, 0.0)), pen);
    }
}

void TPaint::Pill(const QRect& rect, TColor fill, TColor border) {
    Round(rect, rect.height() / 2.0 * 96.0 / FPpi, fill, border, 1);
}

void TPaint::Ellipse(const QRect& rect, TColor colour) {
    if (!(colour >> 24)) return;
    const THints hints(FPainter, true);
    QPainterPath path;
    path.addEllipse(QRectF(rect));
    FPainter.fillPath(path, Argb(colour));
}

void TPaint::Line(int x1, int y1, int x2, int y2, TColor colour, double width) {
    const THints hints(FPainter, false);
    QPen pen(Argb(colour), std::max(FPpi * width / 96.0, 1.0));
    pen.setCapStyle(Qt::FlatCap);
    FPainter.setPen(pen);
    FPainter.drawLine(x1, y1, x2, y2);
}

void TPaint::Icon(int icon, int x, int y, int size, TColor colour) {
    if (icon < 0 || icon >= IconCount || size <= 0) return;
    const double scale = static_cast<double>(size) / IconBox(icon);
    QTransform transform;
    transform.translate(x, y);
    transform.scale(scale, scale);
    QPen pen(Argb(colour), std::max(size * 1.5 / 24, 1.0));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    const THints hints(FPainter, true);
    FPainter.strokePath(transform.map(IconPath(icon)), pen);
}

void TPaint::Shadow(const QRect& rect, double radius) {
    constexpr TColor alphas[3] = {20, 10, 6};
    for (int k = 1; k <= 3; ++k) {
        Round(rect.adjusted(-k, -k, k, k), radius + k * 96.0 / FPpi, 0, alphas[k - 1] << 24, 1);
    }
}

void TPaint::Text(const QString& text, const QRect& rect, double size, TWeight weight,
                  TColor colour, unsigned format) {
    const QFont& font = Font(S(size), weight);
    FPainter.setFont(font);
    FPainter.setPen(Rgb(colour));
    if (!(format & TextSingle)) {
        DrawWrapped(text, rect, font, size, format);
        return;
    }
    Qt::Alignment align = Horizontal(format);
    if (format & TextVCenter) {
        align |= Qt::AlignVCenter;
    } else if (format & TextBottom) {
        align |= Qt::AlignBottom;
    } else {
        align |= Qt::AlignTop;
    }
    int flags = static_cast<int>(align) | Qt::TextSingleLine;
    if (format & TextNoClip) flags |= Qt::TextDontClip;
    FPainter.drawText(rect, flags, ElidedLine(text, font, rect.width(), format));
}

void TPaint::DrawWrapped(const QString& text, const QRect& rect, const QFont& font, double size,
                         unsigned format) {
    const QString wrapped = WrapText(text);
    QTextLayout layout(wrapped, font);
    const std::vector<QTextLine> lines = WrapLines(layout, rect.width());
    const QFontMetrics metrics(font);
    // Lines advance by the toolkit's line height, as TextHeight measures them.
    const int pitch = std::max(S(LineHeight(size)), 1);
    const bool clip = !(format & TextNoClip);
    auto shown = static_cast<int>(lines.size());
    if (clip && (format & TextEndEllipsis)) {
        shown = std::min(shown, std::max(rect.height() / pitch, 1));
    }
    if (clip) {
        FPainter.save();
        FPainter.setClipRect(rect, Qt::IntersectClip);
    }
    for (int i = 0; i < shown; ++i) {
        const QTextLine& line = lines[static_cast<std::size_t>(i)];
        QString part = wrapped.mid(line.textStart(), line.textLength());
        if (i == shown - 1 && shown < static_cast<int>(lines.size())) {
            // The last line that fits ends in an ellipsis.
            part = SingleLine(wrapped.mid(line.textStart()));
            part = metrics.elidedText(part, Qt::ElideRight, rect.width());
            if (!part.endsWith(Ellipsis)) {
                // What follows starts on a line of its own: the ellipsis still shows it.
                while (!part.isEmpty() &&
                       metrics.horizontalAdvance(part + Ellipsis) > rect.width()) {
                    part.chop(1);
                }
                part += Ellipsis;
            }
        }
        part = SingleLine(part);
        while (part.endsWith(QLatin1Char(' '))) part.chop(1);
        const int width = metrics.horizontalAdvance(part);
        int x = rect.x();
        if (format & TextCenter) {
            x += (rect.width() - width) / 2;
        } else if (format & TextRight) {
            x += rect.width() - width;
        }
        const int top = rect.y() + i * pitch + (pitch - metrics.height()) / 2;
        FPainter.drawText(QPointF(x, top + metrics.ascent()), part);
    }
    if (clip) FPainter.restore();
}

int TPaint::TextWidth(const QString& text, double size, TWeight weight) const {
    return Ui::TextWidth(FPpi, text, size, weight);
}

int TPaint::TextHeight(const QString& text, double size, TWeight weight, int width) const {
    return Ui::TextHeight(FPpi, text, size, weight, width);
}

} // namespace Ls::Ui
