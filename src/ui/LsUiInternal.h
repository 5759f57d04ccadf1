#pragma once
// Shared between the toolkit's own files only.

#include <QRect>
#include <QString>

namespace Ls::Ui {

// Loads the fonts and builds the icon paths once; what every TPaint needs.
void InitResources();
void LoadFonts();
void SetDark(bool dark);
// Lets assistive tools name, press and toggle the custom-drawn controls.
void InstallAccessibility();
// The style sheet that gives a scroll bar the current palette.
[[nodiscard]] QString ScrollBarSheet();

// The right and bottom edges as the toolkit counts them: left + width.
[[nodiscard]] inline int Right(const QRect& r) { return r.x() + r.width(); }
[[nodiscard]] inline int Bottom(const QRect& r) { return r.y() + r.height(); }

} // namespace Ls::Ui
