#include <array>
#include <charconv>
#include <vector>

#include "ui/LsPaint.h"
#include "ui/LsUiInternal.h"

namespace Ls::Ui {

namespace {

struct TIconText {
    int box;
    const char* path;
};

// Outlines on their design boxes, stroked (never filled) when drawn. Dots are
// small closed circles so that a stroke makes them solid.
constexpr std::array<TIconText, IconCount> IconTexts = {{
    // Plus
    {16, "M8 3V13M3 8H13"},
    // Folder: body with the tab raised on the left, and the front edge
    {24, "M3 6.5C3 5.67 3.67 5 4.5 5H9.4L11.4 7.5H19.5C20.33 7.5 21 8.17 21 9V17.5"
         "C21 18.33 20.33 19 19.5 19H4.5C3.67 19 3 18.33 3 17.5Z M3 10H21"},
    // Computer: monitor, stand, and a wireless arc beside it
    {16, "M1.5 3.5C1.5 2.95 1.95 2.5 2.5 2.5H10.5C11.05 2.5 11.5 2.95 11.5 3.5V9"
         "C11.5 9.55 11.05 10 10.5 10H2.5C1.95 10 1.5 9.55 1.5 9Z M6.5 10V13 M4 13.5H9"
         " M13.3 4.6C14.5 5.8 14.5 7.7 13.3 8.9"},
    // BothWays: one arrow right, one left
    {16, "M2.5 5.5H13.5 M10.5 2.5L13.5 5.5L10.5 8.5 M13.5 10.5H2.5 M5.5 7.5L2.5 10.5L5.5 13.5"},
    // Phone: rounded body and speaker slot
    {24, "M7 4.5C7 3.67 7.67 3 8.5 3H15.5C16.33 3 17 3.67 17 4.5V19.5C17 20.33 16.33 21 15.5 21"
         "H8.5C7.67 21 7 20.33 7 19.5Z M10.5 5.5H13.5"},
    // Check
    {16, "M3 8.5L6.5 12L13 4.5"},
    // Refresh: three quarters and a half of a circle, arrow head at its end
    {16, "M13 8C13 10.76 10.76 13 8 13C5.24 13 3 10.76 3 8C3 5.24 5.24 3 8 3"
         "C9.33 3 10.6 3.52 11.54 4.46 M11.9 1.8V4.8H8.9"},
    // More: three dots
    {20, "M3.65 10C3.65 9.53 4.03 9.15 4.5 9.15C4.97 9.15 5.35 9.53 5.35 10C5.35 10.47 4.97 10.85"
         " 4.5 10.85C4.03 10.85 3.65 10.47 3.65 10Z M9.15 10C9.15 9.53 9.53 9.15 10 9.15C10.47 9.15"
         " 10.85 9.53 10.85 10C10.85 10.47 10.47 10.85 10 10.85C9.53 10.85 9.15 10.47 9.15 10Z"
         " M14.65 10C14.65 9.53 15.03 9.15 15.5 9.15C15.97 9.15 16.35 9.53 16.35 10C16.35 10.47"
         " 15.97 10.85 15.5 10.85C15.03 10.85 14.65 10.47 14.65 10Z"},
    // Alert: triangle, bar and dot
    {20, "M10 2.8L18.2 16.8H1.8Z M10 7.5V11.3 M9.5 14.2C9.5 13.92 9.72 13.7 10 13.7"
         "C10.28 13.7 10.5 13.92 10.5 14.2C10.5 14.48 10.28 14.7 10 14.7C9.72 14.7 9.5 14.48"
         " 9.5 14.2Z"},
    // ArrowDown
    {16, "M8 2.5V13.5 M3.5 9L8 13.5L12.5 9"},
    // ArrowUp
    {16, "M8 13.5V2.5 M3.5 7L8 2.5L12.5 7"},
    // Trash: lid, handle, bin and two ribs
    {16, "M2.5 4.5H13.5 M6 4.5V3C6 2.72 6.22 2.5 6.5 2.5H9.5C9.78 2.5 10 2.72 10 3V4.5"
         " M3.8 4.5L4.6 13C4.65 13.28 4.9 13.5 5.2 13.5H10.8C11.1 13.5 11.35 13.28 11.4 13"
         "L12.2 4.5 M6.5 7V11 M9.5 7V11"},
    // ChevronRight
    {24, "M9.5 6L15.5 12L9.5 18"},
    // ChevronDown
    {24, "M6 9.5L12 15.5L18 9.5"},
    // Drive: two stacked boxes with a dot each
    {20, "M2.5 4.5C2.5 3.67 3.17 3 4 3H16C16.83 3 17.5 3.67 17.5 4.5V8C17.5 8.83 16.83 9.5 16 9.5"
         "H4C3.17 9.5 2.5 8.83 2.5 8Z M2.5 12C2.5 11.17 3.17 10.5 4 10.5H16C16.83 10.5 17.5 11.17"
         " 17.5 12V15.5C17.5 16.33 16.83 17 16 17H4C3.17 17 2.5 16.33 2.5 15.5Z M4.9 6.25"
         "C4.9 5.92 5.17 5.65 5.5 5.65C5.83 5.65 6.1 5.92 6.1 6.25C6.1 6.58 5.83 6.85 5.5 6.85"
         "C5.17 6.85 4.9 6.58 4.9 6.25Z M4.9 13.75C4.9 13.42 5.17 13.15 5.5 13.15C5.83 13.15 6.1"
         " 13.42 6.1 13.75C6.1 14.08 5.83 14.35 5.5 14.35C5.17 14.35 4.9 14.08 4.9 13.75Z"},
    // Download: arrow down into a tray
    {24, "M12 3.5V14.5 M7.5 10L12 14.5L16.5 10 M4 14.5V18.5C4 19.33 4.67 20 5.5 20H18.5"
         "C19.33 20 20 19.33 20 18.5V14.5"},
    // Pause: two bars
    {16, "M5.5 3.5V12.5 M10.5 3.5V12.5"},
}};

bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ','; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// How many numbers one use of a command takes; 0 for none (Z, unknown).
int Arity(char command) {
    switch (command) {
    case 'M':
    case 'L': return 2;
    case 'H':
    case 'V': return 1;
    case 'C': return 6;
    default: return 0;
    }
}

// Applies the path text's figures to a QPainterPath, keeping the current
// point and the figure's start as the text defines them (Qt's own current
// point after closeSubpath is not the figure's start).
class TPathBuilder {
public:
    void Command(char c) {
        FCommand = c;
        FCount = 0;
        if (c == 'Z') {
            if (FOpen) FPath.closeSubpath();
            FOpen = false;
            FCurrent = FStart;
            FCommand = 0;
        }
    }

