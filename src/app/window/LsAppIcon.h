#pragma once
// The program's icon, drawn at run time in the shape of the installed
// scalable icon: an accent square with the two-way arrows.

#include <QIcon>

namespace Ls {

[[nodiscard]] QIcon AppIcon();

} // namespace Ls
