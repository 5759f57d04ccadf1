// The add-pair window: the device's folders as a tree, loaded level by
// level through the device's "folders" answer while holding the sync lock,
// and the folder on this computer, typed or picked. The checks against the
// stored pairs and the store write are the controller's (AddPair); the
// window shows why a choice is refused and stays open.

#include <chrono>

#include <QLineEdit>
#include <QShowEvent>
#include <QTimer>

#include "app/control/LsController.h"
#include "app/window/DialogForms.h"
#include "app/window/LsFolderPicker.h"

namespace Ls {

using namespace Ls::Ui;

namespace {

// The wait for the sync lock, and the pause before a load is tried again.
constexpr std::int64_t LockWaitMs = 60000;
constexpr std::int64_t RetryMs = 3000;
// The pause is slept in slices so that closing the window needn't sit it out: 3000 / 100 gives 30
// short sleeps, with the cancel flag read before each one.
constexpr std::int64_t RetryStepMs = 100;

const QString PhoneHint = QStringLiteral(
    "The same computer folder can also be paired with another iPhone, for example a shared "
    "Family folder.");
const QString ComputerHint = QStringLiteral(
    "The same folder on this computer can also be paired with an iPhone or another computer.");

// The device's folders under path (empty: the top level): the one place the
// window talks to the device.
TFolderLoad LoadFolderLevel(TStore& store, TSyncThread* sync, const TPhone& device,
                            const std::string& path, const std::atomic<bool>& cancel) {
    return LoadDeviceFolders(store, sync, device, path, cancel, LockWaitMs);
}

} // namespace

// Builds the controls in their iPhone layout and talks to no device; the stored device is looked
// up and its folders requested in Begin, on the first show.
TAddPairForm::TAddPairForm(QWidget* owner, TAppController& controller, std::string deviceId)
    : TDialogForm(owner, QStringLiteral("Add folder pair"), 560, 598), FController(controller),
      FDeviceId(std::move(deviceId)), FQueue(this) {
    setObjectName(QStringLiteral("AddPairForm"));
    TitleText = new TUiText(this, QStringLiteral("Add folder pair"));
    TitleText->setGeometry(S(24), S(8), S(512), S(28));
    TitleText->SetSize(22);
    TitleText->SetWeight(Strong);
    InfoText = new TUiText(this);
    InfoText->setGeometry(S(24), S(40), S(512), S(40));
    InfoText->SetMuted(true);
    InfoText->SetFormat(FormatWrap);
    PhoneText = new TUiText(this, QStringLiteral("Folder on the iPhone"));
    PhoneText->setGeometry(S(24), S(96), S(512), S(20));
    PhoneText->SetWeight(Strong);
    TreePanel = new TUiPanel(this);
    TreePanel->Card = true;
    TreePanel->SetBack(BackCard);
    TreePanel->SetBounds(S(24), S(132), S(512), S(252));
    FolderTree = new TUiTree(TreePanel);
    FolderTree->SetBack(BackCard);
    FolderTree->SetBounds(S(9), S(9), S(494), S(234));
    // A new selection takes back the last refusal, which was about the previous choice.
    FolderTree->OnSelect = [this] { ResetHint(); };
    FolderTree->OnExpand = [this](int node) { LoadChildren(node); };
    LocalText = new TUiText(this, QStringLiteral("Folder on this computer"));
    LocalText->setGeometry(S(24), S(400), S(512), S(20));
    LocalText->SetWeight(Strong);
    LocalField = new TUiField(this);
    LocalField->SetBack(BackCard);
    LocalField->SetIcon(IconFolder);
    LocalField->SetBounds(S(24), S(436), S(422), S(38));
    BrowseButton = new TUiButton(this);
    BrowseButton->SetCaption(QStringLiteral("Browse"));
    BrowseButton->SetBack(BackCard);
    BrowseButton->SetBounds(S(454), S(437), S(82), S(36));
    BrowseButton->OnClick = [this] { Browse(); };
    HintText = new TUiText(this, PhoneHint);
    HintText->setGeometry(S(24), S(490), S(512), S(36));
    HintText->SetSize(12);
    HintText->SetMuted(true);
    HintText->SetFormat(FormatWrap);
    CancelButton = new TUiButton(this);
    CancelButton->SetCaption(QStringLiteral("Cancel"));
    CancelButton->SetBack(BackCard);
    CancelButton->OnClick = [this] { reject(); };
    AddButton = new TUiButton(this);
    AddButton->SetCaption(QStringLiteral("Add"));
    AddButton->SetKind(KindPrimary);
    AddButton->SetBack(BackCard);
    AddButton->OnClick = [this] { Add(); };
    // Add is placed first because its width depends on its caption: its right edge sits at 536
    // (560 less the margin of 24), and Cancel is then measured from its left edge.
    PlaceRight(AddButton, 536, 538, 36);
    CancelButton->SetBounds(AddButton->x() - S(8) - CancelButton->Preferred(), S(538),
                            CancelButton->Preferred(), S(36));
    setTabOrder(FolderTree, LocalField->Edit);
    setTabOrder(LocalField->Edit, BrowseButton);
    setTabOrder(BrowseButton, CancelButton);
    setTabOrder(CancelButton, AddButton);
    Primary = AddButton;
    // reject() runs this before the dialog closes, so a worker can already be stopping when the
    // destructor comes to join it.
    OnCancel = [this] { FWork->Cancel = true; };
}

// Cancel ends the retry loop and the pauses, and Live turns result calls that are already queued
// into no-ops. Both must be set before the joins, or closing would wait on a worker that keeps
// retrying.
TAddPairForm::~TAddPairForm() {
    FWork->Cancel = true;
    FWork->Live = false;
    FQueue.Close();
    // A load waits for the lock at most until Cancel, then for its connection.
    for (std::thread& job : FJobs) {
        // The workers hold a reference to the controller's store, so none may outlive the form.
        if (job.joinable()) job.join();
    }
}

void TAddPairForm::showEvent(QShowEvent* event) {
    TDialogForm::showEvent(event);
    // FBegun is still false only on the first show, so the hook runs once, ahead of the first
    // load. Later show events fall through Begin as well and just set the focus.
    if (!FBegun && DialogOpened) DialogOpened(this);
    Begin();
    FolderTree->setFocus(Qt::OtherFocusReason);
}

QString TAddPairForm::DeviceTitle() const { return ShownText(PhoneTitle(Device)); }

void TAddPairForm::Begin() {
    if (FBegun) return;
    FBegun = true;
    const std::vector<TPhone> devices = FController.Store().Phones();
    for (const TPhone& device : devices) {
        // An empty id takes the first stored device; any other id must match exactly. If nothing
        // matches, HasDevice stays false, no load starts and Add returns at once.
        if (FDeviceId.empty() || device.id == FDeviceId) {
            Device = device;
            HasDevice = true;
            break;
        }
    }
    if (!HasDevice) {
        FolderTree->Empty = QStringLiteral("Add an iPhone first.");
        FolderTree->Changed();
        return;
    }
    const QString title = DeviceTitle();
    if (Device.isComputer) {
        InfoText->SetCaption(
            QStringLiteral("With ") + title +
            QStringLiteral(". Files are copied both ways while both computers are on."));
        PhoneText->SetCaption(QStringLiteral("Folder on ") + title);
        // The one-line info moves everything below it.
        InfoText->setGeometry(S(24), S(40), S(512), S(20));
        // The info text shrinks from 40 to 20, so the heading moves up from 96 to 76 and the tree
        // from 132 to 112. The tree also grows from 252 to 300, which puts its bottom at 412
        // instead of 384: the controls below and the window's height therefore gain 28.
        PhoneText->setGeometry(S(24), S(76), S(512), S(20));
        TreePanel->SetBounds(S(24), S(112), S(512), S(300));
        FolderTree->SetBounds(S(9), S(9), S(494), S(282));
        for (QWidget* moved : std::initializer_list<QWidget*>{LocalText, LocalField, BrowseButton,
                                                              HintText, CancelButton, AddButton}) {
            moved->move(moved->x(), moved->y() + S(28));
        }
        SetClientSize(560, 598 + 28);
    } else {
        InfoText->SetCaption(
            QStringLiteral("With ") + title +
            QStringLiteral(". Files are copied both ways while Larkspan is open on the iPhone."));
    }
    ResetHint();
    LocalField->ApplyTheme();
    LoadFolders();
}

void TAddPairForm::ResetHint() { SetHint(Device.isComputer ? ComputerHint : PhoneHint, false); }

void TAddPairForm::SetHint(const QString& text, bool warn) {
    HintText->SetCaption(text);
    HintText->SetMuted(!warn);
    HintText->SetWarn(warn);
}

// Starts the top level afresh. The worker keeps asking until it gets a final answer or is
// cancelled, and hands every result to the queue instead of touching the controls itself.
void TAddPairForm::LoadFolders() {
    FolderTree->Nodes.clear();
    FolderTree->Selected = -1;
    Folders.clear();
    const QString title = DeviceTitle();
    FolderTree->Empty = Device.isComputer
                            ? QStringLiteral("Connecting to ") + title + QStringLiteral("...")
                            : QStringLiteral("Connecting to ") + title +
                                  QStringLiteral("... Keep Larkspan open on the iPhone.");
    FolderTree->Changed();
    // Each load carries its own number. A result queued by load 1 is dropped once Generation is 2,
    // so an older answer can't overwrite a newer tree.
    const int generation = ++Generation;
    // The worker has its own copies of the device and of the work pointer. It only passes "this"
    // on to the queued calls, which test work->Live before they use the form.
    FJobs.emplace_back([work = FWork, queue = FQueue.Work(), &store = FController.Store(),
                        sync = FController.Sync(), device = Device, generation, this] {
        while (!work->Cancel) {
            TFolderLoad load = LoadFolderLevel(store, sync, device, "", work->Cancel);
            // A load may also return because it was cancelled; its result is then no answer and
            // isn't queued.
            if (work->Cancel) return;
            // Without Retry the answer is final, good or bad: Fill receives the folders and the
            // error together, and the thread ends.
            if (!load.Retry) {
                queue([work, generation, load, this] {
                    if (work->Live && Generation == generation) Fill(load.Folders, load.Error);
                });
                return;
            }
            queue([work, generation, error = load.Error, this] {
                if (work->Live && Generation == generation) Waiting(error);
            });
            for (std::int64_t waited = 0; waited < RetryMs && !work->Cancel;
                 waited += RetryStepMs) {
                std::this_thread::sleep_for(std::chrono::milliseconds(RetryStepMs));
            }
        }
    });
}

void TAddPairForm::Waiting(const std::string& error) {
    FolderTree->Empty = ShownText(error) + QStringLiteral(" The folders will appear here.");
    // The tree has no nodes yet, so only its placeholder text changes and a repaint will do.
    FolderTree->update();
}

// Turns one entry of Folders into a tree row. Tag keeps the entry's index, because rows shift when
// children are inserted above them while Folders only grows at its end until the next full load.
TUiTree::TNode TAddPairForm::Node(int index) const {
    const TDeviceFolder& folder = Folders[static_cast<std::size_t>(index)];
    TUiTree::TNode node;
    node.Name = ShownText(folder.Name);
    node.Depth = std::max(folder.Depth, 0);
    node.Tag = index;
    node.Unloaded = folder.More;
    node.Icon = Device.isComputer && IsDriveRoot(folder.Path) ? IconDrive : IconNone;
    // The mark is worked out from the pairs stored at this moment, so a row shows the state at the
    // time it was built.
    const TFolderMark mark = MarkFolder(FController.Store().Pairs(), Device, folder);
    node.Disabled = mark.Disabled;
    node.Note = ShownText(mark.Note);
    return node;
}

void TAddPairForm::Fill(const std::vector<TDeviceFolder>& folders, const std::string& error) {
    // Folders must be replaced before the rows are built, since Node reads its entry from there by
    // index.
    Folders = folders;
    FolderTree->Nodes.clear();
    FolderTree->Selected = -1;
    if (!error.empty()) FolderTree->Empty = ShownText(error);
    for (int i = 0; i < static_cast<int>(Folders.size()); ++i) FolderTree->Nodes.push_back(Node(i));
    if (Folders.empty() && error.empty()) {
        FolderTree->Empty = Device.isComputer ? QStringLiteral("No folders.")
                                              : QStringLiteral("No folders on the iPhone yet.");
    }
    FolderTree->Changed();
}

// Loads one level below a row, in a single attempt on a thread of its own; an error ends up in the
// hint and the rest of the tree stays usable.
void TAddPairForm::LoadChildren(int node) {
    if (node < 0 || node >= static_cast<int>(FolderTree->Nodes.size())) return;
    const int tag = FolderTree->Nodes[static_cast<std::size_t>(node)].Tag;
    if (tag < 0 || tag >= static_cast<int>(Folders.size())) return;
    // The path is copied and later used to find the row again: other levels may arrive in the
    // meantime and move the row, so its index can't be relied on.
    const std::string path = Folders[static_cast<std::size_t>(tag)].Path;
    FJobs.emplace_back([work = FWork, queue = FQueue.Work(), &store = FController.Store(),
                        sync = FController.Sync(), device = Device, path, this] {
        TFolderLoad load = LoadFolderLevel(store, sync, device, path, work->Cancel);
        if (work->Cancel) return;
        queue([work, path, load, this] {
            if (work->Live) ChildrenLoaded(path, load.Folders, load.Error);
        });
    });
}

void TAddPairForm::ChildrenLoaded(const std::string& path,
                                  const std::vector<TDeviceFolder>& folders,
                                  const std::string& error) {
    if (!error.empty()) {
        SetHint(QStringLiteral("Could not open the folder: ") + ShownText(error) +
                    QStringLiteral("."),
                true);
    }
    for (int i = 0; i < static_cast<int>(FolderTree->Nodes.size()); ++i) {
        const TUiTree::TNode& node = FolderTree->Nodes[static_cast<std::size_t>(i)];
        // Only a row still marked as unloaded takes the children. The size is read again on each
        // pass, so rows inserted on the way are visited too.
        if (!node.Unloaded || Folders[static_cast<std::size_t>(node.Tag)].Path != path) continue;
        std::vector<TUiTree::TNode> children;
        for (const TDeviceFolder& folder : folders) {
            // The entry goes in before its row is built: with 5 folders stored, the first child
            // becomes entry 5 and Node(5) can read it.
            Folders.push_back(folder);
            children.push_back(Node(static_cast<int>(Folders.size()) - 1));
        }
        // The children are gathered first and inserted last, because inserting may move the rows
        // and leave the reference "node" dangling.
        FolderTree->InsertChildren(i, std::move(children));
    }
}

std::string TAddPairForm::FolderTitle(int node) const {
    if (node < 0 || node >= static_cast<int>(FolderTree->Nodes.size())) return "Larkspan";
    const auto folderOf = [this](int index) -> const TDeviceFolder& {
        return Folders[static_cast<std::size_t>(
            FolderTree->Nodes[static_cast<std::size_t>(index)].Tag)];
    };
    if (Device.isComputer) {
        std::string path = folderOf(node).Path;
        // A path with a drive letter is shown with backslashes, so "C:/Users/Docs" becomes
        // "C:\Users\Docs"; a path such as "/home/docs" stays as it is.
        if (path.size() >= 2 && path[1] == ':') {
            for (char& c : path) {
                if (c == '/') c = '\\';
            }
        }
        return path;
    }
    // From the node up through each shallower node to the top level.
    std::vector<std::string> names;
    // One more than the row's own depth, so that the row itself passes the test below. For rows
    // Family (0), Photos (1), Trips (1), 2024 (2), starting at 2024: 2024 and Trips are taken,
    // Photos is skipped as no shallower than Trips, and Family ends the walk. Read backwards this
    // gives "Family › Trips › 2024".
    int depth = FolderTree->Nodes[static_cast<std::size_t>(node)].Depth + 1;
    for (int i = node; i >= 0; --i) {
        const TUiTree::TNode& item = FolderTree->Nodes[static_cast<std::size_t>(i)];
        if (item.Depth >= depth) continue;
        // A top row with an empty path stands for the root and adds no name; chosen by itself it
        // leaves the list empty, and the title falls back to "Larkspan".
        if (item.Depth == 0 && folderOf(i).Path.empty()) break;
        names.push_back(folderOf(i).Name);
        depth = item.Depth;
        if (depth == 0) break;
    }
    if (names.empty()) return "Larkspan";
    std::string title;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        title += (title.empty() ? "" : " \u203a ") + *it;
    }
    return title;
}

