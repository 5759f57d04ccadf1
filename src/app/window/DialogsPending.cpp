// Stand-in for the add-pair window until it is built: it says that it comes
// later.

#include <QMessageBox>

#include "app/window/Dialogs.h"
#include "ui/LsWidgets.h"

namespace Ls {

namespace {

const QString LaterText = QStringLiteral("This window comes in a later build.");

void SayLater(QWidget* owner, const QString& title) {
    QMessageBox box(QMessageBox::Information, title, LaterText, QMessageBox::Ok, owner);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace

bool RunAddPair(QWidget* owner, TAppController&, const std::string&) {
    SayLater(owner, QStringLiteral("Add folder pair"));
    return false;
}

} // namespace Ls
