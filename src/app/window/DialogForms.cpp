// The dialogs' common frame and the link prompt.

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>

#include "app/window/DialogForms.h"
#include "ui/LsPaint.h"

namespace Ls {

using namespace Ls::Ui;

// --- TDialogForm ---

TDialogForm::TDialogForm(QWidget* owner, const QString& caption, int width, int height)
    : QDialog(owner) {
    setWindowTitle(caption);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    SetClientSize(width, height);
}

int TDialogForm::S(double x) const { return Ui::S(Ppi(this), x); }

void TDialogForm::SetClientSize(int width, int height) { setFixedSize(S(width), S(height)); }

void TDialogForm::PlaceRight(TUiButton* button, int right, int top, int height, int width) {
    const int w = width > 0 ? width : button->Preferred();
    button->SetBounds(S(right) - w, S(top), w, S(height));
}

void TDialogForm::reject() {
    if (OnCancel) OnCancel();
    QDialog::reject();
}

void TDialogForm::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Rgb(Pal().Card));
}

void TDialogForm::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        event->accept();
        if (Primary && Primary->isEnabled() && !event->isAutoRepeat()) Primary->Press();
        return;
    }
    // Escape reaches reject() through QDialog.
    QDialog::keyPressEvent(event);
}

// --- TLinkPromptForm ---

TLinkPromptForm::TLinkPromptForm(QWidget* owner)
    : TDialogForm(owner, QStringLiteral("Link a computer"), 440, 236) {
    setObjectName(QStringLiteral("LinkPromptForm"));
    // A request from another computer must be seen whatever window is in front.
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);

    TitleText = new TUiText(this);
    TitleText->setGeometry(S(24), S(12), S(392), S(28));
    TitleText->Size = 22;
    TitleText->Weight = Strong;
    MessageText = new TUiText(this);
    MessageText->setGeometry(S(24), S(46), S(392), S(66));
    MessageText->Muted = true;
    MessageText->Format = FormatWrap;
    CodeText = new TUiText(this);
    CodeText->setGeometry(S(24), S(112), S(392), S(44));
    CodeText->Size = 28;
    CodeText->Weight = Strong;
    CodeText->Format = FormatCenteredLine;

    // Cancel first: the tab order runs left to right.
    CancelButton = new TUiButton(this);
    LinkButton = new TUiButton(this);
    LinkButton->SetCaption(QStringLiteral("Link"));
    LinkButton->Kind = KindPrimary;
    LinkButton->Back = BackCard;
    LinkButton->OnClick = [this] { Answer(true); };
    CancelButton->SetCaption(QStringLiteral("Cancel"));
    CancelButton->Kind = KindSecondary;
    CancelButton->Back = BackCard;
    CancelButton->OnClick = [this] { Answer(false); };
    PlaceRight(LinkButton, 416, 176, 36);
    CancelButton->SetBounds(LinkButton->x() - S(8) - CancelButton->Preferred(), S(176),
                            CancelButton->Preferred(), S(36));
    setTabOrder(CancelButton, LinkButton);
    Primary = LinkButton;
    OnCancel = [this] { Once(false); };
}

TLinkPromptForm::~TLinkPromptForm() {
    // Freed without an answer (the owner went): the asker still hears no.
    Once(false);
}

void TLinkPromptForm::Ask(const QString& title, const QString& code) {
    TitleText->Caption = QStringLiteral("Link with ") + title + QStringLiteral("?");
    MessageText->Caption =
        title + QStringLiteral(" wants to sync folders with this computer. Link only if ") + title +
        QStringLiteral(" shows the same code:");
    CodeText->Caption = code;
    update();
}

void TLinkPromptForm::AskReset(const QString& title, const QString& code, bool folder) {
    setWindowTitle(QStringLiteral("Reset passcode"));
    TitleText->Caption = QStringLiteral("Reset passcode?");
    MessageText->Caption =
        title +
        (folder ? QStringLiteral(" asks to reset the passcode of a folder in Larkspan.")
                : QStringLiteral(" asks to reset its Larkspan passcode.")) +
        QStringLiteral(" A new one can be set there in 48 hours. Reset only if you asked and the "
                       "iPhone shows the same code:");
    CodeText->Caption = code;
    const int right = LinkButton->x() + LinkButton->width();
    LinkButton->SetCaption(QStringLiteral("Reset"));
    const int width = LinkButton->Preferred();
    LinkButton->SetBounds(right - width, LinkButton->y(), width, LinkButton->height());
    CancelButton->SetBounds(LinkButton->x() - S(8) - CancelButton->width(), CancelButton->y(),
                            CancelButton->width(), CancelButton->height());
    update();
}

void TLinkPromptForm::Answer(bool yes) {
    if (Answered) return;
    Once(yes);
    close();
}

void TLinkPromptForm::Once(bool yes) {
    if (Answered) return;
    Answered = true;
    if (auto answer = std::move(OnAnswer)) {
        OnAnswer = nullptr;
        answer(yes);
    }
}

QWidget* OpenLinkPrompt(QWidget* owner, const TPrompt& prompt, std::function<void(bool)> answer) {
    // No parent: a window-modal dialog open on the owner (adding a phone)
    // must not block the answer. The owner closes or frees it itself.
    auto* form = new TLinkPromptForm(nullptr);
    form->OnAnswer = std::move(answer);
    if (prompt.Reset) {
        form->AskReset(Text(prompt.Title), Text(prompt.Code), prompt.Folder);
    } else {
        form->Ask(Text(prompt.Title), Text(prompt.Code));
    }
    // Centred on the screen: the main window may be hidden in the tray.
    const QScreen* screen =
        owner && owner->screen() ? owner->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->availableGeometry();
        form->move(area.center() - QPoint(form->width() / 2, form->height() / 2));
    }
    form->show();
    form->raise();
    form->activateWindow();
    form->LinkButton->setFocus(Qt::OtherFocusReason);
    return form;
}

} // namespace Ls
