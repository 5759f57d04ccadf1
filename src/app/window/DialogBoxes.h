#pragma once
// The program's own question and input boxes, in the look of its other
// windows (toolkit controls on the card colour, Onest, the same keys):
// a question with two answers, a message with one, and a one-line input.
// Texts are plain text; what comes from a peer must already be ShownText.

#include <QString>

#include "app/window/DialogForms.h"

namespace Ls {

// A message and its answers: the safe one (No, Cancel) left and focused,
// so Enter takes it; the other one right, pressed only deliberately. A
// message box has the one answer alone.
class TQuestionForm : public TDialogForm {
public:
    TQuestionForm(QWidget* owner, const QString& caption, const QString& text, const QString& yes,
                  const QString& no);

    Ui::TUiText* MessageText;
    Ui::TUiButton* YesButton;
    Ui::TUiButton* NoButton; // null for a message box
    bool Yes = false;

protected:
    void showEvent(QShowEvent* event) override;
};

// A prompt, a field with the current value (all selected), OK and Cancel;
// Enter is OK.
class TInputForm : public TDialogForm {
public:
    TInputForm(QWidget* owner, const QString& caption, const QString& prompt, const QString& value,
               int icon);

    Ui::TUiText* PromptText;
    Ui::TUiField* Field;
    Ui::TUiButton* OkButton;
    Ui::TUiButton* CancelButton;

protected:
    void showEvent(QShowEvent* event) override;
};

// Test seam: called with each box as it is shown (modal), so that a test
// can answer it.
inline std::function<void(TDialogForm* box)> BoxOpened;

} // namespace Ls
