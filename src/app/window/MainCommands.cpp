// The main window's commands: adding devices and pairs through the dialogs,
// the device menu, the pair menu and the cards' warning buttons, each with
// its confirmation; and the /testupdate hook. The controller carries the
// commands out; the window asks first and shows the result.

#include <fstream>

#include <QAction>
#include <QMenu>

#include "app/window/Dialogs.h"
#include "app/window/LsDesktop.h"
#include "app/window/LsUiQueue.h"
#include "app/window/MainUnit.h"
#include "app/window/PairDetailForm.h"
#include "core/LsApp.h"
#include "crypto/LsCodec.h"
#include "files/LsPaths.h"

namespace Ls {

using namespace Ls::Ui;

namespace {

constexpr std::string_view SharedPrefix = "shared:";

// The most unusable names the rename question lists by name.
constexpr std::size_t RenameListed = 10;

bool IsShared(const std::string& id) { return id.starts_with(SharedPrefix); }

// Where the other side's deletions go, as the question names it.
std::string DeletedPlace(const TPhone& device) {
    if (!device.isComputer) return "Recently Deleted on the iPhone";
    const std::string model = LowerCase(device.model);
    if (model == "mac" || model == "linux") return "the Trash on " + PhoneTitle(device);
    return "the Recycle Bin on " + PhoneTitle(device);
}

} // namespace

bool TMainForm::Confirm(const QString& title, const QString& text) {
    if (FOptions.Seams.Confirm) return FOptions.Seams.Confirm(title, text);
    return ConfirmBox(this, title, text);
}

bool TMainForm::FindSelectedDevice(TPhone& device) const {
    return !SelectedPhone.empty() && FController->Store().FindPhone(SelectedPhone, device);
}

void TMainForm::AddPhone() {
    const TLinkResult result = RunAddPhone(this, *FController, FOptions.TestLink);
    if (!result.Ok) return;
    SelectedPhone = result.LinkedId;
    RefreshPhones();
    RefreshPairs();
    RefreshActivity();
    AddActivity(FController->Linked(result.LinkedId, result.LinkedTitle, true));
}

void TMainForm::AddComputer() {
    const TLinkResult result = RunAddComputer(this, *FController);
    if (!result.Ok) return;
    SelectedPhone = result.LinkedId;
    RefreshPhones();
    RefreshPairs();
    RefreshActivity();
    AddActivity(FController->Linked(result.LinkedId, result.LinkedTitle, false));
}

void TMainForm::AddPair() {
    if (SelectedPhone.empty()) return;
    if (!RunAddPair(this, *FController, SelectedPhone)) return;
    RefreshPairs();
    RefreshPhones();
    FController->SyncNow();
}

void TMainForm::SyncNowButtonClick() { FController->SyncNow(); }

void TMainForm::PopupPhoneMenu(QPoint screen) {
    PreparePhoneMenu();
    PhoneMenu->popup(screen);
}

void TMainForm::PreparePhoneMenu() {
    TPhone device;
    const bool found = FindSelectedDevice(device);
    const bool computer = found && device.isComputer;
    UnlinkPhoneItem->setText(computer ? QStringLiteral("Unlink computer...")
                                      : QStringLiteral("Unlink iPhone..."));
    const bool paused = found && FController->Model().Paused.DevicePausedItself(device.id);
    PauseDeviceItem->setText(MenuText((paused ? QStringLiteral("Resume syncing with ")
                                              : QStringLiteral("Pause syncing with ")) +
                                      ShownText(found ? PhoneTitle(device) : std::string())));
    PauseDeviceItem->setVisible(found);
}

namespace {

// A pause from the window: the controller does it; a save that failed is
// said, as the pause still holds until the end of the run.
void Paused(TAppController& controller, const TPauseTarget& target, bool pause, QWidget* owner) {
    std::string error;
    if (!controller.SetPaused(target, pause, error) && !error.empty()) {
        MessageBox(owner, QStringLiteral("Larkspan"), ShownText(error));
    }
}

} // namespace

void TMainForm::PauseAllItemClick() {
    Paused(*FController, {TPauseTarget::TKind::All, {}}, !FController->Model().Paused.all, this);
    RefreshPhones();
    RefreshPairs();
    RefreshTray();
}

void TMainForm::PauseDeviceItemClick() {
    TPhone device;
    if (!FindSelectedDevice(device)) return;
    const bool paused = FController->Model().Paused.DevicePausedItself(device.id);
    Paused(*FController, {TPauseTarget::TKind::Device, device.id}, !paused, this);
    RefreshPhones();
    RefreshPairs();
    RefreshTray();
}

void TMainForm::PausePairItemClick() {
    TPair pair;
    if (!SelectedPair(pair)) return;
    const bool paused = FController->Model().Paused.PairPausedItself(pair.id);
    Paused(*FController, {TPauseTarget::TKind::Pair, pair.id}, !paused, this);
    RefreshPairs();
    RefreshTray();
}

void TMainForm::UnlinkPhoneItemClick() {
    TPhone device;
    if (!FindSelectedDevice(device)) return;
    const QString text = QStringLiteral("Unlink ") + ShownText(PhoneTitle(device)) +
                         QStringLiteral("? Its folder pairs stop syncing. Files stay on both.");
    if (!Confirm(QStringLiteral("Larkspan"), text)) return;
    (void)FController->Unlink(device.id);
    RefreshPhones();
    RefreshPairs();
    RefreshActivity();
    LayoutUi();
}

void TMainForm::RenamePhoneItemClick() {
    TPhone device;
    if (!FindSelectedDevice(device)) return;
    const bool computer = device.isComputer;
    const QString title =
        computer ? QStringLiteral("Rename computer") : QStringLiteral("Rename iPhone");
    const QString prompt = computer ? QStringLiteral("Name for this computer:")
                                    : QStringLiteral("Name for this iPhone:");
    QString value = Text(PhoneTitle(device));
    const bool ok = FOptions.Seams.Input
                        ? FOptions.Seams.Input(title, prompt, value)
                        : InputBox(this, title, prompt, value, computer ? IconComputer : IconPhone);
    if (!ok) return;
    (void)FController->RenameDevice(device.id, value.trimmed().toStdString());
    RefreshPhones();
}

void TMainForm::PopupPairMenu(int index, QPoint screen) {
    SelectedIndex = index;
    PairMenu->popup(screen);
}

void TMainForm::PairMenuPopup() {
    const bool inRange = SelectedIndex >= 0 && SelectedIndex < int(PairIds.size());
    if (inRange && IsShared(PairIds[SelectedIndex])) {
        OpenFolderItem->setVisible(true);
        OpenFolderItem->setEnabled(true);
        for (QAction* item :
             {DetailsItem, AllowDeletesItem, RenameItem, PausePairItem, RemovePairItem}) {
            item->setVisible(false);
        }
        return;
    }
    TPair pair;
    const bool found = SelectedPair(pair);
    const auto& states = FController->Model().PairStates;
    const auto state = found ? states.find(pair.id) : states.end();
    const bool held = state != states.end() && state->second.pendingDeletes > 0;
    const bool bad = state != states.end() && !state->second.badNames.empty();
    DetailsItem->setVisible(true);
    OpenFolderItem->setVisible(true);
    RemovePairItem->setVisible(true);
    PausePairItem->setVisible(true);
    PausePairItem->setText(found && FController->Model().Paused.PairPausedItself(pair.id)
                               ? QStringLiteral("Resume syncing this pair")
                               : QStringLiteral("Pause syncing this pair"));
    AllowDeletesItem->setVisible(held);
    RenameItem->setVisible(bad);
    TPhone device;
    if (found && FController->Store().FindPhone(pair.phone, device) && device.isComputer) {
        RenameItem->setText(MenuText(QStringLiteral("Rename on ") + ShownText(PhoneTitle(device)) +
                                     QStringLiteral("...")));
    } else {
        RenameItem->setText(QStringLiteral("Rename on iPhone..."));
    }
    for (QAction* item : {DetailsItem, OpenFolderItem, AllowDeletesItem, RenameItem,
                          PausePairItem, RemovePairItem}) {
        item->setEnabled(found);
    }
}

void TMainForm::OpenFolderItemClick() {
    if (SelectedIndex < 0 || SelectedIndex >= int(PairIds.size())) return;
    std::string folder;
    const std::string& id = PairIds[SelectedIndex];
    TPair pair;
    if (IsShared(id)) {
        folder = WireToLocal(id.substr(SharedPrefix.size()));
    } else if (SelectedPair(pair)) {
        folder = pair.local;
    }
    if (folder.empty()) return;
    if (FOptions.Seams.OpenFolder) {
        FOptions.Seams.OpenFolder(Text(folder));
    } else {
        OpenFolderDefault(Text(folder));
    }
}

void TMainForm::AllowDeletesItemClick() {
    TPair pair;
    if (!SelectedPair(pair)) return;
    const auto& states = FController->Model().PairStates;
    const auto state = states.find(pair.id);
    if (state == states.end() || state->second.pendingDeletes <= 0) return;
    TPhone device;
    if (!FController->Store().FindPhone(pair.phone, device)) return;
    const QString text =
        QString::number(state->second.pendingDeletes) +
        QStringLiteral(" files and folders were deleted on one side. Delete them on the other "
                       "side too? They go to the Trash on this computer and to ") +
        ShownText(DeletedPlace(device)) + QStringLiteral(".");
    if (!Confirm(QStringLiteral("Larkspan"), text)) return;
    (void)FController->AllowDeletes(pair.id);
}

void TMainForm::RenameItemClick() {
    TPair pair;
    if (!SelectedPair(pair)) return;
    const auto& states = FController->Model().PairStates;
    const auto state = states.find(pair.id);
    if (state == states.end() || state->second.badNames.empty()) return;
    const std::vector<TBadName>& names = state->second.badNames;
    QString text = QStringLiteral(
        "These names on the iPhone would not work on a Windows computer or a phone. Rename them "
        "on the iPhone?\n");
    for (std::size_t i = 0; i < names.size() && i < RenameListed; ++i) {
        text += QStringLiteral("\n") + ShownText(names[i].path) + QStringLiteral("  >  ") +
                ShownText(names[i].newPath);
    }
    if (names.size() > RenameListed) {
        text += QStringLiteral("\n... and ") + QString::number(names.size() - RenameListed) +
                QStringLiteral(" more");
    }
    if (!Confirm(QStringLiteral("Larkspan"), text)) return;
    (void)FController->RenameOnDevice(pair.id);
}

void TMainForm::RemovePairItemClick() {
    TPair pair;
    if (!SelectedPair(pair)) return;
    const QString text = QStringLiteral("Stop syncing ") + ShownText(pair.local) +
                         QStringLiteral("? Files stay on both sides.");
    if (!Confirm(QStringLiteral("Larkspan"), text)) return;
    (void)FController->RemovePair(pair.id);
    RefreshPairs();
    RefreshPhones();
}

void TMainForm::ShowPairDetails(int index) {
    SelectedIndex = index;
    TPair pair;
    if (!SelectedPair(pair)) return;
    TPhone device;
    const bool found = FController->Store().FindPhone(pair.phone, device);
    const Ui::TUiPairList::TCard& card = PairList->Cards.at(static_cast<std::size_t>(index));
    TPairDetailForm form(this, card.Title, card.Local + QStringLiteral(" \u21C4 ") + card.Remote,
                         found ? ShownText(PhoneTitle(device)) : QString(),
                         found && device.isComputer, PairNeeds(FController->Model(), pair));
    form.exec();
    RecheckHovers();
    switch (form.Chosen) {
    case TDetailAction::AllowDeletes: AllowDeletesItemClick(); break;
    case TDetailAction::Rename: RenameItemClick(); break;
    case TDetailAction::OpenFolder: {
        std::string folder = pair.local;
        if (!form.Folder.empty()) {
            folder += (folder.ends_with('/') ? "" : "/") + WireToLocal(form.Folder);
        }
        if (FOptions.Seams.OpenFolder) {
            FOptions.Seams.OpenFolder(Text(folder));
        } else {
            OpenFolderDefault(Text(folder));
        }
        break;
    }
    case TDetailAction::None: break;
    }
}

void TMainForm::PairAction(int index) {
    SelectedIndex = index;
    TPair pair;
    if (!SelectedPair(pair)) return;
    const auto& states = FController->Model().PairStates;
    const auto state = states.find(pair.id);
    if (state == states.end()) return;
    if (!state->second.badNames.empty()) {
        RenameItemClick();
    } else if (state->second.pendingDeletes > 0) {
        AllowDeletesItemClick();
    }
}

// /testupdate: the update path once, its outcome written to
// "update-test.log" in the data folder and nowhere else.
void TMainForm::TestUpdate() {
    if (!FOptions.TestUpdate) return;
    const TQueueWork queue = FQueue->Work();
    const std::string feed = FOptions.Control.FeedSwitch;
    FJobs.Start([this, queue, feed] {
        TRelease release;
        std::string error, message, path;
        if (!CheckForUpdate(feed, release, error, &FTestUpdateCancel)) {
            message = "check: " + error;
        } else if (release.version.empty() || CompareVersions(release.version, AppVersion()) < 1) {
            message = "no newer version (site " + release.version + ", this " + AppVersion() + ")";
        } else {
            path = DownloadUpdate(release, {}, FTestUpdateCancel, error);
            if (path.empty()) message = "download: " + error;
        }
        queue([this, path, message] { FinishTestUpdate(path, message); });
    });
}

void TMainForm::FinishTestUpdate(const std::string& path, const std::string& message) {
    std::string text = message;
    bool started = false;
    if (!path.empty()) {
        std::string error;
        const TControlOptions& options = FOptions.Control;
        started = RunInstaller(
            path, {options.InstanceName, options.DataSwitch ? options.DataDir : std::string()},
            error);
        text = started ? "installer started: " + path : "run: " + error;
    }
    std::ofstream log(FController->Store().DataDir + "/update-test.log", std::ios::trunc);
    log << AppVersion() << " " << text;
    log.close();
    if (!started) return;
    FEnding = true;
    EndRun();
}

} // namespace Ls
