#pragma once
// The folder picker: the desktop's own, through the freedesktop portal's
// file chooser on the session bus where a portal runs; otherwise Qt's
// folder dialog in the program's palette and font. Opens at the current
// value when it is a folder, else at the home folder.

#include <QDBusConnection>
#include <QString>

class QWidget;

namespace Ls {

// Where the picker opens: start when it names a folder, else the home folder.
[[nodiscard]] QString PickerStart(const QString& start);

// The chosen folder, or empty when the user cancelled. Modal: runs an event
// loop until the user chose.
[[nodiscard]] QString PickFolder(QWidget* owner, const QString& start,
                                 const QDBusConnection& bus = QDBusConnection::sessionBus());

// The portal part alone: false when no portal's file chooser answered (the
// caller falls back); otherwise chosen is the folder or empty for cancel.
[[nodiscard]] bool PortalPickFolder(QWidget* owner, const QString& start,
                                    const QDBusConnection& bus, QString& chosen);

} // namespace Ls
