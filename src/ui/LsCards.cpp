/*
 * Lays out and paints two composite cards, each with two child buttons whose click handlers are
 * left to the owner. Both place everything from a few shared measures, so the numbers used for
 * sizing, for placing the buttons and for painting have to change together. On the update card, a
 * new offer fills the texts and then arranges and repaints; code that sets its public fields
 * directly has to call Changed afterwards. Painting also records where the link lies, and the
 * mouse handlers rely on that.
 */
#include <algorithm>
#include <array>

#include <QMouseEvent>

#include "ui/LsCards.h"
#include "ui/LsUiInternal.h"

namespace Ls::Ui {

namespace {

const QString Headline = QStringLiteral("Keep folders on your iPhone and this computer the same");
const QString Explanation = QStringLiteral(
    "Pick a folder in Larkspan on the iPhone and a folder on this computer. Changes are copied "
    "both ways over your Wi-Fi while Larkspan is open on the iPhone. Other computers in this "
    "network can sync folders too.");
const std::array<QString, 3> Features = {QStringLiteral("Both ways"),
                                         QStringLiteral("Over your Wi-Fi"),
                                         QStringLiteral("No cloud, no account")};
const QString WhatsNew = QStringLiteral("What\u2019s new");
const QString Dots = QStringLiteral("...");

} // namespace

// --- TUiWelcome ---

TUiWelcome::TUiWelcome(QWidget* parent)
    : TUiControl(parent), PhoneButton(new TUiButton(this)), ComputerButton(new TUiButton(this)) {
    // The card and its buttons must name the same ground, since the buttons blend translucent and
    // disabled colours into theirs.
    FBack = BackCard;
    PhoneButton->SetCaption(QStringLiteral("Add iPhone"));
    PhoneButton->SetIcon(IconPlus);
    PhoneButton->SetKind(KindPrimary);
    PhoneButton->SetBack(BackCard);
    ComputerButton->SetCaption(QStringLiteral("Add computer"));
    ComputerButton->SetIcon(IconPlus);
    ComputerButton->SetKind(KindSecondary);
    ComputerButton->SetBack(BackCard);
}

// At most 640 units wide, otherwise the full width less 24 on each side.
int TUiWelcome::BlockWidth() const { return std::min(S(640), width() - S(48)); }

// The explanation has room for three lines above the buttons; in a narrow
// window it takes more, and what follows it moves down by as much.
int TUiWelcome::Extra() const {
    // At 96 ppi, an explanation 80 high exceeds its 60 by 20, so everything below it moves down by
    // 20. A shorter one gives 0 and never pulls the rest up.
    return std::max(TextHeight(Ppi(), Explanation, 14, Regular, BlockWidth()) - S(60), 0);
}

// The content block is 288 high (more with a long explanation), centred
// vertically.
int TUiWelcome::ContentTop() const { return (height() - S(288) - Extra()) / 2; }

void TUiWelcome::Arrange() {
    // The buttons lie below the explanation, so they include Extra; Draw leaves it out for the
    // picture and the headline above. Their offset of 208 is the explanation's top at 136, its 60
    // of room and a gap of 12.
    const int t = ContentTop() + Extra();
    const int p1 = PhoneButton->Preferred();
    const int p2 = ComputerButton->Preferred();
    // Both buttons and the gap of 12 are centred as one group: widths 120 and 150 in a window of
    // 800 start at (800 - 120 - 150 - 12) / 2 = 259.
    const int x = (width() - p1 - p2 - S(12)) / 2;
    PhoneButton->SetBounds(x, t + S(208), p1, S(36));
    ComputerButton->SetBounds(x + p1 + S(12), t + S(208), p2, S(36));
}

void TUiWelcome::Draw(TPaint& paint) {
    const TPalette& p = Pal();
    const int t = ContentTop();
    const int cx = width() / 2;
    // The picture is 200 wide, so it starts 100 left of the centre. Two tiles of 72 leave 56
    // between them, which holds the arrows of 24 with 16 on either side.
    const int x0 = cx - S(100);
    paint.Round(QRect(x0, t, S(72), S(72)), 20, p.Soft, 0);
    paint.Icon(IconComputer, x0 + S(20), t + S(20), S(32), p.AccentInk);
    paint.Icon(IconBothWays, x0 + S(88), t + S(24), S(24), p.Muted);
    paint.Round(QRect(x0 + S(128), t, S(72), S(72)), 20, p.Accent, 0);
    paint.Icon(IconPhone, x0 + S(148), t + S(20), S(32), p.OnAccent);

    const int extra = Extra();
    paint.Text(Headline, HeadlineRect(), 22, Strong, p.Ink, FormatCenteredEllipsis);
    const int w = BlockWidth();
    paint.Text(Explanation, QRect(cx - w / 2, t + S(136), w, S(60) + extra), 14, Regular, p.Muted,
               FormatWrapCentered);

    // One width for each entry of Features; the two arrays must keep the same length.
    std::array<int, 3> widths{};
    int total = 0;
    for (std::size_t i = 0; i < Features.size(); ++i) {
        // Each feature takes its text plus 24 for the check mark and its gap, with another 24
        // between neighbours. Texts of 60, 100 and 130 make 84 + 124 + 154 + 48 = 410, so the row
        // starts 205 left of the centre.
        widths[i] = paint.TextWidth(Features[i], 14, Regular) + S(24);
        total += widths[i] + (i > 0 ? S(24) : 0);
    }
    int x = cx - total / 2;
    // The row is 20 high and starts at 268, which gives the 288 that ContentTop centres; a change
    // here has to be made there too.
    const int row = t + extra + S(268);
    for (std::size_t i = 0; i < Features.size(); ++i) {
        paint.Icon(IconCheck, x, row + S(2), S(16), p.AccentInk);
        paint.Text(Features[i], QRect(x + S(24), row, widths[i] - S(24) + S(2), S(20)), 14, Regular,
                   p.Muted, FormatLine);
        x += widths[i] + S(24);
    }
}

// Shared by Draw and ToolTipAt, so the tip belongs to exactly the area the headline is drawn in.
QRect TUiWelcome::HeadlineRect() const {
    const int w = BlockWidth();
    return {width() / 2 - w / 2, ContentTop() + S(96), w, S(28)};
}

QString TUiWelcome::ToolTipAt(QPoint point) const {
    const QRect headline = HeadlineRect();
    if (!headline.contains(point) || !Elided(Ppi(), Headline, headline, 22, Strong, FormatLine)) {
        return {};
    }
    return Headline;
}

// --- TUiUpdateCard ---

QString ReleaseNotesText(const QString& notes) {
    QStringList kept;
    for (QString line : notes.split(QLatin1Char('\n'))) {
        // Trimming comes first so that an indented "- " is still recognised and a carriage return
        // is dropped. "- One", an empty line and "  - Two" become "One Two". A line holding just a
        // dash stays, as trimming has removed the blank the test looks for.
        line = line.trimmed();
        if (line.startsWith(QLatin1String("- "))) line = line.mid(2).trimmed();
        if (!line.isEmpty()) kept.push_back(line);
    }
    return kept.join(QLatin1Char(' '));
}

TUiUpdateCard::TUiUpdateCard(QWidget* parent)
    : TUiControl(parent), MainButton(new TUiButton(this)), SecondButton(new TUiButton(this)) {
    MainButton->SetKind(KindPrimary);
    MainButton->SetBack(BackCard);
    SecondButton->SetKind(KindSecondary);
    SecondButton->SetBack(BackCard);
}

void TUiUpdateCard::Offer(const QString& version, const QString& notes) {
    CardState = UpdateOffered;
    Title = QStringLiteral("Larkspan ") + version + QStringLiteral(" is available");
    Notes = ReleaseNotesText(notes);
    MainButton->SetCaption(QStringLiteral("Update"));
    MainButton->SetKind(KindPrimary);
    SecondButton->SetCaption(QStringLiteral("Later"));
    SecondButton->SetKind(KindSecondary);
    Changed();
}

// The cap of 40 units is the two lines that ShortNotes cuts to; Needed, Arrange and Draw all take
// the height from here, so they agree.
int TUiUpdateCard::NotesHeight(int width) const {
    if (Notes.isEmpty()) return 0;
    return std::min(TextHeight(Ppi(), Notes, 14, Regular, width), S(40));
}

QString TUiUpdateCard::ShortNotes(int width) const {
    const int ppi = Ppi();
    const int limit = S(40);
    if (TextHeight(ppi, Notes, 14, Regular, width) <= limit) return Notes;
    // No more characters than this can fit two lines; cutting to it first
    // keeps very long notes from being measured once per character.
    QString text = Notes.left(std::max(width, 1) * 3);
    while (text.size() > 1) {
        // Each pass drops the last word, or one character when no blank is left to cut at, so the
        // text always shrinks and the loop ends. The dots are measured along with it, as they
        // could otherwise spill onto a third line. "Fixes sync errors" is tried next as "Fixes
        // sync...".
        const auto blank = text.lastIndexOf(QLatin1Char(' '));
        if (blank > 0) {
            text.truncate(blank);
        } else {
            text.chop(1);
        }
        if (TextHeight(ppi, text + Dots, 14, Regular, width) <= limit) return text + Dots;
    }
    return text;
}

// Mirrors the vertical steps of Arrange and Draw for each state. In an offer the 64 is the link's
// 20, a gap of 8 and the buttons' 36, so at 96 ppi two lines of notes need 13 + 36 + 48 + 64 + 13
// = 174. The width includes the padding, which is why 26 comes off before the notes are measured.
int TUiUpdateCard::Needed(int width) const {
    const int p = S(13);
    const int n = NotesHeight(width - S(26));
    const int notes = n > 0 ? n + S(8) : 0;
    switch (CardState) {
    case UpdateOffered: return p + S(36) + notes + S(64) + p;
    case UpdateDownloading: return p + S(36) + S(60) + p;
    case UpdateInstalling: return p + S(36) + (n > 0 ? n : S(20)) + p;
    default: return p + S(28) + notes + S(36) + p;
    }
}

void TUiUpdateCard::Changed() {
    // Called directly and not through ArrangeIfChanged, which would skip it: the state can change
    // while the bounds stay the same.
    Arrange();
    update();
}

void TUiUpdateCard::Arrange() {
    const int p = S(13);
    const int inner = width() - 2 * p;
    const int n = NotesHeight(inner);
    const int notes = n > 0 ? n + S(8) : 0;
    MainButton->setVisible(CardState != UpdateInstalling);
    SecondButton->setVisible(CardState == UpdateOffered);
    switch (CardState) {
    case UpdateOffered: {
        const int top = p + S(36) + notes + S(28);
        // The second button takes what is left, so no pixel is lost to the division: an inner
        // width of 275 gives 133 and 134 with the gap of 8.
        const int k = (inner - S(8)) / 2;
        MainButton->SetBounds(p, top, k, S(36));
        SecondButton->SetBounds(p + k + S(8), top, inner - k - S(8), S(36));
        break;
    }
    case UpdateDownloading:
        MainButton->SetBounds(p, p + S(36) + S(24), MainButton->Preferred(), S(36));
        break;
    case UpdateFailed:
        MainButton->SetBounds(p, p + S(28) + notes, MainButton->Preferred(), S(36));
        break;
    default: break;
    }
    MainButton->update();
    SecondButton->update();
}

void TUiUpdateCard::Draw(TPaint& paint) {
    const TPalette& p = Pal();
    const int pad = S(13);
    paint.Round(rect(), 12, p.Card, p.Border, 1);
    int y = 0;
    if (CardState == UpdateFailed) {
        paint.Icon(IconAlert, pad, pad, S(20), p.Warning);
        y = pad + S(28);
    } else {
        paint.Round(QRect(pad, pad, S(28), S(28)), 8, p.Soft, 0);
        paint.Icon(CardState == UpdateInstalling ? IconRefresh : IconDownload, pad + S(6),
                   pad + S(6), S(16), p.AccentInk);
        y = pad + S(36);
    }
    paint.Text(Title, TitleRect(), 14, Medium, p.Ink, FormatLine);
    // Emptied on each paint and set again only when the link is drawn, so the link cannot be
    // hovered or clicked in the other states.
    LinkRect = QRect();
    if (CardState == UpdateDownloading) {
        // The 34 kept free on the right holds the percentage, 26 wide, and a gap of 8.
        const int barWidth = width() - pad - S(34) - pad;
        paint.Pill(QRect(pad, y + S(6), barWidth, S(4)), p.Border, 0);
        // Keeps the bar inside its track whatever Progress holds. Adding 0.5 below rounds to the
        // nearest percent, so 0.456 reads 46%.
        const double f = std::clamp(Progress, 0.0, 1.0);
        const int done = static_cast<int>(barWidth * f);
        if (done > 0) paint.Pill(QRect(pad, y + S(6), done, S(4)), p.Accent, 0);
        paint.Text(QString::number(static_cast<int>(f * 100 + 0.5)) + QLatin1Char('%'),
                   QRect(width() - pad - S(26), y, S(26), S(16)), 12, Regular, p.Muted,
                   FormatRightLine);
        return;
    }
    const int inner = width() - 2 * pad;
    const int n = NotesHeight(inner);
    if (n > 0) {
        paint.Text(ShortNotes(inner), QRect(pad, y, inner, n), 14, Regular, p.Muted,
                   FormatWrapNoClip);
        y += n + S(8);
    }
    if (CardState == UpdateOffered) {
        LinkRect = QRect(pad, y, paint.TextWidth(WhatsNew, 14, Medium) + S(2), S(20));
        paint.Text(WhatsNew, LinkRect, 14, Medium, p.AccentInk, FormatLine);
    }
}

QRect TUiUpdateCard::TitleRect() const {
    const int pad = S(13);
    if (CardState == UpdateFailed) return {pad + S(28), pad, width() - pad - (pad + S(28)), S(20)};
    // The title, 20 high, sits 4 down to be centred beside the tile of 28. The failed state has an
    // icon of 20 in place of the tile and needs no such shift.
    return {pad + S(36), pad + S(4), width() - pad - (pad + S(36)), S(20)};
}

QString TUiUpdateCard::ToolTipAt(QPoint point) const {
    const QRect title = TitleRect();
    if (!title.contains(point) || !Elided(Ppi(), Title, title, 14, Medium, FormatLine)) return {};
    return SingleLine(Title);
}

void TUiUpdateCard::MouseMoved() {
    // Off the card FPointer is (-1, -1), which LinkRect does not contain, so leaving also restores
    // the cursor.
    if (LinkRect.contains(FPointer)) {
        setCursor(Qt::PointingHandCursor);
    } else {
        unsetCursor();
    }
}

void TUiUpdateCard::mousePressEvent(QMouseEvent* event) {
    // A press with another button, or beside the link, clears the flag. The link therefore opens
    // only when a left press and its release both land on it.
    FLinkPressed =
        event->button() == Qt::LeftButton && LinkRect.contains(event->position().toPoint());
}

void TUiUpdateCard::mouseReleaseEvent(QMouseEvent* event) {
    const bool pressed = FLinkPressed;
    FLinkPressed = false;
    if (event->button() != Qt::LeftButton || !pressed) return;
    if (LinkRect.contains(event->position().toPoint())) {
        // Runs a copy, so the callback may replace OnLink or delete the card.
        if (auto call = OnLink) call();
    }
}

} // namespace Ls::Ui
