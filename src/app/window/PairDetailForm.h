#pragma once
// Everything that needs the user in one folder pair, in one window: the
// held deletions with their names, the names the device must rename, the
// files kept in both versions, and the last error; each with the button
// that deals with it. The card shows one of them at a time.

#include <string>

#include "app/control/LsPairNeeds.h"
#include "app/window/DialogForms.h"

namespace Ls {

// What the user chose in the window; the main window carries it out (with
// its own question where the card's button asks one).
enum class TDetailAction {
    None,
    AllowDeletes,
    Rename,
    OpenFolder,
};

class TPairDetailForm : public TDialogForm {
public:
    // title and folders as the card shows them (ShownText), the device's
    // title for the buttons; needs as PairNeeds gives them.
    TPairDetailForm(QWidget* owner, const QString& title, const QString& folders,
                    const QString& device, bool computer, const TPairNeeds& needs);

    Ui::TUiText* TitleText;
    Ui::TUiText* FoldersText;
    std::vector<Ui::TUiText*> Headings; // one per section, in order
    std::vector<Ui::TUiText*> Lines;    // every line below the headings
    std::vector<Ui::TUiButton*> Actions;
    Ui::TUiButton* CloseButton;

    TDetailAction Chosen = TDetailAction::None;
    std::string Folder; // with OpenFolder: the pair's folder relative path to open, "" its root

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Adds a heading with its button (none when caption is empty) and its
    // lines at y; returns the y below them.
    int Section(int y, const QString& heading, const QStringList& lines, const QString& caption,
                TDetailAction action, unsigned format);
};

} // namespace Ls
