/*
 * Builds the sample sheets on which the Ls::Ui controls are shown in chosen states: colours,
 * icons, text formats, buttons, lists, cards and trees. A scene function fills a TSheet with
 * controls at hand-laid positions in unscaled units, which S() turns into pixels, and Scenes()
 * pairs the function with a name and a sheet size. States that would otherwise need a mouse or a
 * running sync are set directly with made-up data. Lists are filled first, then told with
 * Changed(), and only then scrolled, hovered or measured. Controls to be seen focused are merely
 * collected in the sheet's Focus list.
 */
#include "Scenes.h"

#include <array>

#include <QLineEdit>

#include "core/LsQr.h"
#include "sync/LsRecords.h"
#include "ui/LsCards.h"
#include "ui/LsLists.h"
#include "ui/LsWidgets.h"

namespace Gallery {

using namespace Ls::Ui;

namespace {

// Peer text that would change if it were taken as markup or mnemonics.
const QString Hostile = QStringLiteral("<b>x</b>&amp; &Open");

// A colour of the palette with its name.
class TSwatch : public TUiControl {
public:
    using TUiControl::TUiControl;
    // Both values are plain fields without a repaint of their own, so a scene fills them in before
    // the sheet is drawn.
    TColor Colour = 0;
    QString Name;

protected:
    // The colour box takes the left 48 units and the text starts at 60, which leaves a gap of 12.
    // Rectangles are in pixels, so fixed distances go through S() while width() and height() do
    // not; the corner radius, border and text sizes are handed over unscaled.
    void Draw(TPaint& paint) override {
        paint.Round(QRect(0, 0, S(48), height()), 8, Colour, Pal().Border, 1);
        paint.Text(Name, QRect(S(60), 0, width() - S(60), height() / 2), 14, Medium, Pal().Ink,
                   FormatLine);
        // Eight hexadecimal digits, padded with zeros on the left: a value of 0x1A2B reads
        // 00001A2B, so the top byte shows even when it is zero.
        paint.Text(QStringLiteral("%1").arg(Colour, 8, 16, QLatin1Char('0')).toUpper(),
                   QRect(S(60), height() / 2, width() - S(60), height() / 2), 12, Regular,
                   Pal().Muted, FormatLine);
    }
};

// One icon at four sizes, with its name.
class TIconRow : public TUiControl {
public:
    using TUiControl::TUiControl;
    // Stores the number without asking for a repaint; call it before the row is first drawn.
    void SetIcon(int icon) { FIcon = icon; }
    QString Name;

protected:
    void Draw(TPaint& paint) override {
        // x is the running left edge in pixels. At a scale of 1 the four icons start at 0, 26, 56
        // and 90, and the loop leaves x at 132 for the accent-coloured one.
        int x = 0;
        for (const int size : {16, 20, 24, 32}) {
            paint.Icon(FIcon, x, (height() - S(size)) / 2, S(size), Pal().Ink);
            x += S(size) + S(10);
        }
        // A fifth drawing, at 24 units in the accent ink, shows that the icon follows the colour
        // it is given. The step of 34 after it is its size plus the same gap of 10, so the name
        // starts at 166 at a scale of 1.
        paint.Icon(FIcon, x, (height() - S(24)) / 2, S(24), Pal().AccentInk);
        x += S(34);
        paint.Text(QString::number(FIcon) + QStringLiteral("  ") + Name,
                   QRect(x, 0, width() - x, height()), 14, Regular, Pal().Ink, FormatLine);
    }

private:
    int FIcon = 0;
};

// Text drawn with one format into a soft box that shows its rectangle.
class TTextBox : public TUiControl {
public:
    using TUiControl::TUiControl;
    // The four setters only store their value and do not repaint, so they belong before the first
    // drawing. A box left alone draws one line of regular text at size 14.
    void SetCaption(const QString& caption) { FCaption = caption; }
    void SetSize(double size) { FSize = size; }
    void SetWeight(TWeight weight) { FWeight = weight; }
    void SetFormat(unsigned format) { FFormat = format; }

protected:
    void Draw(TPaint& paint) override {
        // The fill covers exactly the rectangle that is handed to Text(), so clipping, alignment
        // and the place of an ellipsis can be judged against its edges.
        paint.Fill(rect(), Pal().Soft);
        paint.Text(FCaption, rect(), FSize, FWeight, Pal().Ink, FFormat);
    }

private:
    QString FCaption;
    double FSize = 14;
    TWeight FWeight = Regular;
    unsigned FFormat = FormatLine;
};

// Lays the twelve colours out in three columns, row by row. The colour at index 7 lands in column
// 1 of row 2, at x = 32 + 180 = 212 and y = 32 + 132 = 164. The names are typed by hand beside the
// values, so a renamed palette colour has to be renamed here too.
void PaletteScene(TSheet& sheet) {
    const TPalette& p = Pal();
    const std::array<std::pair<const char*, TColor>, 12> colours = {{
        {"Window", p.Window},
        {"Card", p.Card},
        {"Soft", p.Soft},
        {"Border", p.Border},
        {"Ink", p.Ink},
        {"Muted", p.Muted},
        {"Accent", p.Accent},
        {"AccentInk", p.AccentInk},
        {"OnAccent", p.OnAccent},
        {"Warning", p.Warning},
        {"Track", p.Track},
        {"Tint", p.Tint},
    }};
    auto* card = sheet.Add<TUiPanel>(16, 16, 568, 296);
    card->Card = true;
    for (std::size_t i = 0; i < colours.size(); ++i) {
        auto* swatch = sheet.Add<TSwatch>(32 + static_cast<int>(i % 3) * 180,
                                          32 + static_cast<int>(i / 3) * 66, 170, 48);
        // SetBack tells a control which surface lies behind it. It has to agree with the panel the
        // control is placed on, here a card.
        swatch->SetBack(BackCard);
        swatch->Name = QString::fromLatin1(colours[i].first);
        swatch->Colour = colours[i].second;
    }
}

void IconScene(TSheet& sheet) {
    // The position in this array is the icon's number, so the names must keep the order of the
    // icon constants. A larger IconCount still compiles with the missing entries null, and those
    // rows then show a number without a name.
    const std::array<const char*, IconCount> names = {
        "Plus",         "Folder",      "Computer", "BothWays",  "Phone",   "Check",
        "Refresh",      "More",        "Alert",    "ArrowDown", "ArrowUp", "Trash",
        "ChevronRight", "ChevronDown", "Drive",    "Download"};
    auto* card = sheet.Add<TUiPanel>(16, 16, 728, 400);
    card->Card = true;
    for (int i = 0; i < IconCount; ++i) {
        // Eight rows to a column: icon 9 goes to column 1, row 1, at x = 388 and y = 78. The card
        // has room for two columns, since a third would start at x = 744, which is the card's
        // right edge.
        auto* row = sheet.Add<TIconRow>(32 + (i / 8) * 356, 32 + (i % 8) * 46, 340, 40);
        row->SetBack(BackCard);
        row->SetIcon(i);
        row->Name = QString::fromLatin1(names[static_cast<std::size_t>(i)]);
    }
}

// Works down the sheet with y as the running top edge: a grid of sizes against weights, then the
// peer text in four formats, then the texts that are too long for their box, then two label
// styles. A block added in between moves what follows, and the sheet height in Scenes() has to
// grow with it.
void TextScene(TSheet& sheet) {
    int y = 16;
    for (const double size : {12.0, 14.0, 16.0, 22.0, 28.0}) {
        int x = 16;
        for (const TWeight weight : {Regular, Medium, Strong}) {
            auto* box = sheet.Add<TTextBox>(x, y, 236, LineHeight(size) + 8);
            box->SetCaption(QStringLiteral("Folder pairs %1").arg(size));
            box->SetSize(size);
            box->SetWeight(weight);
            x += 248;
        }
        // The box is the line height plus 8 and the step is the line height plus 16, so 8 units
        // stay free between rows at every text size.
        y += LineHeight(size) + 16;
    }
    sheet.Label(16, y, 600, QStringLiteral("Peer text, every format: shown exactly as written"));
    y += 22;
    const std::array<unsigned, 4> formats = {FormatLine, FormatCenteredLine, FormatRightEllipsis,
                                             FormatWrap};
    int x = 16;
    for (const unsigned format : formats) {
        auto* box = sheet.Add<TTextBox>(x, y, 176, 28);
        box->SetCaption(Hostile);
        box->SetFormat(format);
        x += 186;
    }
    y += 40;
    sheet.Label(16, y, 600, QStringLiteral("End ellipsis, path ellipsis, wrap with ellipsis"));
    y += 22;
    // The same box width is used for both one-line cuts, so that the cut at the end and the cut
    // inside a path can be compared. The wrapping box is 44 high instead of 28 to hold more than
    // one line, and the step of 56 below clears that taller box.
    auto* end = sheet.Add<TTextBox>(16, y, 236, 28);
    end->SetCaption(QStringLiteral("A folder name much longer than the space it is given here"));
    auto* path = sheet.Add<TTextBox>(264, y, 236, 28);
    path->SetCaption(QStringLiteral("/home/anna/Documents/Projects/2024/Larkspan/Screenshots"));
    path->SetFormat(FormatPath);
    auto* wrap = sheet.Add<TTextBox>(512, y, 236, 44);
    wrap->SetCaption(QStringLiteral(
        "2 names would not work on a Windows computer or a phone: \u201Ca:b.txt\u201D, "
        "\u201Ccon.txt\u201D. Rename them on the iPhone and they will sync."));
    wrap->SetFormat(FormatWrapEllipsis);
    y += 56;
    auto* upper = sheet.Add<TUiText>(16, y, 300, 18);
    // The caption is given in mixed case on purpose: the capitals have to come from SetUpper.
    upper->SetCaption(QStringLiteral("Folder pairs"));
    upper->SetUpper(true);
    upper->SetWeight(Strong);
    upper->SetMuted(true);
    auto* warn = sheet.Add<TUiText>(330, y, 300, 18);
    warn->SetCaption(QStringLiteral("A warning line"));
    warn->SetWarn(true);
}

// Draws each button kind in a row and each state in a column, on the surface given by back.
// Scenes() runs it twice, for the window and for a card, because a button's look can depend on
// what is behind it.
void ButtonGrid(TSheet& sheet, int back) {
    if (back == BackCard) {
        // The card is added before the buttons because Qt stacks later siblings above earlier
        // ones; added last, it would cover them.
        auto* card = sheet.Add<TUiPanel>(8, 8, 1004, 444);
        card->Card = true;
    }
    const std::array<const char*, 6> kinds = {"0 primary", "1 secondary", "2 text",
                                              "3 card",    "4 circle",    "5 plain circle"};
    const std::array<const char*, 5> states = {"normal", "hover", "pressed", "disabled", "focused"};
    for (int c = 0; c < 5; ++c) {
        sheet.Label(140 + c * 176, 20, 160,
                    QString::fromLatin1(states[static_cast<std::size_t>(c)]));
    }
    for (int k = 0; k < 6; ++k) {
        const int y = 48 + k * 58;
        sheet.Label(20, y + 9, 110, QString::fromLatin1(kinds[static_cast<std::size_t>(k)]));
        for (int c = 0; c < 5; ++c) {
            auto* button = sheet.Add<TUiButton>(0, 0, 0, 0);
            button->SetBack(back);
            // The loop index itself is the kind, so the captions in kinds have to follow the
            // numeric order of the Kind constants.
            button->SetKind(k);
            if (k < 4) {
                button->SetCaption(k == 1 ? QStringLiteral("Sync now")
                                          : QStringLiteral("Add folder pair"));
                button->SetIcon(k == 1 ? IconRefresh : IconPlus);
            } else {
                button->SetIcon(k == 4 ? IconNone : IconRefresh);
            }
            // Preferred() answers in pixels and S() expects unscaled units, so the width is
            // converted back first. At 192 pixels per inch a preferred width of 300 becomes 150,
            // and S() makes it 300 again. It is asked for after kind, caption and icon are set, so
            // that it measures the finished button.
            const int w = button->Preferred() * 96 / sheet.Ppi;
            button->SetBounds(sheet.S(140 + c * 176), sheet.S(y), sheet.S(w), sheet.S(36));
            if (c == 1) button->SetHover(true);
            if (c == 2) button->SetPressed(true);
            if (c == 3) button->setEnabled(false);
            // A window has one focused widget at a time, so a scene cannot simply give the focus
            // to several controls. It lists them here and leaves the focusing to whoever shows the
            // sheet.
            if (c == 4) sheet.Focus.push_back(button);
        }
    }
    sheet.Label(20, 409, 300, QStringLiteral("Caption only, and a peer name as caption:"));
    auto* plain = sheet.Add<TUiButton>(0, 0, 0, 0);
    plain->SetBack(back);
    plain->SetCaption(QStringLiteral("Cancel"));
    // Here the preferred width goes to SetBounds as it is, since both are in pixels; only the
    // fixed numbers need S().
    plain->SetBounds(sheet.S(340), sheet.S(400), plain->Preferred(), sheet.S(36));
    auto* peer = sheet.Add<TUiButton>(0, 0, 0, 0);
    peer->SetBack(back);
    peer->SetKind(KindPrimary);
    peer->SetCaption(Hostile);
    peer->SetBounds(sheet.S(460), sheet.S(400), peer->Preferred(), sheet.S(36));
}

void ControlScene(TSheet& sheet) {
    auto* card = sheet.Add<TUiPanel>(8, 8, 904, 504);
    card->Card = true;
    const std::array<const char*, 6> toggles = {"off",         "on",          "disabled off",
                                                "disabled on", "focused off", "focused on"};
    for (int i = 0; i < 6; ++i) {
        sheet.Label(24 + i * 120, 20, 110,
                    QString::fromLatin1(toggles[static_cast<std::size_t>(i)]));
        auto* toggle = sheet.Add<TUiToggle>(24 + i * 120, 42, 36, 20);
        toggle->SetBack(BackCard);
        // Odd positions are on, 2 and 3 are disabled, and 4 and 5 are to be focused. Position 3 is
        // therefore both on and disabled, as its label says; the order of the labels and these
        // tests must change together.
        toggle->Checked = i % 2 == 1;
        if (i == 2 || i == 3) toggle->setEnabled(false);
        if (i >= 4) sheet.Focus.push_back(toggle);
    }
    sheet.Label(24, 80, 300, QStringLiteral("Fields: empty, with text, focused"));
    sheet.Add<TUiField>(24, 102, 280, 38);
    auto* field = sheet.Add<TUiField>(316, 102, 280, 38);
    field->SetIcon(IconFolder);
    field->Edit->setText(QStringLiteral("/home/anna/Pictures/Photos"));
    auto* focused = sheet.Add<TUiField>(608, 102, 280, 38);
    focused->Edit->setText(Hostile);
    // The field as a whole is listed, not the line edit inside it.
    sheet.Focus.push_back(focused);

    sheet.Label(24, 156, 300, QStringLiteral("Status: normal, warning"));
    auto* status = sheet.Add<TUiStatus>(24, 178, 432, 20);
    status->SetCaption(QStringLiteral("Waiting for the iPhone. The code works for 10 minutes."));
    auto* warn = sheet.Add<TUiStatus>(24, 206, 432, 20);
    warn->SetCaption(
        QStringLiteral("The iPhone did not connect. Close this window and try again."));
    warn->SetIcon(IconAlert);
    warn->SetWarn(true);

    sheet.Label(24, 240, 300, QStringLiteral("Steps"));
    auto* steps = sheet.Add<TUiSteps>(24, 262, 432, 88);
    steps->Steps = {QStringLiteral("Open Larkspan on the iPhone."),
                    QStringLiteral("Go to Settings \u203A Computers \u203A Add Computer."),
                    QStringLiteral("Point the iPhone at this code. The Camera app works too.")};

    sheet.Label(480, 156, 300, QStringLiteral("Panels: card on soft, flat soft"));
    auto* soft = sheet.Add<TUiPanel>(480, 178, 200, 90);
    soft->Surface = BackSoft;
    auto* inner = sheet.Add<TUiPanel>(496, 192, 168, 62);
    inner->Card = true;
    // Card describes the panel's own surface and SetBack the one behind it: this card lies on a
    // soft panel, unlike the other cards of the scene.
    inner->SetBack(BackSoft);
    auto* flat = sheet.Add<TUiPanel>(696, 178, 192, 90);
    flat->Surface = BackSoft;

    sheet.Label(24, 366, 400, QStringLiteral("Text labels"));
    auto* title = sheet.Add<TUiText>(24, 388, 432, 28);
    title->SetCaption(QStringLiteral("Link your iPhone"));
    title->SetSize(22);
    title->SetWeight(Strong);
    auto* upper = sheet.Add<TUiText>(24, 424, 200, 18);
    upper->SetCaption(QStringLiteral("Folder pairs"));
    upper->SetUpper(true);
    upper->SetWeight(Strong);
    upper->SetMuted(true);
    auto* code = sheet.Add<TUiText>(24, 448, 432, 40);
    code->SetCaption(QStringLiteral("482 913"));
    code->SetSize(28);
    code->SetWeight(Strong);
    code->SetFormat(FormatCenteredLine);
}

void QrScene(TSheet& sheet) {
    auto* card = sheet.Add<TUiPanel>(8, 8, 928, 307);
    card->Card = true;
    // Left without modules to show how the control looks before there is a code. The other one has
    // the same size, so the two can be compared side by side.
    auto* empty = sheet.Add<TUiQr>(24, 24, 432, 275);
    (void)empty;
    auto* full = sheet.Add<TUiQr>(488, 24, 432, 275);
    full->Modules = Ls::QrModules(
        "larkspan://pc?k=4f1c2a9be03d7785a61e2c0f99b4d1e3a7c5f08b6d2e4a1c9f3b7e5d0a2c4e6f8&s="
        "Qm9vdHN0cmFwU2VjcmV0&t=tok&n=Anna%27s%20Desk");
}

void DeviceScene(TSheet& sheet) {
    sheet.Label(16, 8, 256, QStringLiteral("Left column (selected, syncing, hover, long)"));
    auto* list = sheet.Add<TUiDeviceList>(16, 30, 256, 330);
    // The rows follow the order in the label: selected, syncing, hovered, too long. The third
    // value is the progress as a fraction, 0.4 for the row that is syncing and -1 for rows without
    // a transfer.
    list->Items = {
        {QStringLiteral("Anna\u2019s iPhone"), QStringLiteral("Synced at 14:07"), -1, false},
        {QStringLiteral("Desk"), QStringLiteral("Syncing 3 of 12"), 0.4, true},
        {Hostile, QStringLiteral("Waiting..."), -1, false},
        {QStringLiteral("A very long device name that does not fit the column"),
         QStringLiteral("Linked. Add a folder pair."), -1, false},
    };
    list->Selected = 0;
    // Items, Selected and Empty are plain fields, so the list cannot notice that they were
    // written. Changed() tells it, and has to come before anything that relies on the rows, such
    // as ItemRect() or ScrollTo().
    list->Changed();
    // The point is in the list's own pixels. Its height is taken from the row's rectangle, so the
    // hover stays on the third row if the row height changes.
    list->SetHover(true, QPoint(sheet.S(100), list->ItemRect(2).center().y()));

    sheet.Label(296, 8, 256, QStringLiteral("Scrolled, bar shown"));
    auto* scrolled = sheet.Add<TUiDeviceList>(296, 30, 256, 180);
    scrolled->Items = list->Items;
    scrolled->Selected = 1;
    scrolled->Changed();
    scrolled->ScrollTo(sheet.S(40));

    sheet.Label(296, 226, 256, QStringLiteral("Empty"));
    auto* empty = sheet.Add<TUiDeviceList>(296, 248, 256, 40);
    empty->Empty = QStringLiteral("No iPhones yet");
    empty->Changed();

    sheet.Label(576, 8, 432, QStringLiteral("Add-computer window list (card)"));
    auto* panel = sheet.Add<TUiPanel>(576, 30, 432, 208);
    panel->Card = true;
    auto* found = sheet.Add<TUiDeviceList>(585, 39, 414, 190);
    found->SetBack(BackCard);
    found->Items = {{QStringLiteral("Desk"), QStringLiteral("desk.local"), -1, true},
                    {QStringLiteral("Laptop"), QStringLiteral("Already linked"), -1, true}};
    found->Selected = 0;
    found->Changed();
    auto* lookingPanel = sheet.Add<TUiPanel>(576, 250, 432, 80);
    lookingPanel->Card = true;
    auto* looking = sheet.Add<TUiDeviceList>(585, 259, 414, 60);
    looking->SetBack(BackCard);
    looking->Empty = QStringLiteral("Looking for computers with Larkspan...");
    looking->Changed();
}

// One card for each situation worth seeing: synced, syncing, four that need attention and one not
// synced yet. Those four differ in what they carry: two have a message and an action, one only a
// message, and one neither.
std::vector<TUiPairList::TCard> SampleCards() {
    std::vector<TUiPairList::TCard> cards(7);
    cards[0] = {QStringLiteral("Photos"), QStringLiteral("/home/anna/Pictures/Photos"),
                QStringLiteral("Photos \u203A 2024"), 0, QStringLiteral("Synced at 14:07")};
    cards[1] = {QStringLiteral("Documents"), QStringLiteral("/home/anna/Documents"),
                QStringLiteral("Files"), 1, QStringLiteral("Syncing 3 of 12")};
    // The braces above assign a whole new card, so optional fields have to be set after that line;
    // set earlier, they would be lost.
    cards[1].Progress = 0.42;
    cards[1].ProgressText = QStringLiteral("Holiday video.mov");
    cards[2] = {QStringLiteral("Camera"), QStringLiteral("/home/anna/Camera"),
                QStringLiteral("Larkspan"), 2, QStringLiteral("Needs attention")};
    cards[2].Message = QStringLiteral(
        "2 names would not work on a Windows computer or a phone: \u201Ca:b.txt\u201D, "
        "\u201Ccon.txt\u201D. Rename them on the iPhone and they will sync.");
    cards[2].Action = QStringLiteral("Rename on iPhone");
    cards[3] = {QStringLiteral("Music"), QStringLiteral("/home/anna/Music"),
                QStringLiteral("Music"), 2, QStringLiteral("Needs attention")};
    cards[3].Message = QStringLiteral("1200 files and folders were deleted on one side. Nothing is "
                                      "deleted on the other side until you allow it.");
    cards[3].Action = QStringLiteral("Allow deletions");
    cards[4] = {QStringLiteral("Scans"), QStringLiteral("/home/anna/Scans"),
                QStringLiteral("Scans"), 2, QStringLiteral("Needs attention")};
    cards[4].Message = QStringLiteral(
        "The folder \u201CScans\u201D was not found on the iPhone. Nothing is deleted on the "
        "other side.");
    cards[5] = {QStringLiteral("Notes"), QStringLiteral("/home/anna/Notes"),
                QStringLiteral("Notes"), 2, QStringLiteral("Needs attention")};
    cards[6] = {Hostile,
                QStringLiteral("/home/anna/Documents/Projects/2024/Larkspan/Screenshots/Final"),
                QStringLiteral("Desk \u203A Shared \u203A A rather long folder name"), 3,
                QStringLiteral("Not synced yet")};
    cards[6].RemoteIsComputer = true;
    return cards;
}

void PairScene(TSheet& sheet) {
    auto* main = sheet.Add<TUiPanel>(8, 8, 904, 1000);
    main->Card = true;
    // The height starts at 0 because it is only known once the cards are in and can be measured at
    // the list's width.
    auto* list = sheet.Add<TUiPairList>(33, 33, 854, 0);
    list->Cards = SampleCards();
    list->Changed();
    // Converts the needed pixels back to unscaled units. The division rounds down, so 1 is added
    // to keep the list from ending short: at 144 pixels per inch, 1000 pixels give 666 units,
    // which would be only 999 pixels, while 667 units are enough.
    const int height = list->Needed(list->width()) * 96 / sheet.Ppi + 1;
    list->SetBounds(sheet.S(33), sheet.S(33), sheet.S(854), sheet.S(height));
    // The action button of the third card under the pointer; the first
    // card's menu dots held down.
    list->SetHover(true, QPoint(list->ClientWidth() - sheet.S(60),
                                list->Tops[2] + list->Heights[2] / 2 + sheet.S(20)));
    list->PressedPart = 0;

    auto* side = sheet.Add<TUiPanel>(920, 8, 452, 540);
    side->Card = true;
    sheet.Label(936, 16, 420, QStringLiteral("Narrow, scrolled"));
    auto* narrow = sheet.Add<TUiPairList>(936, 38, 420, 420);
    narrow->Cards = SampleCards();
    narrow->Changed();
    narrow->ScrollTo(sheet.S(100));

    sheet.Label(936, 474, 420, QStringLiteral("Empty"));
    auto* empty = sheet.Add<TUiPairList>(936, 496, 420, 28);
    empty->Empty = QStringLiteral(
        "No folder pairs yet. Add a folder on the iPhone and a folder on this computer.");
    empty->Changed();
}

void ActivityScene(TSheet& sheet) {
    auto* main = sheet.Add<TUiPanel>(8, 8, 904, 440);
    main->Card = true;
    auto* list = sheet.Add<TUiActivityList>(33, 33, 854, 318);
    using Row = TUiActivityList::TRow;
    // The information row has an empty second text because linking a device belongs to no folder
    // pair. The last row names itself as lying below the visible part, so rows added or removed
    // here should keep it there.
    list->Rows = {
        Row{Ls::IconReceived, QStringLiteral("Copied from the iPhone: DCIM/100APPLE/IMG_0001.HEIC"),
            QStringLiteral("Photos"), QStringLiteral("14:07")},
        Row{Ls::IconSent, QStringLiteral("Copied to Desk: report.pdf"), QStringLiteral("Documents"),
            QStringLiteral("14:05")},
        Row{Ls::IconWarning,
            QStringLiteral("Could not copy \u201Clocked.xlsx\u201D: the file is in use"),
            QStringLiteral("Documents"), QStringLiteral("13:58")},
        Row{Ls::IconDeleted, QStringLiteral("Moved to the Trash on this computer: old notes.txt"),
            QStringLiteral("Notes"), QStringLiteral("13:40")},
        Row{Ls::IconInfo, QStringLiteral("Linked with Anna\u2019s iPhone. Now add a folder pair."),
            QString(), QStringLiteral("09:12")},
        Row{Ls::IconReceived, Hostile, Hostile, QStringLiteral("09:00")},
        Row{Ls::IconSent,
            QStringLiteral("Copied to the iPhone: a file whose name is far too long to fit into "
                           "the line that the activity list gives it, so it ends in an ellipsis"),
            QStringLiteral("A folder with a long title as well"), QStringLiteral("08:59")},
        Row{Ls::IconReceived, QStringLiteral("Copied from the iPhone: below the fold"),
            QStringLiteral("Photos"), QStringLiteral("08:58")},
    };
    list->Changed();
    auto* empty = sheet.Add<TUiActivityList>(33, 375, 854, 45);
    empty->Empty = QStringLiteral("Nothing copied yet.");
    empty->Changed();
}

void TreeScene(TSheet& sheet) {
    auto* panel = sheet.Add<TUiPanel>(24, 24, 512, 252);
    panel->Card = true;
    auto* tree = sheet.Add<TUiTree>(33, 33, 494, 234);
    using Node = TUiTree::TNode;
    // The tree is a flat list in reading order, and the second value is the depth. A node's
    // children are the deeper nodes right after it: the three entries at depth 2 belong to Photos
    // at index 4.
    tree->Nodes = {
        Node{QStringLiteral("Anna\u2019s iPhone"), 0, false, QString(), 0, false, IconPhone},
        Node{QStringLiteral("DCIM"), 1, false, QString(), 1, true},
        Node{QStringLiteral("Documents"), 1},
        Node{QStringLiteral("Larkspan"), 1, true, QStringLiteral("Already paired")},
        Node{QStringLiteral("Photos"), 1},
        Node{QStringLiteral("2023"), 2},
        Node{QStringLiteral("2024"), 2, false, QStringLiteral("3 files")},
        Node{Hostile, 2},
        Node{QStringLiteral("Music"), 1},
    };
    tree->Changed();
    // Indexes count nodes in the flat list, not visible rows. The node is opened after Changed()
    // has taken the nodes in, and Rebuild() then brings the visible rows up to date.
    tree->Expanded[4] = true;
    tree->Selected = 2;
    tree->Rebuild();
    // With rows 38 units high, the point at 4 * 38 + 18 = 170 falls near the middle of the fifth
    // row, which spans 152 to 190. With the root open that row is Photos.
    tree->SetHover(true, QPoint(sheet.S(200), sheet.S(38) * 4 + sheet.S(18)));

    auto* emptyPanel = sheet.Add<TUiPanel>(560, 24, 512, 252);
    emptyPanel->Card = true;
    auto* empty = sheet.Add<TUiTree>(569, 33, 494, 234);
    empty->Empty =
        QStringLiteral("Connecting to Anna\u2019s iPhone... Keep Larkspan open on the iPhone.");
    empty->Changed();
}

void WelcomeScene(TSheet& sheet, int width) {
    auto* main = sheet.Add<TUiPanel>(8, 8, width, 640);
    main->Card = true;
    // Placed one unit inside the panel on every side, so that the panel's border stays visible.
    // For a width of 904 the panel spans 8 to 912 and the content 9 to 911.
    sheet.Add<TUiWelcome>(9, 9, width - 2, 638);
}

void UpdateScene(TSheet& sheet) {
    const QString version = QStringLiteral("1.4.0");
    const QString notes = QStringLiteral(
        "- Faster sync of large folders\n- Fixes for long names on network drives\n"
        "- A much longer explanation that needs cutting after the second line of the card");
    // Numbers used only by the switch below, not CardState values. State 0 comes twice: the card
    // at index 4 repeats the offer with a single word too long for a line.
    const std::array<int, 5> states = {0, 1, 2, 3, 0};
    for (std::size_t i = 0; i < states.size(); ++i) {
        auto* card = sheet.Add<TUiUpdateCard>(16 + static_cast<int>(i) * 272, 16, 256, 10);
        switch (states[i]) {
        case 1:
            card->CardState = UpdateDownloading;
            card->Title = QStringLiteral("Downloading update\u2026");
            card->Progress = 0.5;
            card->MainButton->SetCaption(QStringLiteral("Cancel"));
            card->MainButton->SetKind(KindSecondary);
            break;
        case 2:
            card->CardState = UpdateInstalling;
            card->Title = QStringLiteral("Installing update");
            card->Notes = QStringLiteral("Larkspan will restart.");
            break;
        case 3:
            card->CardState = UpdateFailed;
            card->Title = QStringLiteral("Couldn\u2019t download the update");
            card->Notes = QStringLiteral("Check your internet connection.");
            card->MainButton->SetCaption(QStringLiteral("Try again"));
            card->MainButton->SetKind(KindSecondary);
            break;
        default:
            card->Offer(version, notes);
            if (i == 4) {
                // Replaces the notes after Offer() has run, because Offer() is given the ordinary
                // ones.
                card->Notes = QStringLiteral(
                    "Averyveryverylongsinglewordthatcannotbewrappedatanyblankbecauseithasnoneatall"
                    "andgoesonandon");
            }
            break;
        }
        // The height of 10 given at creation is only a placeholder. Needed() takes and returns
        // pixels, as do the card's own x, y and width, so nothing is scaled here; measuring waits
        // until the texts are set, since they decide the height.
        card->SetBounds(card->x(), card->y(), card->width(), card->Needed(card->width()));
        card->Changed();
    }
}

} // namespace

// Adds a small muted caption 18 units high with its top left corner at x, y. The text becomes a
// child of Root, which by Qt's rules deletes it, so no pointer is kept.
void TSheet::Label(int x, int y, int w, const QString& text) {
    auto* label = new TUiText(Root, text);
    label->SetSize(12);
    label->SetMuted(true);
    label->setGeometry(S(x), S(y), S(w), S(18));
}

void TSheet::Place(QWidget* control, int x, int y, int w, int h) {
    // The library's own controls are placed through SetBounds and other widgets through Qt's
    // setGeometry. The cast gives null for a widget that is not a TUiControl, which selects the
    // second way.
    if (auto* ui = dynamic_cast<TUiControl*>(control)) {
        ui->SetBounds(S(x), S(y), S(w), S(h));
    } else {
        control->setGeometry(S(x), S(y), S(w), S(h));
    }
}

const std::vector<TScene>& Scenes() {
    // Made on the first call and kept until the program ends, so the returned reference stays
    // valid. Sizes are unscaled and leave a margin around the content: the palette card ends at 16
    // + 568 = 584 on a sheet 600 wide. A scene that grows needs its size changed here as well.
    // Lambdas supply the extra argument where one function serves two entries.
    static const std::vector<TScene> scenes = {
        {QStringLiteral("palette"), 600, 328, PaletteScene},
        {QStringLiteral("icons"), 760, 432, IconScene},
        {QStringLiteral("text"), 760, 420, TextScene},
        {QStringLiteral("buttons"), 1020, 460, [](TSheet& s) { ButtonGrid(s, BackWindow); }},
        {QStringLiteral("buttons-card"), 1020, 460, [](TSheet& s) { ButtonGrid(s, BackCard); }},
        {QStringLiteral("controls"), 920, 520, ControlScene},
        {QStringLiteral("qr"), 944, 323, QrScene},
        {QStringLiteral("devices"), 1024, 376, DeviceScene},
        {QStringLiteral("pairs"), 1380, 1016, PairScene},
        {QStringLiteral("activity"), 920, 456, ActivityScene},
        {QStringLiteral("tree"), 1096, 300, TreeScene},
        {QStringLiteral("welcome"), 920, 656, [](TSheet& s) { WelcomeScene(s, 904); }},
        {QStringLiteral("welcome-narrow"), 600, 656, [](TSheet& s) { WelcomeScene(s, 584); }},
        {QStringLiteral("update"), 1376, 260, UpdateScene},
    };
    return scenes;
}

} // namespace Gallery
