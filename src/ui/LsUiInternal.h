#pragma once
// Shared between the toolkit's own files only.

#include <QRect>

namespace Ls::Ui {

// Loads the fonts and builds the icon paths once; what every TPaint needs.
void InitResources();
void LoadFonts();
void SetDark(bool dark);

// The right and bottom edges as the toolkit counts them: left + width.
[[nodiscard]] inline int Right(const QRect& r) { return r.x() + r.width(); }
[[nodiscard]] inline int Bottom(const QRect& r) { return r.y() + r.height(); }

} // namespace Ls::Ui