void TAddPairForm::Browse() {
    QString chosen;
    // The member PickFolder, when set, replaces the system's picker. It also hides the free
    // function of that name, hence the Ls:: below.
    if (PickFolder) {
        chosen = PickFolder();
    } else {
        chosen = Ls::PickFolder(this, LocalField->Edit->text());
    }
    // An empty result means nothing was picked, and the typed text is kept.
    if (!chosen.isEmpty()) LocalField->Edit->setText(chosen);
}

void TAddPairForm::Add() {
    if (!HasDevice) return;
    const int node = FolderTree->Selected;
    if (node < 0 || node >= static_cast<int>(FolderTree->Nodes.size())) {
        SetHint(Device.isComputer
                    ? QStringLiteral("Choose a folder on ") + DeviceTitle() + QStringLiteral(".")
                    : QStringLiteral("Choose a folder on the iPhone."),
                true);
        return;
    }
    // The row leads to its entry through Tag, not through its position: after an insertion the two
    // differ.
    const TDeviceFolder& remote =
        Folders[static_cast<std::size_t>(FolderTree->Nodes[static_cast<std::size_t>(node)].Tag)];
    TNewPair pair;
    pair.DeviceId = Device.id;
    pair.PhonePath = remote.Path;
    pair.PhoneTitle = FolderTitle(node);
    pair.PhoneFolder = remote.Id;
    pair.Local = LocalField->Edit->text().toStdString();
    std::string error;
    // A refusal leaves the window open with the reason as a warning, and the selection and the
    // typed folder untouched.
    if (!FController.AddPair(pair, error)) {
        SetHint(ShownText(error), true);
        return;
    }
    Added = true;
    // accept() doesn't pass through reject(), so OnCancel won't run and running loads have to be
    // stopped here.
    FWork->Cancel = true;
    accept();
}

// Blocks until the window closes. Added is true only after the controller has taken the pair;
// cancelling returns false.
bool RunAddPair(QWidget* owner, TAppController& controller, const std::string& deviceId) {
    TAddPairForm form(owner, controller, deviceId);
    form.setWindowModality(Qt::WindowModal);
    form.exec();
    return form.Added;
}

} // namespace Ls
