/*
 * Builds a dialog from a pair's needs by stacking one section per kind of need, each starting at
 * the y the previous one returned; the window's height follows from the last y. Nothing is carried
 * out here: a section's button stores its action in Chosen and accepts the dialog, while Close
 * rejects it and leaves Chosen at None. The caller reads Chosen, and Folder for OpenFolder, once
 * the dialog has ended.
 */
#include "app/window/PairDetailForm.h"

#include <algorithm>

#include <QShowEvent>

#include "app/window/DialogBoxes.h"

namespace Ls {

using namespace Ls::Ui;

namespace {

// Geometry (96-dpi pixels) and how many lines a section lists by name.
constexpr int DetailWidth = 560;
constexpr int DetailPad = 24;
// The width between the side paddings: 560 - 2 * 24 = 512.
constexpr int DetailInner = DetailWidth - 2 * DetailPad;
constexpr int DetailLine = 20;
constexpr int DetailSectionGap = 20;
constexpr std::size_t DetailListed = 8;

QString Quoted(const std::string& text) {
    return QStringLiteral("\u201C") + ShownText(text) + QStringLiteral("\u201D");
}

// The first DetailListed lines, then how many more there are.
QStringList Capped(QStringList lines, std::size_t total) {
    if (static_cast<std::size_t>(lines.size()) > DetailListed) lines = lines.mid(0, DetailListed);
    // Compared with the lines kept, not the lines given, because total may exceed both. Twelve
    // lines of twelve show eight and "... and 4 more"; three names for ten deletions show three
    // and "... and 7 more".
    if (total > static_cast<std::size_t>(lines.size())) {
        lines << QStringLiteral("... and %1 more")
                     .arg(total - static_cast<std::size_t>(lines.size()));
    }
    return lines;
}

} // namespace

// The height of 200 is provisional; setFixedSize at the end replaces it once all sections are
// placed.
TPairDetailForm::TPairDetailForm(QWidget* owner, const QString& title, const QString& folders,
                                 const QString& device, bool computer, const TPairNeeds& needs)
    : TDialogForm(owner, title, DetailWidth, 200) {
    setObjectName(QStringLiteral("PairDetailForm"));
    TitleText = new TUiText(this, title);
    TitleText->SetSize(22);
    TitleText->SetWeight(Strong);
    TitleText->setGeometry(S(DetailPad), S(DetailPad), S(DetailInner), S(28));
    FoldersText = new TUiText(this, folders);
    FoldersText->SetMuted(true);
    FoldersText->SetFormat(FormatPath);
    FoldersText->setGeometry(S(DetailPad), S(DetailPad + 32), S(DetailInner), S(DetailLine));
    // The first section starts at 24 + 32 + 20 + 20 = 96, before scaling.
    int y = S(DetailPad + 32 + DetailLine + DetailSectionGap);

    if (needs.HeldDeletes > 0) {
        QStringList names;
        for (const std::string& name : needs.HeldNames) names << ShownText(name);
        // The count comes from HeldDeletes, not from the number of names, so heading and "more"
        // line stay right when fewer names than deletions are known.
        y = Section(y,
                    (needs.HeldDeletes == 1 ? QStringLiteral("%1 deletion waits for you")
                                            : QStringLiteral("%1 deletions wait for you"))
                        .arg(needs.HeldDeletes),
                    Capped(names, static_cast<std::size_t>(needs.HeldDeletes)),
                    QStringLiteral("Allow deletions"), TDetailAction::AllowDeletes, FormatPath);
    }
    if (!needs.BadNames.empty()) {
        QStringList names;
        for (const TBadName& bad : needs.BadNames) {
            names << ShownText(bad.path) + QStringLiteral("  >  ") + ShownText(bad.newPath);
        }
        const QString rename = computer ? QStringLiteral("Rename on ") + device
                                        : QStringLiteral("Rename on the iPhone");
        y = Section(y,
                    (needs.BadNames.size() == 1
                         ? QStringLiteral("%1 name would not work on a Windows computer or a phone")
                         : QStringLiteral("%1 names would not work on a Windows computer or a phone"))
                        .arg(needs.BadNames.size()),
                    Capped(names, needs.BadNames.size()), rename, TDetailAction::Rename,
                    FormatPath);
    }
    if (!needs.Conflicts.empty()) {
        QStringList lines;
        for (const TConflict& c : needs.Conflicts) {
            lines << Quoted(c.Path) + QStringLiteral(" and ") + Quoted(c.Other);
        }
        y = Section(y, QStringLiteral("Changed on both sides: both versions kept"),
                    Capped(lines, needs.Conflicts.size()), QStringLiteral("Open folder"),
                    TDetailAction::OpenFolder, FormatLine);
        // Only the first conflict decides the folder: "a/b/c.txt" gives "a/b", and a file directly
        // in the pair's root gives "". It is set whether or not the button is pressed, so it means
        // something only with OpenFolder.
        const std::size_t slash = needs.Conflicts.front().Path.rfind('/');
        Folder = slash == std::string::npos ? std::string()
                                            : needs.Conflicts.front().Path.substr(0, slash);
    }
    if (!needs.LastError.empty()) {
        // An empty caption makes Section leave out the button, so None is never stored by a click.
        y = Section(y, QStringLiteral("The last sync did not finish"), {ShownText(needs.LastError)},
                    QString(), TDetailAction::None, FormatLine);
    }
    if (!needs.Any()) {
        y = Section(y, QStringLiteral("Nothing here needs you."), {}, QString(),
                    TDetailAction::None, FormatLine);
    }

    CloseButton = new TUiButton(this);
    CloseButton->SetCaption(QStringLiteral("Close"));
    CloseButton->SetBack(BackCard);
    CloseButton->OnClick = [this] { reject(); };
    const int top = y + S(DetailSectionGap - DetailSectionGap / 2);
    PlaceRight(CloseButton, DetailWidth - DetailPad, 0, 36);
    // Keeps the x from PlaceRight and sets only the y, as top is already in scaled pixels.
    CloseButton->move(CloseButton->x(), top);
    setFixedSize(S(DetailWidth), top + S(36 + DetailPad));
    Primary = CloseButton;
}

// The button is placed before the heading, because the heading gets the width it leaves. With S()
// at 1 and a button 150 wide, the button starts at 386 and the heading ends at 374, 12 before it.
int TPairDetailForm::Section(int y, const QString& heading, const QStringList& lines,
                             const QString& caption, TDetailAction action, unsigned format) {
    auto* text = new TUiText(this, heading);
    text->SetWeight(Medium);
    Headings.push_back(text);
    int right = S(DetailPad + DetailInner);
    int rowHeight = S(DetailLine);
    if (!caption.isEmpty()) {
        auto* button = new TUiButton(this);
        button->SetCaption(caption);
        button->SetBack(BackCard);
        // action is captured by value: the click comes long after this call has returned.
        button->OnClick = [this, action] {
            Chosen = action;
            accept();
        };
        const int w = button->Preferred();
        // A button makes the row higher than a plain heading, and the heading takes the same
        // height so that both share one row.
        rowHeight = S(36);
        button->SetBounds(right - w, y, w, rowHeight);
        right -= w + S(12);
        Actions.push_back(button);
    }
    text->setGeometry(S(DetailPad), y, right - S(DetailPad), rowHeight);
    y += rowHeight + S(4);
    for (const QString& line : lines) {
        auto* row = new TUiText(this, line);
        row->SetMuted(true);
        row->SetFormat(format);
        row->setGeometry(S(DetailPad), y, S(DetailInner), S(DetailLine));
        Lines.push_back(row);
        y += S(DetailLine);
    }
    // The gap is part of the returned y, so the next section can start there directly.
    return y + S(DetailSectionGap);
}

void TPairDetailForm::showEvent(QShowEvent* event) {
    TDialogForm::showEvent(event);
    FocusDefault(CloseButton);
    // Called only when set, after the base class has handled the event and the focus has been
    // given.
    if (BoxOpened) BoxOpened(this);
}

} // namespace Ls
