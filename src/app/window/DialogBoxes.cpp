/*
 * Lays out the question, message and input boxes and turns a button press into a dialog result.
 * The constructors create and place all the controls, so a box has its final size before it is
 * shown. Showing it sets the focus first and calls BoxOpened last, so a hook finds the box ready
 * to answer. The outcome stays in the form for the caller: Yes for a question, the field's text
 * for an input.
 */
#include "app/window/DialogBoxes.h"

#include <algorithm>

#include <QLineEdit>
#include <QShowEvent>

namespace Ls {

using namespace Ls::Ui;

namespace {

// The boxes' geometry (96-dpi pixels): width, padding, the text's width,
// the most lines a message shows (the rest ends in an ellipsis), gaps.
constexpr int BoxWidth = 440;
constexpr int BoxPad = 24;
constexpr int BoxInner = BoxWidth - 2 * BoxPad;
constexpr int BoxMessageLines = 24;
constexpr int BoxButtonGap = 24;
constexpr int BoxButtonHeight = 36;
constexpr int BoxFieldHeight = 40;

} // namespace

TQuestionForm::TQuestionForm(QWidget* owner, const QString& caption, const QString& text,
                             const QString& yes, const QString& no)
    : TDialogForm(owner, caption, BoxWidth, 120) {
    setObjectName(QStringLiteral("QuestionForm"));
    MessageText = new TUiText(this, text);
    MessageText->SetFormat(FormatWrapEllipsis);
    const int line = S(LineHeight(14));
    const int needed = TextHeight(Ppi(this), text, 14, Regular, S(BoxInner));
    // At least one line, so an empty text still has a row, and at most 24: a message of 30 lines
    // is cut there.
    const int height = std::clamp(needed, line, BoxMessageLines * line);
    MessageText->setGeometry(S(BoxPad), S(BoxPad), S(BoxInner), height);
    // Already in device pixels. At 96 dpi a message 40 high puts the buttons at 48 + 40 = 88 and
    // makes the box 88 + 60 = 148 high.
    const int top = S(BoxPad + BoxButtonGap) + height;
    setFixedSize(S(BoxWidth), top + S(BoxButtonHeight + BoxPad));

    // An empty "no" makes this a message box: NoButton is null, and the one button is drawn as
    // secondary and stays the default.
    NoButton = no.isEmpty() ? nullptr : new TUiButton(this);
    YesButton = new TUiButton(this);
    YesButton->SetCaption(yes);
    YesButton->SetKind(NoButton ? KindPrimary : KindSecondary);
    YesButton->SetBack(BackCard);
    YesButton->OnClick = [this] {
        Yes = true;
        accept();
    };
    PlaceRight(YesButton, BoxWidth - BoxPad, 0, BoxButtonHeight);
    // PlaceRight scales the top it is given, and "top" is scaled already, so the button is placed
    // at 0 and then moved.
    YesButton->move(YesButton->x(), top);
    Primary = YesButton;
    if (NoButton) {
        NoButton->SetCaption(no);
        NoButton->SetKind(KindSecondary);
        NoButton->SetBack(BackCard);
        NoButton->OnClick = [this] { reject(); };
        const int w = NoButton->Preferred();
        NoButton->SetBounds(YesButton->x() - S(8) - w, top, w, S(BoxButtonHeight));
        setTabOrder(NoButton, YesButton);
        // The safe answer is the default: Enter says no.
        Primary = NoButton;
    }
}

void TQuestionForm::showEvent(QShowEvent* event) {
    TDialogForm::showEvent(event);
    FocusDefault(NoButton ? NoButton : YesButton);
    if (BoxOpened) BoxOpened(this);
}

TInputForm::TInputForm(QWidget* owner, const QString& caption, const QString& prompt,
                       const QString& value, int icon)
    : TDialogForm(owner, caption, BoxWidth, 176) {
    setObjectName(QStringLiteral("InputForm"));
    PromptText = new TUiText(this, prompt);
    PromptText->SetWeight(Medium);
    PromptText->setGeometry(S(BoxPad), S(BoxPad), S(BoxInner), S(20));
    Field = new TUiField(this);
    Field->SetIcon(icon);
    Field->SetBounds(S(BoxPad), S(52), S(BoxInner), S(BoxFieldHeight));
    Field->Edit->setText(value);
    Field->Edit->selectAll();
    CancelButton = new TUiButton(this);
    CancelButton->SetCaption(QStringLiteral("Cancel"));
    CancelButton->SetBack(BackCard);
    CancelButton->OnClick = [this] { reject(); };
    OkButton = new TUiButton(this);
    OkButton->SetCaption(QStringLiteral("OK"));
    OkButton->SetKind(KindPrimary);
    OkButton->SetBack(BackCard);
    OkButton->OnClick = [this] { accept(); };
    // The row starts at 52 + 40 + 24 = 116; with the button's 36 and the padding of 24 that fills
    // the height of 176.
    PlaceRight(OkButton, BoxWidth - BoxPad, 116, BoxButtonHeight);
    const int w = CancelButton->Preferred();
    CancelButton->SetBounds(OkButton->x() - S(8) - w, S(116), w, S(BoxButtonHeight));
    setTabOrder(Field->Edit, CancelButton);
    setTabOrder(CancelButton, OkButton);
    Primary = OkButton;
}

void TInputForm::showEvent(QShowEvent* event) {
    TDialogForm::showEvent(event);
    FocusDefault(Field->Edit);
    if (BoxOpened) BoxOpened(this);
}

} // namespace Ls
