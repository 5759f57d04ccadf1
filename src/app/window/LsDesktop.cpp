#include "app/window/LsDesktop.h"

#include <QDesktopServices>
#include <QLineEdit>
#include <QUrl>

#include "app/window/DialogBoxes.h"

namespace Ls {

bool ConfirmBox(QWidget* owner, const QString& title, const QString& text) {
    TQuestionForm box(owner, title, text, QStringLiteral("Yes"), QStringLiteral("No"));
    box.exec();
    return box.Yes;
}

void MessageBox(QWidget* owner, const QString& title, const QString& text) {
    TQuestionForm box(owner, title, text, QStringLiteral("OK"), QString());
    box.exec();
}

bool InputBox(QWidget* owner, const QString& title, const QString& prompt, QString& value,
              int icon) {
    TInputForm box(owner, title, prompt, value, icon);
    if (box.exec() != QDialog::Accepted) return false;
    value = box.Field->Edit->text();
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
