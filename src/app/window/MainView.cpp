// What the main window shows: the device list, the selected device's header,
// its pair cards and its activity, the update card, and where every control
// sits for the window's size. The texts come from the controller's model and
// its rules; this file only puts them into the controls.

#include <algorithm>
#include <chrono>
#include <cmath>

#include <QAction>
#include <QTimer>

#include "app/control/LsControlConst.h"
#include "app/window/LsDesktop.h"
#include "app/window/MainConst.h"
#include "app/window/MainUnit.h"
#include "files/LsPaths.h"

namespace Ls {

using namespace Ls::Ui;

namespace {

// At least one character is kept, so "/" stays "/" and "//" becomes "/"; an empty path comes back
// empty.
std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// "/home/a/Photos/" gives "Photos". For "/" nothing follows the slash, so the cleaned path itself
// is returned instead of an empty name; a path without a slash comes back whole.
std::string LastName(const std::string& path) {
    const std::string clean = WithoutTrailingSlash(path);
    const std::size_t slash = clean.rfind('/');
    const std::string name = slash == std::string::npos ? clean : clean.substr(slash + 1);
    return name.empty() ? clean : name;
}

// "hh:nn" of a local date-time (days since 1899-12-30).
QString TimeText(TDateTime time) {
    // floor rather than truncation keeps the fraction between 0 and 1 for dates before the epoch
    // as well.
    const double day = time - std::floor(time);
    // Rounding can reach a full 86400 just before midnight; the modulo turns that into 00:00
    // instead of 24:00. A fraction of 0.75 gives 64800 seconds, shown as 18:00.
    const long seconds = std::lround(day * 86400.0) % 86400;
    return QStringLiteral("%1:%2")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg(seconds % 3600 / 60, 2, 10, QLatin1Char('0'));
}

TUiPairList::TCard CardOf(const TPairCard& card, bool computer) {
    TUiPairList::TCard ui;
    ui.Title = ShownText(card.Title);
    ui.Local = ShownText(card.Local);
    ui.Remote = ShownText(card.Remote);
    ui.RemoteIsComputer = computer;
    // The list control takes the state as a plain int, so the numeric order of TCardState matters
    // here; RefreshPairs also writes such a number directly for shared folders.
    ui.State = int(card.State);
    ui.StateText = ShownText(card.StateText);
    ui.Progress = card.Progress;
    ui.ProgressText = ShownText(card.ProgressText);
    ui.Message = ShownText(card.Message);
    ui.Action = Text(card.Action);
    return ui;
}

// Milliseconds since the Unix epoch by the system clock, which can jump when the time is set. It
// serves the update card's visibility; rates use Now() instead.
std::int64_t WallMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace

// Milliseconds of a steady clock, so setting the system time cannot distort a rate. Its origin is
// arbitrary: only differences between two values mean anything. A clock given in the options'
// seams replaces it.
std::int64_t TMainForm::Now() const {
    if (FOptions.Seams.Clock) return FOptions.Seams.Clock();
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Feeds one report to the pair's meter and a sum to the device's. The sum is read from the
// controller's model, not from the argument, so the model has to hold this report before the call.
void TMainForm::TrackRate(const TPairProgress& progress) {
    const std::int64_t now = Now();
    if (progress.active) {
        FPairRates[progress.pairId].Add(now, progress.doneBytes);
    } else {
        // Dropping the meter makes the next run start without samples of this one, and lets
        // FPairRates being empty mean that no copy runs.
        FPairRates.erase(progress.pairId);
    }
    // The device's sample is the sum over its active pairs: two pairs at 300 and 500 bytes count
    // as one sample of 800.
    std::int64_t done = 0;
    bool running = false;
    for (const auto& [id, p] : FController->Model().Progress) {
        if (p.phoneId != progress.phoneId || !p.active) continue;
        running = true;
        done += p.doneBytes;
    }
    if (running) {
        FDeviceRates[progress.phoneId].Add(now, done);
    } else {
        FDeviceRates.erase(progress.phoneId);
    }
    // Shown anew while copies run, so that a stall shows without reports.
    if (FPairRates.empty()) {
        FRateTimer->stop();
    } else if (!FRateTimer->isActive()) {
        // Started only when idle, because start() on a running QTimer begins its interval again,
        // and frequent reports would keep pushing the refresh away.
        FRateTimer->start(FOptions.Timing.RateRefreshMs);
    }
}

// Empty when the pair has no meter or no progress entry. What is left is total minus done: 1000
// and 400 leave 600 bytes for the estimate.
std::string TMainForm::PairRateText(const std::string& pairId, const std::string& them) const {
    const auto rate = FPairRates.find(pairId);
    const auto& model = FController->Model().Progress;
    const auto progress = model.find(pairId);
    if (rate == FPairRates.end() || progress == model.end()) return {};
    return RateText(rate->second, Now(), progress->second.totalBytes - progress->second.doneBytes,
                    them);
}

// Uses the same set of pairs as TrackRate, the active ones of this device, so the bytes left fit
// the summed speed.
std::string TMainForm::DeviceRateText(const std::string& deviceId, const std::string& them) const {
    const auto rate = FDeviceRates.find(deviceId);
    if (rate == FDeviceRates.end()) return {};
    std::int64_t left = 0;
    for (const auto& [id, p] : FController->Model().Progress) {
        if (p.phoneId == deviceId && p.active) left += p.totalBytes - p.doneBytes;
    }
    return RateText(rate->second, Now(), left, them);
}

// Rebuilds the device list from the store and keeps SelectedPhone pointing at an existing device,
// falling back to the first. Pairs and activity are refilled only when the selection had to move;
// a caller that changes SelectedPhone itself must refresh them too.
void TMainForm::RefreshPhones() {
    if (!FBuilt) return;
    const std::vector<TPhone> devices = FController->Store().Phones();
    bool changed = false;
    // none_of is true for an empty list, so without devices the selection becomes empty and
    // changed is set on every call.
    if (std::none_of(devices.begin(), devices.end(),
                     [&](const TPhone& d) { return d.id == SelectedPhone; })) {
        SelectedPhone = devices.empty() ? std::string() : devices.front().id;
        changed = true;
    }
    const bool computers =
        std::any_of(devices.begin(), devices.end(), [](const TPhone& d) { return d.isComputer; });
    PhonesTitle->SetCaption(computers ? QStringLiteral("Devices") : QStringLiteral("iPhones"));
    DeviceList->Items.clear();
    DeviceList->Selected = -1;
    for (const TPhone& device : devices) {
        const TDeviceState state = FController->DeviceStateOf(device.id);
        TUiDeviceList::TItem item;
        item.Title = ShownText(PhoneTitle(device));
        item.Status = ShownText(state.ShortText);
        // -1 stands for no progress, since 0 is a real value of a copy that has just begun.
        item.Progress = state.HasProgress ? state.Progress : -1;
        item.Computer = device.isComputer;
        item.Offline = IsOfflineText(state.ShortText);
        if (device.id == SelectedPhone) {
            // Read before push_back, so the current size is the index this item is about to get.
            DeviceList->Selected = int(DeviceList->Items.size());
            // The header is filled from the selected row's data, so both always agree. Without
            // devices it keeps its old text, but LayoutUi hides it then.
            DeviceTitle->SetCaption(item.Title);
            std::string info = state.LongText;
            if (state.HasProgress) {
                const std::string rate = DeviceRateText(device.id, PhoneTitle(device));
                if (!rate.empty()) info += " \u00B7 " + rate;
            }
            DeviceInfo->SetCaption(ShownText(info));
        }
        DeviceList->Items.push_back(item);
    }
    DeviceList->Changed();
    AddPairButton->setEnabled(!SelectedPhone.empty());
    // A paused device is not synced now: the button would do nothing.
    SyncNowButton->setEnabled(!FController->Model().Paused.DevicePaused(SelectedPhone));
    // Welcome should be hidden exactly when there are devices. A mismatch means the first device
    // came or the last one went, and the whole right-hand side must switch.
    if (changed || Welcome->isHidden() != !devices.empty()) LayoutUi();
    if (changed) {
        RefreshPairs();
        RefreshActivity();
    }
}

// Cards and PairIds are filled in step: entry i of one belongs to entry i of the other, and
// SelectedPair relies on it. Whoever adds a card here must add an id as well.
void TMainForm::RefreshPairs() {
    if (!FBuilt) return;
    PairIds.clear();
    PairList->Cards.clear();
    TPhone device;
    const bool found = FController->Store().FindPhone(SelectedPhone, device);
    const bool computer = found && device.isComputer;
    if (found) {
        for (const TPair& pair : FController->Store().Pairs()) {
            if (pair.phone != SelectedPhone) continue;
            TPairCard card = PairCard(FController->Model(), device, pair);
            // Only a syncing card shows a rate, put before its progress text; without a rate the
            // text stays as PairCard made it.
            if (card.State == TCardState::Syncing) {
                const std::string rate = PairRateText(pair.id, PhoneTitle(device));
                if (!rate.empty()) card.ProgressText = rate + " \u00B7 " + card.ProgressText;
            }
            PairList->Cards.push_back(CardOf(card, computer));
            PairIds.push_back(pair.id);
        }
    }
    const std::string title = found ? PhoneTitle(device) : std::string();
    if (computer) {
        // Folders the other computer keeps in sync with this one follow the pairs set up here.
        // They have no TPair in the store, so their cards are put together by hand.
        for (const TShared& shared : device.shared) {
            TUiPairList::TCard card;
            const std::string local = WithoutTrailingSlash(WireToLocal(shared.path));
            card.Local = ShownText(local);
            card.Title = ShownText(LastName(local));
            card.Remote = ShownText(shared.peer.empty() ? title : shared.peer);
            card.RemoteIsComputer = true;
            card.State = 3;
            card.StateText = QStringLiteral("Kept in sync by ") + ShownText(title);
            PairList->Cards.push_back(card);
            // The prefixed id keeps PairIds as long as Cards. As no pair in the store has such an
            // id, SelectedPair answers false for these cards.
            PairIds.push_back("shared:" + shared.path);
        }
        PairList->Empty = QStringLiteral("No folder pairs yet. Add a folder on ") +
                          ShownText(title) + QStringLiteral(" and a folder on this computer.");
    } else {
        PairList->Empty = QStringLiteral(
            "No folder pairs yet. Add a folder on the iPhone and a folder on this computer.");
    }
    PairList->Changed();
    // The number of cards changes the height the list needs, and the activity below moves with it.
    LayoutUi();
}

// Empty when the pair is no longer in the store; an activity row then has only the event's own
// title to show.
std::string TMainForm::PairTitle(const std::string& pairId) const {
    for (const TPair& pair : FController->Store().Pairs()) {
        if (pair.id == pairId) return LastName(pair.local);
    }
    return {};
}

// An event without a device id concerns no single device and is shown whichever one is selected.
bool TMainForm::ShownEvent(const TEvent& event) const {
    return event.phoneId.empty() || event.phoneId == SelectedPhone;
}

TUiActivityList::TRow TMainForm::ActivityRow(const TEvent& event, const std::string& pairTitle) {
    TUiActivityList::TRow row;
    switch (ShownIcon(event)) {
    case Ls::IconReceived: row.Kind = TUiActivityList::KindReceived; break;
    case Ls::IconSent: row.Kind = TUiActivityList::KindSent; break;
    case Ls::IconWarning: row.Kind = TUiActivityList::KindWarning; break;
    case Ls::IconDeleted: row.Kind = TUiActivityList::KindDeleted; break;
    default: row.Kind = TUiActivityList::KindBothWays; break;
    }
    row.Line = ShownText(event.text);
    // The event's own title wins, so a row can still name its folder after the pair was removed.
    row.Detail = ShownText(event.title.empty() ? pairTitle : event.title);
    row.Time = TimeText(event.time);
    return row;
}

void TMainForm::AddActivity(const TEvent& event) {
    // The controller keeps the event itself (newest first, capped).
    if (!ShownEvent(event)) return;
    auto& rows = ActivityList->Rows;
    rows.insert(rows.begin(), ActivityRow(event, PairTitle(event.pairId)));
    // Each call adds one row, so removing a single one from the end is enough to hold the cap.
    if (rows.size() > ActivityRows) rows.pop_back();
    ActivityList->Changed();
}

void TMainForm::RefreshActivity() {
    if (!FBuilt) return;
    auto& rows = ActivityList->Rows;
    rows.clear();
    for (const TEvent& event : FController->Model().Events) {
        if (!ShownEvent(event)) continue;
        rows.push_back(ActivityRow(event, PairTitle(event.pairId)));
        // The cap counts shown rows, not events read, so a device whose events lie behind many of
        // another's still gets its list filled.
        if (rows.size() >= ActivityRows) break;
    }
    // The old scroll offset belonged to the rows just cleared, possibly another device's.
    // AddActivity leaves the offset alone.
    ActivityList->ScrollTo(0);
    ActivityList->Changed();
}

// Goes through the id to the store, so the caller gets the pair's present values and not those of
// the card. False, with pair untouched, when nothing is selected, the card is a shared folder or
// the pair has been removed.
bool TMainForm::SelectedPair(TPair& pair) const {
    if (SelectedIndex < 0 || SelectedIndex >= int(PairIds.size())) return false;
    for (const TPair& p : FController->Store().Pairs()) {
        if (p.id == PairIds[SelectedIndex]) {
            pair = p;
            return true;
        }
    }
    return false;
}

void TMainForm::ShowUpdate() {
    const TUpdateModel& update = FController->Model().Update;
    const QString version = Text(update.Release.version);
    UpdateCard->setVisible(UpdateCardVisible(update, WallMs()));
    TrayUpdateItem->setVisible(UpdateTrayVisible(update));
    // The separator follows the item, so the tray menu shows no line without an entry beside it.
    TraySeparator->setVisible(TrayUpdateItem->isVisible());
    TrayUpdateItem->setText(MenuText(QStringLiteral("Update to ") + version + QChar(0x2026)));
    // A state without a case here leaves the card's contents as they were; only the visibility set
    // above changes.
    switch (update.State) {
    case TUpdateState::Offered:
        UpdateCard->Offer(ShownText(update.Release.version), Text(update.Release.notes));
        break;
    case TUpdateState::Downloading:
        UpdateCard->CardState = UpdateDownloading;
        UpdateCard->Title = QStringLiteral("Downloading update") + QChar(0x2026);
        UpdateCard->Notes.clear();
        // A negative percentage counts as 0; 45 becomes 0.45.
        UpdateCard->Progress = std::max(update.Percent, 0) / 100.0;
        UpdateCard->MainButton->SetCaption(QStringLiteral("Cancel"));
        UpdateCard->MainButton->SetKind(KindSecondary);
        break;
    case TUpdateState::Installing:
        UpdateCard->CardState = UpdateInstalling;
        UpdateCard->Title = QStringLiteral("Installing update");
        UpdateCard->Notes = QStringLiteral("Larkspan will restart.");
        break;
    case TUpdateState::Failed:
        UpdateCard->CardState = UpdateFailed;
        UpdateCard->Title =
            QStringLiteral("Couldn") + QChar(0x2019) + QStringLiteral("t download the update");
        UpdateCard->Notes = Text(UpdateFailedText(update.Error));
        // Downloading and Failed share MainButton, so each sets caption and kind anew; otherwise a
        // second attempt would still read "Try again".
        UpdateCard->MainButton->SetCaption(QStringLiteral("Try again"));
        UpdateCard->MainButton->SetKind(KindSecondary);
        break;
    }
    UpdateCard->Changed();
    // The card's visibility and height shape the left column, so this comes after its contents are
    // set.
    LayoutUi();
    // "Installing" must show before the installer starts and the window goes.
    if (update.State == TUpdateState::Installing) UpdateCard->repaint();
}

// Places everything anew from the window's size and the present contents, so it can be called at
// any time once the controls are built. The left column is stacked upwards from the bottom edge,
// the right-hand card downwards from its top.
void TMainForm::LayoutUi() {
    if (!FBuilt) return;
    const int W = width();
    const int H = height();
    const bool linked = !FController->Store().Phones().empty();

    // The left column.
    const int F = H - S(32);
    Side->SetBounds(0, 0, S(SideWidth), H);
    PhonesTitle->setGeometry(S(SideTextLeft), S(TitleTop), S(200), S(18));
    VersionText->setGeometry(S(SideTextLeft), F, S(232), S(16));
    AutostartText->setGeometry(S(SideTextLeft), F - S(28), S(184), S(20));
    AutostartToggle->SetBounds(S(224), F - S(28), S(36), S(20));
    AddComputerButton->setVisible(linked);
    AddPhoneButton->setVisible(linked);
    AddComputerButton->SetBounds(S(SideInset), F - S(80), S(SideInner), S(ButtonHeight));
    AddPhoneButton->SetBounds(S(SideInset), F - S(124), S(SideInner), S(ButtonHeight));
    // isHidden tells only whether the card itself was hidden; isVisible would also be false while
    // the window is not on screen.
    const bool card = !UpdateCard->isHidden();
    // bottom is the edge the update card stands above, below the edge the device list must end
    // before. With S() at 1 and a height of 700, F is 668 and both are 544 for a linked device; a
    // card 100 high then starts at 420, and with a gap of 8 the list ends at 412.
    const int bottom = linked ? F - S(124) : F - S(36);
    int below = linked ? F - S(124) : F;
    if (card) {
        const int h = UpdateCard->Needed(S(SideInner));
        UpdateCard->SetBounds(S(SideInset), bottom - S(24) - h, S(SideInner), h);
        below = bottom - S(24) - h;
    }
    // With neither card nor add buttons the list ends 44 above the version line, which clears the
    // autostart row that starts 28 above it.
    const int gap = card || linked ? S(8) : S(44);
    DeviceList->SetBounds(S(SideInset), S(DeviceListTop), S(SideInner),
                          std::max(below - gap - S(DeviceListTop), S(DeviceListMin)));

    // The right-hand card.
    const int w = std::max(W - S(SideWidth) - S(MainMargin), S(MainLeast));
    const int h = std::max(H - S(MainMargin), S(MainLeast));
    Main->SetBounds(S(SideWidth), 0, w, h);
    Welcome->setVisible(!linked);
    for (QWidget* control : std::initializer_list<QWidget*>{
             DeviceTitle, DeviceInfo, MoreButton, SyncNowButton, PairsTitle, AddPairButton,
             PairList, ActivityTitle, ActivityList}) {
        control->setVisible(linked);
    }
    // The remaining controls are hidden now, so their places need no update until a device is
    // linked.
    if (!linked) {
        Welcome->SetBounds(1, 1, w - 2, h - 2);
        return;
    }
    const int p = S(MainPadding);
    MoreButton->SetBounds(w - p - S(36), p + S(8), S(36), S(36));
    const int sync = SyncNowButton->Preferred();
    // The header is laid out from right to left: each step reads the position of the control
    // placed before it, and the title and info lines get the width that remains.
    const int syncLeft = MoreButton->x() - sync - S(12);
    SyncNowButton->SetBounds(syncLeft, p + S(8), sync, S(ButtonHeight));
    DeviceTitle->setGeometry(p, p, syncLeft - S(12) - p, S(28));
    DeviceInfo->setGeometry(p, p + S(32), syncLeft - S(12) - p, S(20));
    const int y0 = p + S(76);
    const int add = AddPairButton->Preferred();
    AddPairButton->SetBounds(w - p - add, y0, add, S(ButtonHeight));
    PairsTitle->setGeometry(p, y0 + S(9), AddPairButton->x() - p - S(12), S(18));
    const int y1 = y0 + S(60);
    // The list takes what its cards need, but leaves ActivityRoom for the activity. With 300
    // available, cards needing 180 get 180 and cards needing 500 get 300. In a low window
    // PairListLeast replaces the available room.
    const int listHeight =
        std::min(PairList->Needed(w - 2 * p),
                 std::max(h - p - y1 - S(ActivityRoom) - S(SectionGap), S(PairListLeast)));
    PairList->SetBounds(p, y1, w - 2 * p, listHeight);
    const int y2 = y1 + listHeight + S(SectionGap);
    ActivityTitle->setGeometry(p, y2, S(300), S(18));
    ActivityList->SetBounds(p, y2 + S(22), w - 2 * p,
                            std::max(h - p - (y2 + S(22)), S(ActivityLeast)));
}

} // namespace Ls
