// What tells the user about what needs them while the window is not in
// front: desktop notifications (a link request or a passcode reset with its
// code, held deletions with "Allow", a conflict with "Open folder", an
// update), each once per occurrence and never for routine copies; and the
// tray icon's tooltip, which says the state of the whole program.

#include <algorithm>

#include <QSystemTrayIcon>

#include "app/control/LsPairNeeds.h"
#include "app/window/LsAppIcon.h"
#include "app/window/LsDesktop.h"
#include "app/window/LsNotify.h"
#include "app/window/MainUnit.h"
#include "files/LsPaths.h"

namespace Ls {

using namespace Ls::Ui;

namespace {

// The last part of the local path, for titles: "/home/u/Photos/" loses its final slash and gives
// "Photos". The root "/" is kept whole, as the loop stops at one character and the test below
// refuses an empty last part.
QString PairName(const TPair& pair) {
    std::string local = pair.local;
    while (local.size() > 1 && local.back() == '/') local.pop_back();
    const std::size_t slash = local.rfind('/');
    return ShownText(
        slash == std::string::npos || slash + 1 == local.size() ? local : local.substr(slash + 1));
}

// "Trips/a.jpg" gives "Trips". A plain "a.jpg" gives an empty string, which NotifyEvent takes as
// the pair's own folder.
std::string ParentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

} // namespace

// Compares with the texts that the state functions themselves return, so a change of wording there
// is followed here. The match is exact: a state text with anything added does not count.
bool IsOfflineText(const std::string& text) {
    return text == PhoneStateText(-3) || text == DeviceStateText(-3, true) ||
           text == PhoneStateText(-1);
}

// Copies the first pair with this id; when none matches, pair is left untouched.
bool TMainForm::FindPair(const std::string& pairId, TPair& pair) const {
    for (const TPair& p : FController->Store().Pairs()) {
        if (p.id == pairId) {
            pair = p;
            return true;
        }
    }
    return false;
}

// All three are needed: a window that is visible but behind another program's is not active, so it
// does not count as in front.
bool TMainForm::InFront() const { return isVisible() && !isMinimized() && isActiveWindow(); }

// Tells of held deletions once per hold. FHeldNotified keeps the pair's id from the first count
// above zero until the count is zero again: the counts 3, 5, 0, 2 give news at 3 and at 2, but not
// at 5.
void TMainForm::NotifyPairState(const std::string& pairId, const TPairState& state) {
    // A count below zero is treated as nothing held.
    const std::int32_t held = std::max(state.pendingDeletes, 0);
    const auto shown = FHeldNotified.find(pairId);
    if (held == 0) {
        // The occurrence is over: the next hold is news again.
        if (shown != FHeldNotified.end()) FHeldNotified.erase(shown);
        return;
    }
    if (shown != FHeldNotified.end()) return;
    // Noted before the checks that may leave without a notification, so a hold first seen in front
    // is not announced when the window later goes to the back.
    FHeldNotified[pairId] = held;
    TPair pair;
    // In front, the card tells it: the occurrence counts as told.
    if (InFront() || !FindPair(pairId, pair)) return;
    const QString body =
        QString::number(held) +
        QStringLiteral(" files and folders were deleted on one side. Nothing is deleted on the "
                       "other side until you allow it.");
    Notifier->Notify(QStringLiteral("Deletions wait in ") + PairName(pair), body,
                     {{QStringLiteral("allow"), QStringLiteral("Allow")},
                      {QStringLiteral("default"), QStringLiteral("Open Larkspan")}},
                     [this, pairId](const QString& key) {
                         // Runs when the user responds, perhaps much later, hence pairId is held
                         // by value. "Allow" goes straight to the controller without the window's
                         // question; any other key brings up the window.
                         if (key == QLatin1String("allow")) {
                             (void)FController->AllowDeletes(pairId);
                         } else {
                             ShowWindow();
                         }
                     });
}

void TMainForm::NotifyEvent(const TEvent& event) {
    TConflict conflict;
    // Only events whose text parses as a conflict go further; the rest, such as routine copies,
    // end here.
    if (InFront() || !ParseConflictText(event.text, conflict)) return;
    TPair pair;
    if (!FindPair(event.pairId, pair)) return;
    const QString body = QStringLiteral("\u201C") + ShownText(conflict.Path) +
                         QStringLiteral("\u201D was changed on both sides. Both are kept: ") +
                         QStringLiteral("the version from ") + ShownText(conflict.Them) +
                         QStringLiteral(" is now \u201C") + ShownText(conflict.Other) +
                         QStringLiteral("\u201D.");
    std::string folder = pair.local;
    // The folder to open is the one that holds the file: for "Trips/a.jpg" it is "Trips" below the
    // pair's folder, for "a.jpg" the pair's folder itself.
    if (const std::string parent = ParentOf(conflict.Path); !parent.empty()) {
        folder += (folder.ends_with('/') ? "" : "/") + WireToLocal(parent);
    }
    Notifier->Notify(QStringLiteral("Both versions kept in ") + PairName(pair), body,
                     {{QStringLiteral("open"), QStringLiteral("Open folder")}},
                     [this, folder](const QString& key) {
                         // The folder was worked out beforehand and is held by value, so the
                         // button does not need to look the pair up again.
                         if (key != QLatin1String("open")) return;
                         if (FOptions.Seams.OpenFolder) {
                             FOptions.Seams.OpenFolder(Text(folder));
                         } else {
                             OpenFolderDefault(Text(folder));
                         }
                     });
}

void TMainForm::NotifyPrompt(const TPrompt& prompt) {
    if (InFront()) return;
    const QString title = ShownText(prompt.Title);
    const QString code = ShownText(prompt.Code);
    const QString summary = prompt.Reset
                                ? QStringLiteral("Reset passcode?")
                                : QStringLiteral("Link with ") + title + QStringLiteral("?");
    const QString body =
        prompt.Reset
            ? title + QStringLiteral(" asks to reset its Larkspan passcode. Code: ") + code
            : title + QStringLiteral(" wants to sync folders with this computer. Code: ") + code;
    // The answer is given in the prompt itself, never from the notification.
    Notifier->Notify(summary, body, {{QStringLiteral("default"), QStringLiteral("Show")}},
                     [this](const QString&) {
                         // The prompt may have gone by the time the notification is clicked; then
                         // there is nothing to show.
                         if (!LinkPrompt) return;
                         LinkPrompt->raise();
                         LinkPrompt->activateWindow();
                     });
}

void TMainForm::NotifyUpdate() {
    const TUpdateModel& update = FController->Model().Update;
    if (update.State != TUpdateState::Offered || update.Release.version.empty()) return;
    // The controller can report the same offer many times, but each version is announced once in a
    // row.
    if (update.Release.version == FUpdateNotified) return;
    // Noted even when the window is in front, so a version offered there is not announced again
    // later.
    FUpdateNotified = update.Release.version;
    if (InFront()) return;
    Notifier->Notify(QStringLiteral("Larkspan ") + ShownText(update.Release.version) +
                         QStringLiteral(" is available"),
                     QStringLiteral("Update from the Larkspan window or the tray."),
                     {{QStringLiteral("update"), QStringLiteral("Update")}},
                     [this](const QString& key) {
                         // Any response shows the window, but only the "Update" button starts the
                         // update.
                         ShowWindow();
                         if (key == QLatin1String("update")) FController->StartUpdate();
                     });
}

// Gathers the facts without ranking them; several can be true at once, and TrayToolTip and
// RefreshTray choose which one is shown.
TTrayState TMainForm::TrayState() const {
    TTrayState tray;
    const TAppModel& model = FController->Model();
    tray.Paused = model.Paused.all;
    std::int64_t done = 0;
    std::int64_t total = 0;
    for (const auto& [id, progress] : model.Progress) {
        if (!progress.active) continue;
        tray.Syncing = true;
        // Bytes are summed over the active entries, so large copies weigh more: 30 of 100 and 10
        // of 300 make 40 of 400, which is 10 percent.
        done += progress.doneBytes;
        total += progress.totalBytes;
    }
    // With no total known there is no division and Percent keeps its initial value. More bytes
    // done than announced still shows 100.
    if (total > 0) tray.Percent = int(std::min<std::int64_t>(done * 100 / total, 100));
    for (const TPair& pair : FController->Store().Pairs()) {
        if (PairNeeds(model, pair).Any()) tray.Attention = true;
    }
    const std::vector<TPhone> devices = FController->Store().Phones();
    // The empty check is needed because all_of is true for an empty list. A device without a state
    // yet counts as not offline, so one such device keeps this false.
    tray.Offline =
        !devices.empty() && std::all_of(devices.begin(), devices.end(), [&](const TPhone& d) {
            const auto state = model.PhoneStates.find(d.id);
            return state != model.PhoneStates.end() && IsOfflineText(state->second);
        });
    return tray;
}

// The first match wins: a pause hides everything else, and a running sync hides a pair that needs
// the user. RefreshTray picks the icon in the same order, so the two must be changed together.
QString TrayToolTip(const TTrayState& tray) {
    if (tray.Paused) return QStringLiteral("Larkspan: syncing is paused");
    if (tray.Syncing) {
        // arg replaces "%1" and leaves the last percent sign, so 40 reads "syncing, 40%".
        return tray.Percent >= 0 ? QStringLiteral("Larkspan: syncing, %1%").arg(tray.Percent)
                                 : QStringLiteral("Larkspan: syncing");
    }
    if (tray.Attention) return QStringLiteral("Larkspan: a folder pair needs you");
    if (tray.Offline) return QStringLiteral("Larkspan: no device in the network");
    return QStringLiteral("Larkspan: synced");
}

void TMainForm::RefreshTray() {
    if (!TrayIcon) return;
    const TTrayState tray = TrayState();
    PauseAllItem->setText(tray.Paused ? QStringLiteral("Resume syncing")
                                      : QStringLiteral("Pause syncing"));
    // Nothing syncs now while everything is paused.
    TraySyncItem->setEnabled(!tray.Paused);
    const QString tip = TrayToolTip(tray);
    // The tooltip and the icon are set only when they differ from what is shown, so frequent
    // refreshes do not touch the tray for nothing.
    if (TrayIcon->toolTip() != tip) TrayIcon->setToolTip(tip);
    const int look = tray.Paused      ? TrayPaused
                     : tray.Syncing   ? TraySyncing
                     : tray.Attention ? TrayAttention
                     : tray.Offline   ? TrayOffline
                                      : TraySynced;
    // FTrayLook remembers the look last set, which spares building the same icon again.
    if (look != FTrayLook) {
        FTrayLook = look;
        TrayIcon->setIcon(TrayIconFor(look));
    }
}

} // namespace Ls
