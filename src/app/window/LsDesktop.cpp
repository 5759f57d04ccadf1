#include "app/window/LsDesktop.h"

#include <QDesktopServices>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QUrl>

namespace Ls {

bool ConfirmBox(QWidget* owner, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, owner);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

bool InputBox(QWidget* owner, const QString& title, const QString& prompt, QString& value) {
    QInputDialog box(owner);
    box.setWindowTitle(title);
    box.setLabelText(prompt);
    box.setTextValue(value);
    for (QLabel* label : box.findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
    if (box.exec() != QDialog::Accepted) return false;
    value = box.textValue();
    return true;
}

void OpenFolderDefault(const QString& path) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void OpenUrlDefault(const QString& address) { QDesktopServices::openUrl(QUrl(address)); }

QString MenuText(const QString& text) {
    QString out = text;
    out.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return out;
}

} // namespace Ls
