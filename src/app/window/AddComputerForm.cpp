// The add-computer window: the computers found on the network, the pairing
// handshake with the chosen one, the code both screens show, and Confirm
// once the other user pressed Link there. The job (TComputerLinker) does the
// work; this window draws its steps.

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QShowEvent>
#include <QTimer>

#include "app/control/LsCommands.h"
#include "app/control/LsController.h"
#include "app/control/LsOwnAddress.h"
#include "app/window/DialogForms.h"
#include "core/LsStore.h"

namespace Ls {

using namespace Ls::Ui;

namespace {

// The window's geometry (96-dpi pixels): the list, the part that links by
// address below it, and the buttons at the bottom.
constexpr int ComputerWidth = 480;
constexpr int ComputerHeight = 690;
// The width less a margin of 24 on both sides: 480 - 48 = 432.
constexpr int ComputerInner = 432;
// The buttons are 36 high, so they end at 666 and leave the same 24 below them.
constexpr int ButtonsTop = 630;
constexpr int CopiedMs = 2000; // a copy button says "Copied" this long

} // namespace

// Builds the controls first and the linker last, because the linker's steps land in Step, which
// changes those controls. Nothing is searched for here: browsing waits until the window is shown
// (see Begin).
TAddComputerForm::TAddComputerForm(QWidget* owner, TAppController& controller)
    : TDialogForm(owner, QStringLiteral("Add computer"), ComputerWidth, ComputerHeight),
      FController(controller), FQueue(this) {
    setObjectName(QStringLiteral("AddComputerForm"));
    TitleText = new TUiText(this, QStringLiteral("Link a computer"));
    TitleText->setGeometry(S(24), S(8), S(432), S(28));
    TitleText->SetSize(22);
    TitleText->SetWeight(Strong);
    InfoText = new TUiText(this, QStringLiteral("Computers with Larkspan in this network. Choose "
                                                "one, then check that both screens show the "
                                                "same code."));
    InfoText->setGeometry(S(24), S(44), S(432), S(40));
    InfoText->SetMuted(true);
    InfoText->SetFormat(FormatWrap);
    ListPanel = new TUiPanel(this);
    ListPanel->Card = true;
    ListPanel->SetBack(BackCard);
    ListPanel->SetBounds(S(24), S(96), S(432), S(174));
    ComputerList = new TUiDeviceList(ListPanel);
    ComputerList->SetBack(BackCard);
    ComputerList->Empty = QStringLiteral("Looking for computers with Larkspan...");
    ComputerList->SetBounds(S(9), S(9), S(414), S(156));
    // A new choice makes the old message, such as a failure or "Choose a computer.", out of date.
    ComputerList->OnSelect = [this](int) { SetStatus(QString(), false); };
    // Must run before the tab order is set below, which names the fields and buttons created in
    // it.
    BuildAddressPart();
    CodeText = new TUiText(this);
    CodeText->setGeometry(S(24), S(350), S(432), S(40));
    CodeText->SetSize(28);
    CodeText->SetWeight(Strong);
    CodeText->SetFormat(FormatCenteredLine);
    StatusText = new TUiText(this);
    StatusText->setGeometry(S(24), S(392), S(432), S(60));
    StatusText->SetMuted(true);
    StatusText->SetFormat(FormatWrap);

    CancelButton = new TUiButton(this);
    CancelButton->SetCaption(QStringLiteral("Cancel"));
    CancelButton->SetBack(BackCard);
    CancelButton->OnClick = [this] { reject(); };
    LinkButton = new TUiButton(this);
    LinkButton->SetKind(KindPrimary);
    LinkButton->SetBack(BackCard);
    // Fixed at the wider caption, so the button does not jump when it changes.
    LinkButton->SetCaption(QStringLiteral("Confirm"));
    const int width = LinkButton->Preferred();
    LinkButton->SetCaption(QStringLiteral("Link"));
    PlaceRight(LinkButton, 456, ButtonsTop, 36, width);
    // One button for both steps of the handshake. What a click does follows from the linker's
    // state, not from the caption, which Step changes separately.
    LinkButton->OnClick = [this] {
        if (FLinker->PeerAccepted()) {
            Confirm();
        } else {
            StartLink();
        }
    };
    // Laid out leftwards from the Link button, so that one needs its bounds first.
    CancelButton->SetBounds(LinkButton->x() - S(8) - CancelButton->Preferred(), S(ButtonsTop),
                            CancelButton->Preferred(), S(36));
    // The Tab key follows the window from top to bottom: the list, the address, the two commands,
    // then the buttons.
    setTabOrder(ComputerList, AddressField);
    setTabOrder(AddressField, ConnectButton);
    setTabOrder(ConnectButton, UfwField);
    setTabOrder(UfwField, UfwCopyButton);
    setTabOrder(UfwCopyButton, FirewalldField);
    setTabOrder(FirewalldField, FirewalldCopyButton);
    setTabOrder(FirewalldCopyButton, CancelButton);
    setTabOrder(CancelButton, LinkButton);
    Primary = LinkButton;

    // The callback holds a bare pointer to this form, so the linker must be gone before the form
    // is; the destructor sees to that.
    FLinker = std::make_unique<TComputerLinker>(
        controller.Store(), FQueue.Work(), [this](const TComputerLinkStep& step) { Step(step); },
        controller.LinkJobTiming());
    OnCancel = [this] { FLinker->Cancel(); };
}

TAddComputerForm::~TAddComputerForm() {
    // The job first: it stops and its threads end before the window goes.
    FLinker.reset();
    // Closed after the job, which was handed this queue's work function.
    FQueue.Close();
}

// Creates the part between the list and the bottom buttons that links by address. The gap from 324
// to 460 or so is left for the code and the status, which the constructor places.
void TAddComputerForm::BuildAddressPart() {
    AddressText = new TUiText(
        this, QStringLiteral("Not listed? Its address (larkspan /status there shows it):"));
    AddressText->setGeometry(S(24), S(280), S(ComputerInner), S(20));
    AddressText->SetWeight(Medium);
    AddressField = new TUiField(this);
    AddressField->SetIcon(IconComputer);
    AddressField->Edit->setPlaceholderText(QStringLiteral("192.168.1.20 or nas.local:52612"));
    AddressField->Edit->setMaxLength(300);
    ConnectButton = new TUiButton(this);
    ConnectButton->SetCaption(QStringLiteral("Connect"));
    ConnectButton->SetBack(BackCard);
    ConnectButton->OnClick = [this] { StartAddressLink(); };
    PlaceRight(ConnectButton, 456, 305, 36);
    // The field takes what the button leaves: from 24 to 8 short of the button's left edge. So the
    // button is placed first.
    AddressField->SetBounds(S(24), S(304), ConnectButton->x() - S(8) - S(24), S(38));

    OwnText = new TUiText(this);
    OwnText->setGeometry(S(24), S(460), S(ComputerInner), S(20));
    OwnText->SetMuted(true);
    OwnText->SetFormat(FormatWrap);
    // Qualified, because inside this class the member FirewallText hides the function of that
    // name.
    FirewallText = new TUiText(this, Text(Ls::FirewallText()));
    FirewallText->setGeometry(S(24), S(482), S(ComputerInner), S(40));
    FirewallText->SetMuted(true);
    FirewallText->SetFormat(FormatWrap);
    // Makes one row of a read-only command and its copy button. The button goes out through a
    // reference to the member pointer, since the tab order needs it later; the field is returned.
    const auto command = [this](const std::string& text, int top, TUiButton*& copy) {
        auto* field = new TUiField(this);
        field->SetIcon(IconChevronRight);
        field->Edit->setText(Text(text));
        field->Edit->setReadOnly(true);
        // setText leaves the cursor at the end, which would show the tail of a long command; this
        // brings its start into view.
        field->Edit->setCursorPosition(0);
        field->Edit->setToolTip(Text(text)); // the whole command where the field cuts it
        copy = new TUiButton(this);
        copy->SetCaption(QStringLiteral("Copied"));
        const int width = copy->Preferred(); // fixed at the wider caption
        copy->SetCaption(QStringLiteral("Copy"));
        copy->SetBack(BackCard);
        PlaceRight(copy, 456, top + 1, 36, width);
        field->SetBounds(S(24), S(top), copy->x() - S(8) - S(24), S(38));
        // The click comes long after this lambda's parameters are gone, so the closure gets its
        // own copies of the pointer and the text.
        TUiButton* button = copy;
        copy->OnClick = [button, text] {
            QGuiApplication::clipboard()->setText(Text(text));
            button->SetCaption(QStringLiteral("Copied"));
            // With the button as the timer's context, a window closed within the two seconds takes
            // the pending call with it.
            QTimer::singleShot(CopiedMs, button, [button] {
                button->SetCaption(QStringLiteral("Copy"));
            });
        };
        return field;
    };
    // The fields are 38 high: the first ends at 566, 6 above the next, which ends at 610, 20 above
    // the buttons.
    UfwField = command(UfwCommand(), 528, UfwCopyButton);
    FirewalldField = command(FirewalldCommand(), 572, FirewalldCopyButton);
}

// OwnAddresses, when set, replaces the system's interface list. The text is made once, at the
// first show, so an address that changes while the window is open does not appear.
void TAddComputerForm::ShowOwnAddress() {
    const std::vector<std::string> addresses =
        OwnAddresses ? OwnAddresses() : ReachableAddresses(InterfaceAddresses());
    OwnText->SetCaption(
        Text(OwnAddressText(addresses, FController.Server().ListenPort())));
}

// Does for a typed address what StartLink does for a listed computer. Nothing is changed but the
// status until the text has been parsed, so a mistyped address leaves the list's selection as it
// was.
void TAddComputerForm::StartAddressLink() {
    if (FLinker->Linking()) return;
    const std::string typed = AddressField->Edit->text().trimmed().toStdString();
    TFoundComputer target;
    if (!ParseHostPort(typed, target.Host, target.Port)) {
        SetStatus(QStringLiteral("Give the other computer's address: a name or an IPv4 "
                                 "address, and :PORT when its port is not 52611."),
                  true);
        return;
    }
    // No announced name is known for a typed address, so the text as typed, with its port if
    // given, serves as the name in messages.
    target.Name = typed;
    FTarget = target;
    // Clears the choice, so the list does not suggest that the marked computer is the one being
    // linked. After a failure the Link button therefore asks for a choice again, unless a later
    // search result selects a row.
    ComputerList->Selected = -1;
    ComputerList->Changed();
    FLinker->Link(FTarget);
}

void TAddComputerForm::keyPressEvent(QKeyEvent* event) {
    // Enter in the address field connects to that address.
    const int key = event->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier &&
        focusWidget() == AddressField->Edit) {
        // The key is used up here even when it starts nothing, so it does not reach the dialog's
        // own key handling. A held key repeats, and those repeats must not start further attempts.
        event->accept();
        if (!event->isAutoRepeat() && ConnectButton->isEnabled()) StartAddressLink();
        return;
    }
    TDialogForm::keyPressEvent(event);
}

