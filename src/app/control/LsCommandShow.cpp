// The commands that show: the state of the program, its devices and pairs,
// the Activity list, and a device's folders (which asks the device).

#include "app/control/LsCommandInternal.h"
#include "app/control/LsController.h"
#include "app/control/LsOwnAddress.h"
#include "app/control/LsPairNeeds.h"
#include "core/LsApp.h"
#include "crypto/LsCrypto.h"
#include "crypto/LsJson.h"
#include "files/LsPaths.h"

namespace Ls {

using namespace CommandText;

namespace {

// The fields that can be unknown are null rather than missing, so each device has the same keys.
// The state appears twice, as the short and the long text.
TJson DeviceJson(const TPhone& device, const TDeviceState& state, std::size_t pairs,
                 bool paused) {
    TJson json = TJson::object();
    json["id"] = device.id;
    json["title"] = PhoneTitle(device);
    json["name"] = device.name;
    json["custom"] = device.custom;
    json["model"] = device.model;
    json["computer"] = device.isComputer;
    json["host"] = device.host;
    json["port"] = device.port;
    json["state"] = state.ShortText;
    json["stateLong"] = state.LongText;
    json["progress"] = state.HasProgress ? TJson(state.Progress) : TJson();
    json["pairs"] = pairs;
    json["paused"] = paused;
    return json;
}

// One pair for scripts: ids and raw paths come from the pair itself, titles and state from the
// card. "state" is a fixed word to test against, "stateText" the wording for people.
TJson PairJson(const TPair& pair, const TPhone& device, const TPairCard& card,
               const TAppModel& model) {
    TJson json = TJson::object();
    json["id"] = pair.id;
    json["device"] = pair.phone;
    json["deviceTitle"] = PhoneTitle(device);
    json["deviceFolder"] = pair.phonePath;
    json["deviceFolderTitle"] = card.Remote;
    json["local"] = card.Local;
    json["title"] = card.Title;
    json["state"] = CardStateWord(card.State);
    json["stateText"] = card.StateText;
    // Null unless the pair is syncing, so a leftover figure on the card is not taken for progress.
    json["progress"] = card.State == TCardState::Syncing ? TJson(card.Progress) : TJson();
    json["progressText"] = card.ProgressText;
    json["message"] = card.Message;
    json["action"] = card.Action;
    json["paused"] = model.Paused.PairPaused(pair);
    const auto state = model.PairStates.find(pair.id);
    // A pair may have no entry in PairStates; it then counts no pending deletions and gets an
    // empty badNames list below.
    json["pendingDeletes"] = state == model.PairStates.end() ? 0 : state->second.pendingDeletes;
    TJson bad = TJson::array();
    if (state != model.PairStates.end()) {
        for (const TBadName& name : state->second.badNames) {
            bad.push_back(
                {{"path", name.path}, {"newPath", name.newPath}, {"reason", name.reason}});
        }
    }
    json["badNames"] = std::move(bad);
    return json;
}

// The names a part of a pair's needs lists at most; the count says the rest.
constexpr std::size_t NeedsListed = 20;

// Unlike the plain text, this does not cut its lists at NeedsListed: a script gets each name the
// needs hold. heldDeletes is the count and heldNames the names known for it, so the two can
// differ.
TJson NeedsJson(const TPairNeeds& needs) {
    TJson conflicts = TJson::array();
    for (const TConflict& c : needs.Conflicts) {
        conflicts.push_back({{"path", c.Path},
                             {"other", c.Other},
                             {"from", c.Them},
                             {"time", ClockText(c.Time)}});
    }
    TJson bad = TJson::array();
    for (const TBadName& name : needs.BadNames) {
        bad.push_back({{"path", name.path}, {"newPath", name.newPath}, {"reason", name.reason}});
    }
    return {{"heldDeletes", needs.HeldDeletes},
            {"heldNames", needs.HeldNames},
            {"badNames", std::move(bad)},
            {"conflicts", std::move(conflicts)},
            {"lastError", needs.LastError.empty() ? TJson() : TJson(needs.LastError)}};
}

// One part of a pair's needs: its heading, then its lines indented, the
// first NeedsListed of total.
void AddNeedsPart(std::string& text, const std::string& heading,
                  const std::vector<std::string>& lines, std::size_t total) {
    text += "\n  " + heading;
    for (std::size_t i = 0; i < lines.size() && i < NeedsListed; ++i) {
        text += "\n    " + Safe(lines[i], PathChars);
    }
    // total may be larger than the number of lines, since names can be missing for some items.
    // With 50 held deletions and 8 names, 8 are shown and the last line says 42 more; with 25 bad
    // names, 20 are shown and 5 more.
    const std::size_t shown = std::min(lines.size(), NeedsListed);
    if (total > shown) text += "\n    ... and " + std::to_string(total - shown) + " more";
}

// Everything in the pair that needs the user, as the window's detail view
// lists it, with the command for each thing that has one; empty when nothing.
std::string NeedsText(const TPairNeeds& needs, const TPair& pair, const TPhone& device) {
    if (!needs.Any()) return {};
    const std::string id = ShortPairId(pair.id);
    std::string text = id + " (" + Safe(pair.local, PathChars) + ") needs you:";
    // Also guards the conversion to std::size_t below, where a negative count would turn into a
    // huge one.
    if (needs.HeldDeletes > 0) {
        AddNeedsPart(text,
                     std::to_string(needs.HeldDeletes) +
                         (needs.HeldDeletes == 1 ? " deletion waits" : " deletions wait") +
                         " for you (allow them with: larkspan /allowdeletes=" + id + "):",
                     needs.HeldNames, std::size_t(needs.HeldDeletes));
    }
    if (!needs.BadNames.empty()) {
        std::vector<std::string> lines;
        // Shows the path now and the name it would get. The lines are not shortened here, as
        // AddNeedsPart passes each through Safe.
        for (const TBadName& bad : needs.BadNames) lines.push_back(bad.path + "  >  " + bad.newPath);
        AddNeedsPart(text,
                     std::to_string(lines.size()) +
                         (lines.size() == 1 ? " name" : " names") +
                         " would not work on a Windows computer or a phone (rename them on " +
                         (device.isComputer ? Safe(PhoneTitle(device)) : std::string("the iPhone")) +
                         " with: larkspan /renameondevice=" + id + "):",
                     lines, lines.size());
    }
    if (!needs.Conflicts.empty()) {
        std::vector<std::string> lines;
        for (const TConflict& c : needs.Conflicts) {
            lines.push_back("\u201C" + c.Path + "\u201D and \u201C" + c.Other + "\u201D (from " +
                            c.Them + ", " + ClockText(c.Time) + ")");
        }
        AddNeedsPart(text, "Changed on both sides: both versions kept:", lines, lines.size());
    }
    if (!needs.LastError.empty()) {
        text += "\n  The last sync did not finish: " + Safe(needs.LastError, PathChars);
    }
    return text;
}

} // namespace

// What one view of the state collects: its part of the JSON document and
// its blocks of plain text.
struct TCommandServer::TView {
    TJson Doc = TJson::object();
    std::vector<std::string> Blocks;
};

// The header, the devices and the pairs in one answer. The adders write different keys into the
// same document, and the order of the calls is the order of the blocks in plain text.
void TCommandServer::Status(const TCommandRequest& request, const TCallPtr& call) {
    TView view;
    AddHeader(view);
    AddDevices(view);
    AddPairs(view);
    SendView(request, call, view);
}

void TCommandServer::Devices(const TCommandRequest& request, const TCallPtr& call) {
    TView view;
    AddDevices(view);
    SendView(request, call, view);
}

void TCommandServer::Pairs(const TCommandRequest& request, const TCallPtr& call) {
    TView view;
    AddPairs(view);
    SendView(request, call, view);
}

// Ends a showing command: the adders fill both forms, and this picks one. Plain blocks are set
// apart by an empty line; JSON goes out as a single document.
void TCommandServer::SendView(const TCommandRequest& request, const TCallPtr& call,
                              const TView& view) {
    if (request.Json) {
        Out(call, JsonText(view.Doc));
    } else {
        std::string text;
        for (const std::string& block : view.Blocks) text += (text.empty() ? "" : "\n\n") + block;
        Out(call, text);
    }
    End(call, CommandOk);
}

namespace {

// Three states: no value means that discovery has not reported yet, which is not the same as a
// failure. The JSON in AddHeader keeps them apart as null, true and false.
std::string DiscoveryText(const std::optional<bool>& discovery) {
    if (!discovery) return "not known yet";
    if (*discovery) return "available";
    return "unavailable: this computer cannot be found and finds nothing; linked devices are "
           "still reached at their stored addresses";
}

// " on 192.168.1.5, 10.0.0.3": what /addcomputer=HOST[:PORT] takes on the
// other computer.
std::string AddressesNote(const std::vector<std::string>& addresses) {
    std::string note;
    for (const std::string& address : addresses) note += (note.empty() ? " on " : ", ") + address;
    return note;
}

// The service comes first: when it is enabled, the program's own autostart setting is not
// mentioned. A service that is not enabled but runs this process counts as "off", with that said.
// The JSON gives the settings separately, so nothing is hidden there.
std::string StartAtLoginText(bool autostart, const TAppController::TService& service) {
    if (service.Enabled) {
        return std::string("on: the systemd user service larkspan is enabled") +
               (service.RunsThis ? " and runs this Larkspan" : "");
    }
    if (service.RunsThis) return "off: the systemd user service larkspan runs this Larkspan";
    return autostart ? "on" : "off";
}

} // namespace

// The program's own part of the status. Each value goes into the document as it is, and into table
// rows worded for people; rows for an update, a pause or a question appear only when there is one,
// while their JSON keys are always there.
void TCommandServer::AddHeader(TView& view) {
    TStore& store = FController.Store();
    // The id is the first 16 hex digits, that is 8 bytes, of the SHA-256 of this computer's public
    // key. It is worked out from the stored key each time, so it stays the same as long as the key
    // does.
    const std::string id = Hex(Sha256(TX25519(store.ComputerKey()).Public())).substr(0, 16);
    const int port = FController.Server().ListenPort();
    const bool autostart = FController.Autostart();
    const TAppController::TService service = FController.Service();
    const TUpdateModel& update = FController.Model().Update;
    const std::string question = QuestionText();
    TJson& doc = view.Doc;
    doc["version"] = AppVersion();
    doc["computer"] = store.ComputerName();
    doc["id"] = id;
    doc["dataFolder"] = store.DataDir;
    doc["peerPort"] = port;
    // Where another computer reaches this one when DNS-SD cannot find it.
    const std::vector<std::string> addresses = ReachableAddresses(InterfaceAddresses());
    doc["addresses"] = addresses;
    doc["discovery"] = Discovery ? TJson(*Discovery) : TJson();
    doc["startAtLogin"] = autostart;
    doc["service"] = TJson{{"enabled", service.Enabled}, {"running", service.RunsThis}};
    // Null when no release is known; the version decides, so an error without a version is not
    // shown. The state is the plain number of its enum value, which means that reordering the enum
    // changes what scripts read.
    doc["update"] = update.Release.version.empty()
                        ? TJson()
                        : TJson{{"version", update.Release.version},
                                {"state", int(update.State)},
                                {"notes", ReleaseNotesText(update.Release.notes)},
                                {"error", update.Error}};
    doc["question"] = question.empty() ? TJson() : TJson(question);
    const TPauses& paused = FController.Model().Paused;
    doc["paused"] = {{"all", paused.all}, {"devices", paused.devices}, {"pairs", paused.pairs}};
    std::vector<std::vector<std::string>> rows = {
        {"Data folder", Safe(store.DataDir, PathChars)},
        {"Peer server", port > 0 ? "port " + std::to_string(port) + AddressesNote(addresses)
                                 : std::string("not listening (ports 52611 to 52630 are taken)")},
        {"DNS-SD", DiscoveryText(Discovery)},
        {"Start at login", StartAtLoginText(autostart, service)}};
    if (!update.Release.version.empty()) {
        rows.push_back({"Update", "Larkspan " + Safe(update.Release.version) +
                                      " is available (larkspan /update=install)"});
    }
    // When everything is paused, that one row stands for all of it; what is paused on its own is
    // listed only otherwise. The document above carries all levels in both cases.
    if (paused.all) {
        rows.push_back({"Paused", "syncing with every device (larkspan /resume=all" + DataHint() +
                                      ")"});
    } else if (const std::string list = PausedListText(paused, store.Phones(), store.Pairs());
               !list.empty()) {
        rows.push_back({"Paused", Safe(list, PathChars)});
    }
    if (!question.empty()) rows.push_back({"Question", question});
    view.Blocks.push_back("Larkspan " + AppVersion() + " on " + Safe(store.ComputerName()) +
                          ", id " + id + "\n" + Table(rows));
}

// One row and one JSON object for each linked device. The pairs are read once, then counted for
// each device by its id.
void TCommandServer::AddDevices(TView& view) {
    const std::vector<TPhone> phones = FController.Store().Phones();
    const std::vector<TPair> pairs = FController.Store().Pairs();
    TJson list = TJson::array();
    std::vector<std::vector<std::string>> rows = {{"DEVICE", "KIND", "ID", "STATE"}};
    for (const TPhone& device : phones) {
        const TDeviceState state = FController.DeviceStateOf(device.id);
        const std::size_t count = std::count_if(
            pairs.begin(), pairs.end(), [&](const TPair& p) { return p.phone == device.id; });
        list.push_back(
            DeviceJson(device, state, count, FController.Model().Paused.DevicePaused(device.id)));
        rows.push_back({Safe(PhoneTitle(device)), DeviceKind(device), device.id.substr(0, 16),
                        Safe(state.LongText)});
    }
    view.Doc["devices"] = std::move(list);
    // Phones and computers both count as devices here.
    view.Blocks.push_back(phones.empty() ? "No devices linked yet. Link a phone with: larkspan "
                                           "/addphone, a computer with: larkspan /addcomputer"
                                         : Table(rows));
}

// Lists two kinds of entries in one table: pairs this computer keeps, then folders that linked
// computers keep in sync with it. What needs the user is gathered in notes and follows the table,
// so long texts do not break its columns.
void TCommandServer::AddPairs(TView& view) {
    const std::vector<TPhone> phones = FController.Store().Phones();
    TJson list = TJson::array();
    std::vector<std::vector<std::string>> rows = {
        {"PAIR", "DEVICE", "DEVICE FOLDER", "LOCAL FOLDER", "STATE"}};
    std::vector<std::string> notes;
    for (const TPair& pair : FController.Store().Pairs()) {
        // Stays a default device when none has the pair's id, so such a pair is still listed, only
        // without a device title.
        TPhone device;
        for (const TPhone& d : phones) {
            if (d.id == pair.phone) device = d;
        }
        AddPairRow(pair, device, list, rows, notes);
    }
    // Folders of this computer that a linked computer keeps in sync.
    for (const TPhone& device : phones) {
        for (const TShared& shared : device.shared) AddSharedRow(device, shared, list, rows);
    }
    view.Doc["pairs"] = std::move(list);
    std::string block =
        rows.size() == 1 ? std::string("No folder pairs yet. Add a folder on the device and a "
                                       "folder on this computer with: larkspan "
                                       "/addpair=\"DEVICE|DEVICE FOLDER|LOCAL FOLDER\"")
                         : Table(rows);
    for (const std::string& note : notes) block += "\n" + note;
    view.Blocks.push_back(block);
}

// Works out the card and the needs once and uses them for both forms. The JSON always has "needs",
// even when there are none; a note is added only when NeedsText has something to say.
void TCommandServer::AddPairRow(const TPair& pair, const TPhone& device, TJson& list,
                                std::vector<std::vector<std::string>>& rows,
                                std::vector<std::string>& notes) {
    const TAppModel& model = FController.Model();
    const TPairCard card = PairCard(model, device, pair);
    const TPairNeeds needs = PairNeeds(model, pair);
    TJson json = PairJson(pair, device, card, model);
    json["needs"] = NeedsJson(needs);
    list.push_back(std::move(json));
    std::string state = card.StateText;
    if (card.State == TCardState::Syncing && !card.ProgressText.empty()) {
        // Progress joins the state only while syncing: "Syncing" with the progress text "3 of 10"
        // becomes "Syncing: 3 of 10".
        state += ": " + card.ProgressText;
    }
    rows.push_back({ShortPairId(pair.id), Safe(PhoneTitle(device)), Safe(card.Remote, PathChars),
                    Safe(card.Local, PathChars), Safe(state)});
    if (std::string note = NeedsText(needs, pair, device); !note.empty()) {
        notes.push_back(std::move(note));
    }
}

// Such a folder belongs to a pair on the other computer, so it has no id here. The row shows "-"
// in its place, and the JSON object has "shared" but no "id" or "state", which scripts must check
// for.
void TCommandServer::AddSharedRow(const TPhone& device, const TShared& shared, TJson& list,
                                  std::vector<std::vector<std::string>>& rows) {
    const std::string title = PhoneTitle(device);
    const std::string local = WireToLocal(shared.path);
    // Without a known folder on the other side, the device's title stands in, so the column is
    // never blank for a device that has one.
    const std::string peer = shared.peer.empty() ? title : shared.peer;
    list.push_back({{"shared", true},
                    {"device", device.id},
                    {"deviceTitle", title},
                    {"deviceFolderTitle", peer},
                    {"local", local},
                    {"stateText", "Kept in sync by " + title}});
    rows.push_back({"-", Safe(title), Safe(peer, PathChars), Safe(local, PathChars),
                    "Kept in sync by " + Safe(title)});
}

// Shows the first ActivityRows events in the order the model holds them. The rows have no
// headings, which is why an empty table can be told by rows.empty().
void TCommandServer::Activity(const TCommandRequest& request, const TCallPtr& call) {
    TStore& store = FController.Store();
    const std::vector<TPair> pairs = store.Pairs();
    // Names a pair by the last part of its local folder. Trailing slashes go first, because
    // "/srv/docs/" would otherwise have nothing after its last slash; the size check keeps "/"
    // itself. A pair that was removed since gives an empty name.
    const auto pairTitle = [&](const std::string& id) {
        for (const TPair& pair : pairs) {
            if (pair.id == id) {
                std::string local = pair.local;
                while (local.size() > 1 && local.back() == '/') local.pop_back();
                return LeafName(local);
            }
        }
        return std::string();
    };
    TJson list = TJson::array();
    std::vector<std::vector<std::string>> rows;
    std::size_t shown = 0;
    for (const TEvent& event : FController.Model().Events) {
        // Compares before counting up, so exactly ActivityRows events get through.
        if (shown++ >= ActivityRows) break;
        const std::string detail = !event.title.empty() ? event.title : pairTitle(event.pairId);
        // Indexed by the number of the icon, so the order has to follow the values of TEventIcon.
        // The clamp below keeps an icon outside 0 to 4 within the array, where 7 would show the
        // last mark; the JSON carries the number unclamped.
        static const char* const marks[] = {" ", "\u2193", "\u2191", "!", "\u00D7"};
        const TEventIcon icon = ShownIcon(event);
        list.push_back({{"time", ClockText(event.time)},
                        {"device", event.phoneId},
                        {"pair", event.pairId},
                        {"text", event.text},
                        {"detail", detail},
                        {"kind", int(event.kind)},
                        {"icon", int(icon)}});
        rows.push_back({ClockText(event.time), marks[std::clamp(int(icon), 0, 4)], Safe(detail),
                        Safe(event.text, PathChars)});
    }
    if (request.Json) {
        Out(call, JsonText(TJson{{"activity", std::move(list)}}));
    } else {
        Out(call, rows.empty() ? std::string("Nothing copied yet.") : Table(rows));
    }
    End(call, CommandOk);
}

// The value is DEVICE or DEVICE|PATH. Asking the device may take long, so only the lookup happens
// here. The rest runs as a job, and its result comes back through Post to FoldersLoaded, which
// ends the call.
void TCommandServer::Folders(const TCommandRequest& request, const TCallPtr& call) {
    const std::size_t bar = request.Value.find('|');
    // Without a bar, find gives npos and substr takes the whole value. Only the first bar splits:
    // "Tablet|/a|b" gives the device "Tablet" and the path "/a|b".
    const std::string name = request.Value.substr(0, bar);
    const std::string path =
        bar == std::string::npos ? std::string() : request.Value.substr(bar + 1);
    TPhone device;
    std::string error;
    if (!FindDevice(FController.Store().Phones(), name, device, error)) {
        return Fail(call, error, request.Json);
    }
    TStore& store = FController.Store();
    TSyncThread* sync = FController.Sync();
    const std::int64_t lockWait = FolderLockWaitMs;
    // This function returns before the job is done, so device, path and request are copied into
    // it. The shared call keeps the Cancel flag alive that Serve or Stop sets to break off the
    // loading. The store and the sync thread are not copied and have to outlive the job.
    StartJob([this, &store, sync, device, path, call, request, lockWait] {
        const TFolderLoad load =
            LoadDeviceFolders(store, sync, device, path, call->Cancel, lockWait);
        Post([this, call, request, device, load] {
            // After Stop the call has already been failed, so the loaded folders are dropped.
            if (!FStopped) FoldersLoaded(request, call, device, load);
        });
    });
}

// Turns the loaded folders into the answer, marking those that cannot be chosen for a new pair.
void TCommandServer::FoldersLoaded(const TCommandRequest& request, const TCallPtr& call,
                                   const TPhone& device, const TFolderLoad& load) {
    if (!load.Error.empty()) return Fail(call, load.Error, request.Json);
    // Read now and not before the loading, since pairs may have been added or removed while the
    // device was answering.
    const std::vector<TPair> pairs = FController.Store().Pairs();
    TJson list = TJson::array();
    std::vector<std::vector<std::string>> rows = {{"FOLDER", "NAME", "NOTE"}};
    for (const TDeviceFolder& folder : load.Folders) {
        const TFolderMark mark = MarkFolder(pairs, device, folder);
        // Only a computer can have drives, so a phone's folder is never marked as one, whatever
        // its path looks like.
        const bool drive = device.isComputer && IsDriveRoot(folder.Path);
        list.push_back({{"path", folder.Path},
                        {"name", folder.Name},
                        {"id", folder.Id},
                        {"more", folder.More},
                        {"drive", drive},
                        {"disabled", mark.Disabled},
                        {"note", mark.Note}});
        // A disabled folder without a note of its own gets a general reason in plain text; the
        // JSON leaves the note empty and says "disabled" instead. A disabled folder that has more
        // below it reads "inside a pair or holds one; has subfolders".
        std::string note = !mark.Note.empty() ? mark.Note
                           : mark.Disabled    ? std::string("inside a pair or holds one")
                                              : std::string();
        if (folder.More) note += std::string(note.empty() ? "" : "; ") + "has subfolders";
        rows.push_back({Safe(folder.Path, PathChars), Safe(folder.Name), note});
    }
    // Checked before the empty case, so a script gets an empty list and not a sentence.
    if (request.Json) {
        Out(call, JsonText(TJson{{"device", device.id}, {"folders", std::move(list)}}));
    } else if (load.Folders.empty()) {
        Out(call, device.isComputer ? "No folders." : "No folders on the iPhone yet.");
    } else {
        Out(call, Table(rows));
    }
    End(call, CommandOk);
}

} // namespace Ls
