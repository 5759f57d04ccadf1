#pragma once
// The desktop's standard pieces the main window uses when no test stands in
// for them: a Yes/No box, a one-line input box, the file manager and the web
// browser. Texts are shown as plain text, never as markup.

#include <QString>

class QWidget;

namespace Ls {

[[nodiscard]] bool ConfirmBox(QWidget* owner, const QString& title, const QString& text);
[[nodiscard]] bool InputBox(QWidget* owner, const QString& title, const QString& prompt,
                            QString& value);
void OpenFolderDefault(const QString& path);
void OpenUrlDefault(const QString& address);
// A caption for a menu item: "&" stays an "&", never a shortcut mark.
[[nodiscard]] QString MenuText(const QString& text);

} // namespace Ls
