// The commands that show: the state of the program, its devices and pairs,
// the Activity list, and a device's folders (which asks the device).

#include "app/control/LsCommandInternal.h"
#include "app/control/LsController.h"
#include "core/LsApp.h"
#include "crypto/LsCrypto.h"
#include "crypto/LsJson.h"
#include "files/LsPaths.h"

namespace Ls {

using namespace CommandText;

namespace {

TJson DeviceJson(const TPhone& device, const TDeviceState& state, std::size_t pairs) {
    TJson json = TJson::object();
    json["id"] = device.id;
    // The title is the name to display, while name and custom are passed on as stored. Strings go
    // into the JSON without Safe; that is applied to the text tables, which are printed on a
    // terminal.
    json["title"] = PhoneTitle(device);
    json["name"] = device.name;
    json["custom"] = device.custom;
    json["model"] = device.model;
    json["computer"] = device.isComputer;
    json["host"] = device.host;
    json["port"] = device.port;
    json["state"] = state.ShortText;
    json["stateLong"] = state.LongText;
    // A null progress tells a reader that there is none, which differs from a progress of 0.
    json["progress"] = state.HasProgress ? TJson(state.Progress) : TJson();
    json["pairs"] = pairs;
    return json;
}

TJson PairJson(const TPair& pair, const TPhone& device, const TPairCard& card,
               const TAppModel& model) {
    TJson json = TJson::object();
    json["id"] = pair.id;
    json["device"] = pair.phone;
    json["deviceTitle"] = PhoneTitle(device);
    // The stored path, for use by programs; deviceFolderTitle next to it is the form the card
    // displays.
    json["deviceFolder"] = pair.phonePath;
    json["deviceFolderTitle"] = card.Remote;
    json["local"] = card.Local;
    json["title"] = card.Title;
    json["state"] = CardStateWord(card.State);
    json["stateText"] = card.StateText;
    // The card's number counts only while syncing. In the other states the key is still there,
    // with null.
    json["progress"] = card.State == TCardState::Syncing ? TJson(card.Progress) : TJson();
    json["progressText"] = card.ProgressText;
    json["message"] = card.Message;
    json["action"] = card.Action;
    // A pair need not have an entry in PairStates. It then reports 0 pending deletions and an
    // empty badNames array, so both keys are present either way.
    const auto state = model.PairStates.find(pair.id);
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

// What the window's action button does, as a command.
std::string ActionHint(const TPairCard& card, const TPair& pair) {
    if (card.Action.empty()) return {};
    const std::string id = ShortPairId(pair.id);
    // Any action other than this exact text gets the rename command. A new card action therefore
    // needs its own branch here, and a changed wording of this one must be changed here too.
    if (card.Action == "Allow deletions") return "allow them with: larkspan /allowdeletes=" + id;
    return "rename them with: larkspan /renameondevice=" + id;
}

} // namespace

// One function serves /status, /devices and /pairs; Run picks the parts with the three switches.
// Each part fills both the JSON document and a text block, and the end prints one of the two, so a
// new value has to be added on both sides.
void TCommandServer::Status(const TCommandRequest& request, const TCallPtr& call, bool devices,
                            bool pairs, bool header) {
    TStore& store = FController.Store();
    const TAppModel& model = FController.Model();
    const std::vector<TPhone> phones = store.Phones();
    const std::vector<TPair> allPairs = store.Pairs();
    // An unknown id yields an empty TPhone, so a pair whose device is not in the list is still
    // shown instead of being skipped.
    const auto deviceOf = [&](const std::string& id) {
        TPhone found;
        for (const TPhone& d : phones) {
            if (d.id == id) found = d;
        }
        return found;
    };
    TJson doc = TJson::object();
    std::vector<std::string> blocks;
    if (header) {
        // The id is derived from the public half of the computer's key: the first 16 hex digits of
        // its SHA-256, that is 8 of the 32 bytes.
        const std::string id = Hex(Sha256(TX25519(store.ComputerKey()).Public())).substr(0, 16);
        const int port = FController.Server().ListenPort();
        const bool autostart = FController.Autostart();
        const TUpdateModel& update = model.Update;
        const std::string question = QuestionText();
        doc["version"] = AppVersion();
        doc["computer"] = store.ComputerName();
        doc["id"] = id;
        doc["dataFolder"] = store.DataDir;
        doc["peerPort"] = port;
        // Discovery has three states: not known yet, which becomes null here and "not known yet"
        // in the table, then true and false.
        doc["discovery"] = Discovery ? TJson(*Discovery) : TJson();
        doc["startAtLogin"] = autostart;
        // An empty version means that no update is known, and the key becomes null. Otherwise the
        // state goes out as the number of its enum value, so reordering that enum would change the
        // meaning for programs reading the answer.
        doc["update"] = update.Release.version.empty()
                            ? TJson()
                            : TJson{{"version", update.Release.version},
                                    {"state", int(update.State)},
                                    {"notes", ReleaseNotesText(update.Release.notes)},
                                    {"error", update.Error}};
        doc["question"] = question.empty() ? TJson() : TJson(question);
        // The table words what the JSON gives as plain values: a port of 0 or less becomes the
        // "not listening" text, while peerPort carries the number itself.
        std::vector<std::vector<std::string>> rows = {
            {"Data folder", Safe(store.DataDir, PathChars)},
            {"Peer server", port > 0
                                ? "port " + std::to_string(port)
                                : std::string("not listening (ports 52611 to 52630 are taken)")},
            {"DNS-SD", !Discovery   ? std::string("not known yet")
                       : *Discovery ? std::string("available")
                                    : std::string("unavailable: this computer cannot be found and "
                                                  "finds nothing; linked devices are still reached "
                                                  "at their stored addresses")},
            {"Start at login", autostart ? "on" : "off"}};
        // The update and question rows appear only when there is something to act on, each with
        // the command to use. The JSON keeps both keys and sets them to null.
        if (!update.Release.version.empty()) {
            rows.push_back({"Update", "Larkspan " + Safe(update.Release.version) +
                                          " is available (larkspan /update=install)"});
        }
        if (!question.empty()) {
            rows.push_back(
                {"Question", question + " -- answer with larkspan /answer=yes or /answer=no"});
        }
        blocks.push_back("Larkspan " + AppVersion() + " on " + Safe(store.ComputerName()) +
                         ", id " + id + "\n" + Table(rows));
    }
    if (devices) {
        TJson list = TJson::array();
        std::vector<std::vector<std::string>> rows = {{"DEVICE", "KIND", "ID", "STATE"}};
        for (const TPhone& device : phones) {
            const TDeviceState state = FController.DeviceStateOf(device.id);
            // Pairs are counted from the copy taken at the start, so the counts agree with the
            // pair list printed in the same answer.
            const std::size_t count =
                std::count_if(allPairs.begin(), allPairs.end(),
                              [&](const TPair& p) { return p.phone == device.id; });
            list.push_back(DeviceJson(device, state, count));
            // The table shortens the id to 16 characters to keep the columns narrow; the JSON
            // holds it whole.
            rows.push_back({Safe(PhoneTitle(device)), DeviceKind(device), device.id.substr(0, 16),
                            Safe(state.LongText)});
        }
        doc["devices"] = std::move(list);
        blocks.push_back(phones.empty() ? "No iPhones yet. Link one with: larkspan /addphone"
                                        : Table(rows));
    }
    if (pairs) {
        TJson list = TJson::array();
        std::vector<std::vector<std::string>> rows = {
            {"PAIR", "DEVICE", "DEVICE FOLDER", "LOCAL FOLDER", "STATE"}};
        std::vector<std::string> notes;
        for (const TPair& pair : allPairs) {
            const TPhone device = deviceOf(pair.phone);
            const TPairCard card = PairCard(model, device, pair);
            list.push_back(PairJson(pair, device, card, model));
            std::string state = card.StateText;
            // The progress is joined to the state with a colon, and only while syncing, so other
            // states show their plain text.
            if (card.State == TCardState::Syncing && !card.ProgressText.empty()) {
                state += ": " + card.ProgressText;
            }
            rows.push_back({ShortPairId(pair.id), Safe(PhoneTitle(device)), Safe(card.Remote),
                            Safe(card.Local, PathChars), Safe(state)});
            // Messages can be long, so they are collected and printed below the table, each
            // starting with the pair's short id. The hint in brackets names the command that does
            // what the card's button would do.
            if (!card.Message.empty()) {
                std::string note = ShortPairId(pair.id) + ": " + Safe(card.Message, PathChars);
                if (const std::string hint = ActionHint(card, pair); !hint.empty()) {
                    note += " (" + hint + ")";
                }
                notes.push_back(note);
            }
        }
        // Folders of this computer that a linked computer keeps in sync.
        for (const TPhone& device : phones) {
            // These are not pairs in this computer's store, so they have no pair id: the table
            // shows "-" and the JSON marks them with shared = true. Their objects lack most keys
            // of a normal pair, and readers should test that mark first.
            for (const TShared& shared : device.shared) {
                const std::string title = PhoneTitle(device);
                const std::string local = WireToLocal(shared.path);
                // When the other side gave no name for its folder, the device's title stands in
                // for it, here and in the table row.
                list.push_back({{"shared", true},
                                {"device", device.id},
                                {"deviceTitle", title},
                                {"deviceFolderTitle", shared.peer.empty() ? title : shared.peer},
                                {"local", local},
                                {"stateText", "Kept in sync by " + title}});
                rows.push_back({"-", Safe(title), Safe(shared.peer.empty() ? title : shared.peer),
                                Safe(local, PathChars), "Kept in sync by " + Safe(title)});
            }
        }
        doc["pairs"] = std::move(list);
        // One row means just the heading, so neither pairs nor shared folders were added. Testing
        // allPairs instead would hide the shared folders of a computer without pairs of its own.
        std::string block =
            rows.size() == 1 ? std::string("No folder pairs yet. Add a folder on the device and a "
                                           "folder on this computer with: larkspan "
                                           "/addpair=\"DEVICE|DEVICE FOLDER|LOCAL FOLDER\"")
                             : Table(rows);
        for (const std::string& note : notes) block += "\n" + note;
        blocks.push_back(block);
    }
    if (request.Json) {
        Out(call, JsonText(doc));
    } else {
        std::string text;
        // The blank line is put before each block except the first, so the output neither starts
        // nor ends with one.
        for (const std::string& block : blocks) text += (text.empty() ? "" : "\n\n") + block;
        Out(call, text);
    }
    End(call, CommandOk);
}

void TCommandServer::Activity(const TCommandRequest& request, const TCallPtr& call) {
    TStore& store = FController.Store();
    const std::vector<TPair> pairs = store.Pairs();
    // Events carry a pair id, which is turned into the name of the local folder here. The result
    // is empty when that pair is not in the store any more.
    const auto pairTitle = [&](const std::string& id) {
        for (const TPair& pair : pairs) {
            if (pair.id == id) {
                // Slashes at the end are removed first, so "/home/me/Photos/" is cut to
                // "/home/me/Photos" before LeafName takes the last part. The size test keeps a
                // lone "/" from becoming empty.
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
        // The counter is compared before it grows, so exactly ActivityRows events pass, taken from
        // the front of the list in the model's order.
        if (shown++ >= ActivityRows) break;
        // The event's own title comes first; the folder name is used when it has none.
        const std::string detail = !event.title.empty() ? event.title : pairTitle(event.pairId);
        // Indexed by the number of the icon, so the order must follow TEventIcon: blank, down
        // arrow, up arrow, exclamation mark, cross.
        static const char* const marks[] = {" ", "\u2193", "\u2191", "!", "\u00D7"};
        const TEventIcon icon = ShownIcon(event);
        list.push_back({{"time", ClockText(event.time)},
                        {"device", event.phoneId},
                        {"pair", event.pairId},
                        {"text", event.text},
                        {"detail", detail},
                        {"kind", int(event.kind)},
                        {"icon", int(icon)}});
        // Clamping keeps an icon outside the five marks from reading past the array: 7 would show
        // the cross of index 4. A sixth icon needs its own mark. The JSON carries the number
        // unclamped.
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

void TCommandServer::Folders(const TCommandRequest& request, const TCallPtr& call) {
    // The value is "DEVICE|FOLDER", split at the first bar, so a folder path may hold further
    // bars. "Phone|A/B" gives the name "Phone" and the path "A/B"; without a bar the whole text is
    // the name and the path is empty.
    const std::size_t bar = request.Value.find('|');
    const std::string name = request.Value.substr(0, bar);
    const std::string path =
        bar == std::string::npos ? std::string() : request.Value.substr(bar + 1);
    TPhone device;
    std::string error;
    // The device is settled before a thread is started, so an unknown name fails at once.
    if (!FindDevice(FController.Store().Phones(), name, device, error)) {
        return Fail(call, error, request.Json);
    }
    TStore& store = FController.Store();
    TSyncThread* sync = FController.Sync();
    auto done = std::make_shared<std::atomic<bool>>(false);
    // Read here and handed over as a value, so the thread does not read the shared setting itself.
    const std::int64_t lockWait = FolderLockWaitMs;
    // Asking the device can take long, so it runs on its own thread and the view stays free. The
    // thread uses this and the store without owning them, so it must be joined before they go
    // away; Join does that in the destructor. The request, device and call are copies, because
    // this function returns before the thread is done.
    std::thread job([this, &store, sync, device, path, call, request, done, lockWait] {
        // The call's Cancel flag is passed along, so a job can be told to stop when its asker goes
        // away or the server stops.
        const TFolderLoad load =
            LoadDeviceFolders(store, sync, device, path, call->Cancel, lockWait);
        // The result goes back to the view's thread, where the store's pairs are read and the
        // answer is written. After Stop the call has already been failed, so the result is
        // dropped.
        Post([this, call, request, device, load] {
            if (!FStopped) FoldersLoaded(request, call, device, load);
        });
        *done = true;
    });
    // The list is shared with Bury, which runs on connection threads, so the lock is needed. The
    // thread may already have finished by now; its done flag is then set, and the next Bury
    // collects it.
    std::lock_guard grave(FGraveLock);
    FJobs.push_back({std::move(job), done});
}

void TCommandServer::FoldersLoaded(const TCommandRequest& request, const TCallPtr& call,
                                   const TPhone& device, const TFolderLoad& load) {
    if (!load.Error.empty()) return Fail(call, load.Error, request.Json);
    // The pairs are read now and not when the request came, so a pair added while the device was
    // answering is already marked.
    const std::vector<TPair> pairs = FController.Store().Pairs();
    TJson list = TJson::array();
    std::vector<std::vector<std::string>> rows = {{"FOLDER", "NAME", "NOTE"}};
    for (const TDeviceFolder& folder : load.Folders) {
        const TFolderMark mark = MarkFolder(pairs, device, folder);
        const bool drive = device.isComputer && IsDriveRoot(folder.Path);
        list.push_back({{"path", folder.Path},
                        {"name", folder.Name},
                        {"id", folder.Id},
                        {"more", folder.More},
                        {"drive", drive},
                        {"disabled", mark.Disabled},
                        {"note", mark.Note}});
        // A specific note is preferred, then a general reason for a folder that cannot be chosen,
        // otherwise nothing. The JSON keeps mark.Note as it is and gives the rest as the disabled
        // and more flags.
        std::string note = !mark.Note.empty() ? mark.Note
                           : mark.Disabled    ? std::string("inside a pair or holds one")
                                              : std::string();
        // The separator is added only after an earlier note: "inside a pair or holds one; has
        // subfolders", but plain "has subfolders" when there was none.
        if (folder.More) note += std::string(note.empty() ? "" : "; ") + "has subfolders";
        rows.push_back({Safe(folder.Path, PathChars), Safe(folder.Name), note});
    }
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