void TAddComputerForm::showEvent(QShowEvent* event) {
    TDialogForm::showEvent(event);
    // A window can be shown more than once; FBegun marks the first time and is set in Begin, so
    // both first-time steps stand before it. DialogOpened comes first of all: an OwnAddresses or
    // Browsing it sets still takes effect.
    if (!FBegun && DialogOpened) DialogOpened(this);
    if (!FBegun) ShowOwnAddress();
    Begin();
    ComputerList->setFocus(Qt::OtherFocusReason);
}

void TAddComputerForm::Begin() {
    if (FBegun) return;
    FBegun = true;
    // Without Browsing the list stays empty, and linking by address still works.
    if (Browsing) FLinker->StartBrowsing();
}

// One flag drives both looks, so a text is either muted or a warning and never both.
void TAddComputerForm::SetStatus(const QString& text, bool warn) {
    StatusText->SetCaption(text);
    StatusText->SetMuted(!warn);
    StatusText->SetWarn(warn);
}

// Rebuilds the list from a search result and carries the selection over by id, as rows may move:
// with "b" chosen in row 0, a new list of "a", "b" selects row 1. Results that arrive during a
// link attempt are dropped, so the list holds still meanwhile.
void TAddComputerForm::Found(const std::vector<TFoundComputer>& list) {
    if (FLinker->Linking()) return;
    const int old = ComputerList->Selected;
    // Must be read before Computers is replaced, because the old row number means nothing in the
    // new list.
    const std::string selectedId =
        old >= 0 && old < static_cast<int>(Computers.size()) ? Computers[old].Id : std::string();
    Computers = list;
    const std::vector<TPhone> devices = FController.Store().Phones();
    ComputerList->Items.clear();
    int selected = -1;
    for (std::size_t i = 0; i < Computers.size(); ++i) {
        const TFoundComputer& found = Computers[i];
        bool linked = false;
        for (const TPhone& device : devices) {
            // The found id may be just the beginning of the stored one. The test for an empty id
            // matters: any text starts with an empty one, so a computer without an id would show
            // as linked.
            if (device.isComputer && !found.Id.empty() && device.id.starts_with(found.Id)) {
                linked = true;
            }
        }
        TUiDeviceList::TItem item;
        item.Title = ShownText(found.Name);
        item.Status = linked ? QStringLiteral("Already linked") : ShownText(found.Host);
        item.Computer = true;
        ComputerList->Items.push_back(item);
        if (!selectedId.empty() && found.Id == selectedId) selected = static_cast<int>(i);
    }
    // A single computer needs no choosing, so Link can be pressed at once.
    if (selected < 0 && Computers.size() == 1) selected = 0;
    ComputerList->Selected = selected;
    // Takes the place of the "Looking for" text once a first result is in, whether or not it found
    // anything.
    ComputerList->Empty = QStringLiteral("No computers with Larkspan found yet. Open Larkspan on "
                                         "the other computer, it must be in this network; or "
                                         "give its address below.");
    ComputerList->Changed();
}

