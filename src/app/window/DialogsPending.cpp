// Stand-ins for the dialogs until their windows are built: the linking and
// add-pair windows say that they come later, and a link request or a
// passcode reset is answered in a plain Yes/No box. Nothing here shows text
// as markup: titles come from peers.

#include <memory>

#include <QMessageBox>
#include <QPushButton>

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

QString PromptText(const TPrompt& prompt) {
    const QString title = Ui::Text(prompt.Title);
    const QString code = Ui::Text(prompt.Code);
    if (prompt.Reset)
        return title +
               (prompt.Folder
                    ? QStringLiteral(" asks to reset the passcode of a folder in Larkspan.")
                    : QStringLiteral(" asks to reset its Larkspan passcode.")) +
               QStringLiteral(" A new one can be set there in 48 hours. Reset only if you asked "
                              "and the iPhone shows the same code:\n\n") +
               code;
    return title + QStringLiteral(" wants to sync folders with this computer. Link only if ") +
           title + QStringLiteral(" shows the same code:\n\n") + code;
}

} // namespace

TLinkResult RunAddPhone(QWidget* owner, TAppController&, const std::string&) {
    SayLater(owner, QStringLiteral("Add iPhone"));
    return {};
}

TLinkResult RunAddComputer(QWidget* owner, TAppController&) {
    SayLater(owner, QStringLiteral("Add computer"));
    return {};
}

bool RunAddPair(QWidget* owner, TAppController&, const std::string&) {
    SayLater(owner, QStringLiteral("Add folder pair"));
    return false;
}

QWidget* OpenLinkPrompt(QWidget* owner, const TPrompt& prompt, std::function<void(bool)> answer) {
    const QString title =
        prompt.Reset ? QStringLiteral("Reset passcode?")
                     : QStringLiteral("Link with ") + Ui::Text(prompt.Title) + QStringLiteral("?");
    auto* box = new QMessageBox(QMessageBox::Question, title, PromptText(prompt),
                                QMessageBox::NoButton, owner);
    box->setTextFormat(Qt::PlainText);
    QPushButton* yes = box->addButton(
        prompt.Reset ? QStringLiteral("Reset") : QStringLiteral("Link"), QMessageBox::YesRole);
    box->addButton(QStringLiteral("Cancel"), QMessageBox::NoRole);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    // Once, whichever way the box closes.
    auto once = std::make_shared<std::function<void(bool)>>(std::move(answer));
    QObject::connect(box, &QMessageBox::finished, box, [box, yes, once] {
        if (!*once) return;
        auto call = std::move(*once);
        *once = nullptr;
        call(box->clickedButton() == yes);
    });
    QObject::connect(box, &QObject::destroyed, [once] {
        if (!*once) return;
        auto call = std::move(*once);
        *once = nullptr;
        call(false);
    });
    box->show();
    box->raise();
    box->activateWindow();
    return box;
}

} // namespace Ls
