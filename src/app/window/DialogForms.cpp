// The dialogs' common frame and the link prompt.

#include <algorithm>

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

void TDialogForm::FocusDefault(QWidget* control) {
    // The ring shows from the start, as after a Tab: the user sees at once
    // which choice Enter or Space takes.
    setAttribute(Qt::WA_KeyboardFocusChange, true);
    control->setFocus(Qt::TabFocusReason);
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

namespace {

// The prompt's geometry (96-dpi pixels): its width and least height, where
// the message starts, how tall it is at least and at most (whole lines of
// size 14; a longer message ends in an ellipsis), and what follows it.
constexpr int PromptWidth = 440;
constexpr int PromptHeight = 236;
constexpr int PromptInner = 392;
constexpr int PromptMessageTop = 46;
constexpr int PromptMessageLeast = 66;
constexpr int PromptMessageLines = 8;
constexpr int PromptMessageToButtons = 130; // message top + least height .. buttons
constexpr int PromptBelowButtons = 24;

} // namespace

TLinkPromptForm::TLinkPromptForm(QWidget* owner)
    : TDialogForm(owner, QStringLiteral("Link a computer"), PromptWidth, PromptHeight) {
    setObjectName(QStringLiteral("LinkPromptForm"));
    // A request from another computer must be seen whatever window is in front.
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);

    TitleText = new TUiText(this);
    TitleText->SetSize(22);
    TitleText->SetWeight(Strong);
    MessageText = new TUiText(this);
    MessageText->SetMuted(true);
    MessageText->SetFormat(FormatWrapEllipsis);
    CodeText = new TUiText(this);
    CodeText->SetSize(28);
    CodeText->SetWeight(Strong);
    CodeText->SetFormat(FormatCenteredLine);

    // Cancel first: the tab order runs left to right.
    CancelButton = new TUiButton(this);
    LinkButton = new TUiButton(this);
    LinkButton->SetCaption(QStringLiteral("Link"));
    LinkButton->SetKind(KindPrimary);
    LinkButton->SetBack(BackCard);
    LinkButton->OnClick = [this] { Answer(true); };
    CancelButton->SetCaption(QStringLiteral("Cancel"));
    CancelButton->SetKind(KindSecondary);
    CancelButton->SetBack(BackCard);
    CancelButton->OnClick = [this] { Answer(false); };
    setTabOrder(CancelButton, LinkButton);
    // Trust is granted only by a deliberate press: Enter says no.
    Primary = CancelButton;
    OnCancel = [this] { Once(false); };
    Arrange();
}

TLinkPromptForm::~TLinkPromptForm() {
    // Freed without an answer (the owner went): the asker still hears no.
    Once(false);
}

void TLinkPromptForm::Arrange() {
    // The message takes the whole lines it needs, so that a long name never
    // cuts a line through its glyphs; the code and the buttons move down.
    const int line = S(LineHeight(14));
    const int needed = TextHeight(Ppi(this), MessageText->Caption(), 14, Regular, S(PromptInner));
    const int message =
        std::max(std::min(needed, PromptMessageLines * line), S(PromptMessageLeast));
    const int extra = message - S(PromptMessageLeast);
    setFixedSize(S(PromptWidth), S(PromptHeight) + extra);
    TitleText->setGeometry(S(24), S(12), S(PromptInner), S(28));
    MessageText->setGeometry(S(24), S(PromptMessageTop), S(PromptInner), message);
    CodeText->setGeometry(S(24), S(PromptMessageTop) + message, S(PromptInner), S(44));
    const int top = S(PromptMessageTop + PromptMessageToButtons) + extra;
    const int link = LinkButton->Preferred();
    LinkButton->SetBounds(S(PromptWidth - PromptBelowButtons) - link, top, link, S(36));
    const int cancel = CancelButton->Preferred();
    CancelButton->SetBounds(LinkButton->x() - S(8) - cancel, top, cancel, S(36));
}

void TLinkPromptForm::Ask(const QString& title, const QString& code) {
    TitleText->SetCaption(QStringLiteral("Link with ") + title + QStringLiteral("?"));
    MessageText->SetCaption(
        title + QStringLiteral(" wants to sync folders with this computer. Link only if ") + title +
        QStringLiteral(" shows the same code:"));
    CodeText->SetCaption(code);
    Arrange();
    update();
}

void TLinkPromptForm::AskReset(const QString& title, const QString& code, bool folder) {
    setWindowTitle(QStringLiteral("Reset passcode"));
    TitleText->SetCaption(QStringLiteral("Reset passcode?"));
    MessageText->SetCaption(
        title +
        (folder ? QStringLiteral(" asks to reset the passcode of a folder in Larkspan.")
                : QStringLiteral(" asks to reset its Larkspan passcode.")) +
        QStringLiteral(" A new one can be set there in 48 hours. Reset only if you asked and the "
                       "iPhone shows the same code:"));
    CodeText->SetCaption(code);
    // "Reset" keeps the button's right edge; Cancel stays 8 pixels left of it.
    LinkButton->SetCaption(QStringLiteral("Reset"));
    Arrange();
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
        form->AskReset(ShownText(prompt.Title), ShownText(prompt.Code), prompt.Folder);
    } else {
        form->Ask(ShownText(prompt.Title), ShownText(prompt.Code));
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
    form->FocusDefault(form->CancelButton);
    return form;
}

void AnswerLinkPrompt(QWidget* prompt, bool yes) {
    if (auto* form = dynamic_cast<TLinkPromptForm*>(prompt)) form->Answer(yes);
}

} // namespace Ls