    void Number(float value) {
        const int arity = Arity(FCommand);
        if (arity == 0) return; // numbers without a command that takes any
        FArgs[FCount++] = value;
        if (FCount < arity) return;
        FCount = 0;
        Apply();
    }

    QPainterPath Take() { return std::move(FPath); }

private:
    void Open() {
        if (!FOpen) FPath.moveTo(FCurrent);
        FOpen = true;
    }

    void Apply() {
        switch (FCommand) {
        case 'M':
            FCurrent = FStart = QPointF(FArgs[0], FArgs[1]);
            FPath.moveTo(FCurrent);
            FOpen = true;
            FCommand = 'L';
            break;
        case 'L': LineTo(QPointF(FArgs[0], FArgs[1])); break;
        case 'H': LineTo(QPointF(FArgs[0], FCurrent.y())); break;
        case 'V': LineTo(QPointF(FCurrent.x(), FArgs[0])); break;
        case 'C':
            Open();
            FCurrent = QPointF(FArgs[4], FArgs[5]);
            FPath.cubicTo(QPointF(FArgs[0], FArgs[1]), QPointF(FArgs[2], FArgs[3]), FCurrent);
            break;
        default: break;
        }
    }

    void LineTo(QPointF to) {
        Open();
        FPath.lineTo(to);
        FCurrent = to;
    }

    QPainterPath FPath;
    QPointF FCurrent{0, 0};
    QPointF FStart{0, 0};
    bool FOpen = false;
    char FCommand = 0;
    std::array<float, 6> FArgs{};
    int FCount = 0;
};

struct TIconSet {
    std::array<QPainterPath, IconCount> paths;
};

const TIconSet& Icons() {
    static const TIconSet set = [] {
        TIconSet s;
        for (int i = 0; i < IconCount; ++i) s.paths[i] = ParseIconPath(IconTexts[i].path);
        return s;
    }();
    return set;
}

} // namespace

QPainterPath ParseIconPath(std::string_view text) {
    TPathBuilder builder;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (IsSeparator(c)) {
            ++i;
        } else if (IsLetter(c)) {
            builder.Command(c >= 'a' ? static_cast<char>(c - 'a' + 'A') : c);
            ++i;
        } else {
            // A number runs to the next separator or letter; one that cannot
            // be read whole counts as 0.
            std::size_t end = i;
            while (end < text.size() && !IsSeparator(text[end]) && !IsLetter(text[end])) ++end;
            float value = 0;
            const char* first = text.data() + i;
            const char* last = text.data() + end;
            if (*first == '+') ++first;
            const auto [stop, error] = std::from_chars(first, last, value);
            if (error != std::errc() || stop != last) value = 0;
            builder.Number(value);
            i = end;
        }
    }
    return builder.Take();
}

const QPainterPath& IconPath(int icon) {
    static const QPainterPath none;
    if (icon < 0 || icon >= IconCount) return none;
    return Icons().paths[static_cast<std::size_t>(icon)];
}

int IconBox(int icon) {
    if (icon < 0 || icon >= IconCount) return 0;
    return IconTexts[static_cast<std::size_t>(icon)].box;
}

} // namespace Ls::Ui