void TAddComputerForm::StartLink() {
    if (FLinker->Linking()) return;
    const int index = ComputerList->Selected;
    // The row is -1 when nothing is selected, so this covers an empty list too.
    if (index < 0 || index >= static_cast<int>(Computers.size())) {
        SetStatus(QStringLiteral("Choose a computer."), true);
        return;
    }
    // A copy, since Found replaces Computers with the next search result.
    FTarget = Computers[index];
    FLinker->Link(FTarget);
}

void TAddComputerForm::Confirm() {
    if (!FLinker->PeerAccepted()) return;
    FLinker->Confirm();
}

// Moves the controls along with the handshake. Connecting locks both ways to start a link, Code
// shows what to compare, and Accepted unlocks the main button for Confirm. Failed puts everything
// back for another try, while Linked fills Result and closes the window.
void TAddComputerForm::Step(const TComputerLinkStep& step) {
    const QString name = ShownText(step.Target.Name);
    switch (step.Kind) {
    case TComputerLinkStep::TKind::Found: Found(step.Computers); break;
    case TComputerLinkStep::TKind::Connecting:
        LinkButton->setEnabled(false);
        ConnectButton->setEnabled(false);
        CodeText->SetCaption(QString());
        SetStatus(QStringLiteral("Connecting to ") + name + QStringLiteral("..."), false);
        break;
    case TComputerLinkStep::TKind::Code:
        CodeText->SetCaption(Text(step.Code));
        // The caption changes while the button is still disabled; it can be pressed from Accepted
        // on, when the other user has pressed Link.
        LinkButton->SetCaption(QStringLiteral("Confirm"));
        SetStatus(name + QStringLiteral(" shows a window with a code. If it is the same, press "
                                        "Link there, then Confirm here."),
                  false);
        break;
    case TComputerLinkStep::TKind::Accepted:
        // Connect stays disabled, as this attempt is still under way.
        LinkButton->setEnabled(true);
        SetStatus(name + QStringLiteral(" pressed Link. Press Confirm if both screens show the "
                                        "same code."),
                  false);
        break;
    case TComputerLinkStep::TKind::Failed:
        CodeText->SetCaption(QString());
        LinkButton->SetCaption(QStringLiteral("Link"));
        LinkButton->setEnabled(true);
        ConnectButton->setEnabled(true);
        LinkButton->update();
        SetStatus(ShownText(DidNotLinkText(step.Target.Name, step.Error)), true);
        break;
    case TComputerLinkStep::TKind::Linked:
        // Filled before the window closes, because RunAddComputer reads it as soon as exec
        // returns.
        Result.Ok = true;
        Result.LinkedId = step.Id;
        Result.LinkedTitle = step.Title;
        // The job was cancelled by Confirm; close without calling reject().
        QTimer::singleShot(0, this, [this] { accept(); });
        break;
    }
}

// Blocks until the window closes. After a cancel the result is the one the form started with, as
// Step alone fills it on success. The form lives on the stack, so its job has ended by the time
// the caller gets the result.
TLinkResult RunAddComputer(QWidget* owner, TAppController& controller) {
    TAddComputerForm form(owner, controller);
    form.setWindowModality(Qt::WindowModal);
    form.exec();
    return form.Result;
}

} // namespace Ls
