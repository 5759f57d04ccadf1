#pragma once
// The two composite cards of the main window: the welcome shown while no
// device is linked, and the update card in the left column.

#include <functional>

#include <QRect>
#include <QString>

#include "ui/LsWidgets.h"

namespace Ls::Ui {

// Illustration, headline, explanation, three feature points and the two
// buttons that link a phone or a computer (the owner sets their OnClick).
class TUiWelcome : public TUiControl {
public:
    explicit TUiWelcome(QWidget* parent = nullptr);

    TUiButton* PhoneButton;
    TUiButton* ComputerButton;

    // The headline when it is shortened (a narrow window).
    [[nodiscard]] QString ToolTipAt(QPoint point) const override;
    [[nodiscard]] QRect HeadlineRect() const;

protected:
    void Arrange() override;
    void Draw(TPaint& paint) override;

private:
    [[nodiscard]] int BlockWidth() const;
    [[nodiscard]] int Extra() const;
    [[nodiscard]] int ContentTop() const;
};

// The states of an update offer: offered, downloading, installing, failed.
enum TUpdateCardState : int {
    UpdateOffered = 0,
    UpdateDownloading = 1,
    UpdateInstalling = 2,
    UpdateFailed = 3,
};

class TUiUpdateCard : public TUiControl {
public:
    explicit TUiUpdateCard(QWidget* parent = nullptr);

    int CardState = UpdateOffered;
    QString Title;
    QString Notes;
    double Progress = 0; // the fraction downloaded, in state 1
    TUiButton* MainButton;
    TUiButton* SecondButton;
    std::function<void()> OnLink; // the "What’s new" link
    QRect LinkRect;               // as last drawn; empty when not drawn

    // The offer of a release (its version and notes as the feed gave them):
    // its title, its notes as one paragraph, and the "Update" and "Later"
    // buttons.
    void Offer(const QString& version, const QString& notes);
    // The title when it is shortened.
    [[nodiscard]] QString ToolTipAt(QPoint point) const override;
    [[nodiscard]] QRect TitleRect() const;
    // The height the card needs at a width (the owner sizes it with this).
    [[nodiscard]] int Needed(int width) const;
    void Changed();
    // The notes' height at an inner width: at most two lines, 0 without notes.
    [[nodiscard]] int NotesHeight(int width) const;
    // The notes cut after the last whole word that fits two lines, with "...".
    [[nodiscard]] QString ShortNotes(int width) const;

protected:
    void Arrange() override;
    void Draw(TPaint& paint) override;
    void MouseMoved() override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool FLinkPressed = false;
};

// Release notes as the card shows them: each line trimmed, a leading "- "
// dropped, the non-empty lines joined with single blanks.
[[nodiscard]] QString ReleaseNotesText(const QString& notes);

} // namespace Ls::Ui
