#pragma once
// What the main window uses when no test stands in for it: its own Yes/No
// box, message box and one-line input box (DialogBoxes.h), the desktop's
// file manager and web browser. Texts are shown as plain text, never as
// markup.

#include <QString>

class QWidget;

namespace Ls {

[[nodiscard]] bool ConfirmBox(QWidget* owner, const QString& title, const QString& text);
void MessageBox(QWidget* owner, const QString& title, const QString& text);
// icon: the field's (a Ui::TIcon).
[[nodiscard]] bool InputBox(QWidget* owner, const QString& title, const QString& prompt,
                            QString& value, int icon = 2);
void OpenFolderDefault(const QString& path);
void OpenUrlDefault(const QString& address);
// A caption for a menu item: "&" stays an "&", never a shortcut mark.
[[nodiscard]] QString MenuText(const QString& text);

} // namespace Ls
