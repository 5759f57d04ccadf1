// The settings store: devices, pairs and the computer's name in
// "settings.json", each change written at once under the store's lock.
#include "core/LsStore.h"

#include <algorithm>

#include "core/LsApp.h"
#include "core/LsCoreConstants.h"
#include "core/LsFileIo.h"
#include "core/LsText.h"
#include "core/LsUser.h"
#include "crypto/LsCrypto.h"
#include "crypto/LsJson.h"

namespace Ls {

namespace {

TJson SharedJson(const TShared& shared) {
    TJson object = TJson::object();
    object["path"] = shared.path;
    object["peer"] = shared.peer;
    object["id"] = shared.id;
    return object;
}

// Turns one device into its settings entry, the counterpart of ReadPhone. The members here and the
// ones read there must stay in step, since a member missing on either side is lost at the next
// load.
TJson PhoneJson(const TPhone& phone) {
    TJson object = TJson::object();
    object["id"] = phone.id;
    object["name"] = phone.name;
    object["custom"] = phone.custom;
    object["model"] = phone.model;
    object["key"] = Base64(phone.key, false);
    object["host"] = phone.host;
    object["port"] = phone.port;
    // The kind is written for computers alone, so an entry without "kind" reads back as a phone. A
    // shared list on a phone would not reach the file.
    if (phone.isComputer) {
        object["kind"] = "pc";
        TJson shared = TJson::array();
        for (const TShared& item : phone.shared) shared.push_back(SharedJson(item));
        object["shared"] = std::move(shared);
    }
    return object;
}

// Leaves out allowDeletes: that permission lives in memory, and a pair read back by ReadPair
// starts with 0.
TJson PairJson(const TPair& pair) {
    TJson object = TJson::object();
    object["id"] = pair.id;
    object["phone"] = pair.phone;
    object["phonePath"] = pair.phonePath;
    object["phoneTitle"] = pair.phoneTitle;
    object["phoneFolder"] = pair.phoneFolder;
    object["local"] = pair.local;
    return object;
}

// The array member of a loaded object; null when missing or of another type.
const TJson* ArrayMember(const TJson& object, const char* name) {
    // The pointer leads into the object itself, so it may be used only while that object lives
    // unchanged; Load keeps the parsed root until it returns.
    const auto found = object.find(name);
    return found != object.end() && found->is_array() ? &*found : nullptr;
}

std::vector<TShared> ReadShared(const TJson& phone) {
    std::vector<TShared> result;
    if (const TJson* list = ArrayMember(phone, "shared")) {
        for (const TJson& item : *list) {
            if (!item.is_object()) continue;
            TShared shared{JsonStr(&item, "path"), JsonStr(&item, "peer"), JsonInt(&item, "id")};
            // An entry without this computer's folder is dropped; an empty peer or a zero id is
            // kept as it is.
            if (!shared.path.empty()) result.push_back(std::move(shared));
        }
    }
    return result;
}

// Fills a device from its entry without judging it; Load decides afterwards whether the key and id
// are usable. The port wraps to 32 bits: 4294967297 in the file becomes 1, and 4294967295 becomes
// -1.
TPhone ReadPhone(const TJson& item) {
    TPhone phone;
    phone.id = JsonStr(&item, "id");
    phone.name = JsonStr(&item, "name");
    phone.custom = JsonStr(&item, "custom");
    phone.model = JsonStr(&item, "model");
    phone.key = Unbase64(JsonStr(&item, "key"));
    phone.host = JsonStr(&item, "host");
    // Low 32 bits, as a 32-bit field holds them.
    phone.port = static_cast<std::int32_t>(static_cast<std::uint32_t>(JsonInt(&item, "port")));
    phone.isComputer = JsonStr(&item, "kind") == "pc";
    phone.shared = ReadShared(item);
    return phone;
}

TPair ReadPair(const TJson& item) {
    TPair pair;
    pair.id = JsonStr(&item, "id");
    pair.phone = JsonStr(&item, "phone");
    pair.phonePath = JsonStr(&item, "phonePath");
    pair.phoneTitle = JsonStr(&item, "phoneTitle");
    pair.phoneFolder = JsonInt(&item, "phoneFolder");
    pair.local = JsonStr(&item, "local");
    return pair;
}

bool Holds(const std::vector<std::string>& ids, std::string_view id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

TJson PausesJson(const TPauses& pauses) {
    TJson object = TJson::object();
    object["all"] = pauses.all;
    object["devices"] = pauses.devices;
    object["pairs"] = pauses.pairs;
    return object;
}

// The texts of a "paused" member's array; anything else in it is skipped.
std::vector<std::string> ReadIds(const TJson& paused, const char* name) {
    std::vector<std::string> ids;
    if (const TJson* list = ArrayMember(paused, name)) {
        for (const TJson& item : *list) {
            if (item.is_string()) ids.push_back(item.get<std::string>());
        }
    }
    return ids;
}

} // namespace

// The "all" switch is held apart from the id lists, so turning it off brings back exactly the
// single pauses set before.
bool TPauses::DevicePaused(std::string_view deviceId) const {
    return all || DevicePausedItself(deviceId);
}

bool TPauses::DevicePausedItself(std::string_view deviceId) const {
    return Holds(devices, deviceId);
}

bool TPauses::PairPausedItself(std::string_view pairId) const { return Holds(pairs, pairId); }

bool TPauses::PairPaused(const TPair& pair) const {
    return DevicePaused(pair.phone) || PairPausedItself(pair.id);
}

// The data folder comes first because the state folder lies inside it. The settings are not read
// here: the lists stay empty until Load is called.
TStore::TStore(std::string dataDir) : DataDir(std::move(dataDir)) {
    MakePrivateFolders(DataDir, DataFolderMode);
    MakeFolder(DataDir + "/" + std::string(StateFolderName), DataFolderMode);
}

TStore::~TStore() = default;

// Reads the settings under the lock. The lists and pauses are cleared up front, so each early
// return leaves them empty, while the computer's name keeps its value unless a JSON object was
// read.
void TStore::Load() {
    std::lock_guard lock(FLock);
    FPhones.clear();
    FPairs.clear();
    FPauses = {};
    std::string text;
    if (!ReadTextFile(DataDir + "/" + std::string(SettingsFileName), text)) return;
    const std::optional<TJson> parsed = JsonParse(text);
    if (!parsed || !parsed->is_object()) return;
    const TJson& root = *parsed;
    FComputerName = JsonStr(&root, "computerName");
    if (const TJson* phones = ArrayMember(root, "phones")) {
        for (const TJson& item : *phones) {
            if (!item.is_object()) continue;
            TPhone phone = ReadPhone(item);
            // An X25519 public key has 32 bytes, so an entry with a key of another length cannot
            // be a device. A dropped entry also leaves the file at the next save, which writes
            // just what is in memory.
            if (phone.key.size() == 32 && !phone.id.empty()) FPhones.push_back(std::move(phone));
        }
    }
    if (const TJson* pairs = ArrayMember(root, "pairs")) {
        for (const TJson& item : *pairs) {
            if (!item.is_object()) continue;
            TPair pair = ReadPair(item);
            // The id names the pair's base file and local is the folder to sync, so both are
            // required. The device is not looked up: a pair whose device was dropped above stays
            // in the list.
            if (!pair.id.empty() && !pair.local.empty()) FPairs.push_back(std::move(pair));
        }
    }
    if (const auto paused = root.find("paused"); paused != root.end() && paused->is_object()) {
        // Ids of devices and pairs that are gone pause nothing.
        FPauses = KnownPauses(JsonBool(&*paused, "all"), ReadIds(*paused, "devices"),
                              ReadIds(*paused, "pairs"));
    }
}

// Filters requested pauses against the held devices and pairs, keeping the order given. With only
// device "a" held, the ids "a", "b", "a" become just "a". It takes the lock again under Load and
// SetPauses, which works because the mutex is recursive.
TPauses TStore::KnownPauses(bool all, const std::vector<std::string>& devices,
                            const std::vector<std::string>& pairs) const {
    std::lock_guard lock(FLock);
    TPauses known;
    known.all = all;
    for (const std::string& id : devices) {
        const bool held = std::any_of(FPhones.begin(), FPhones.end(),
                                      [&](const TPhone& phone) { return phone.id == id; });
        if (held && !Holds(known.devices, id)) known.devices.push_back(id);
    }
    for (const std::string& id : pairs) {
        const bool held = std::any_of(FPairs.begin(), FPairs.end(),
                                      [&](const TPair& pair) { return pair.id == id; });
        if (held && !Holds(known.pairs, id)) known.pairs.push_back(id);
    }
    return known;
}

TPauses TStore::Pauses() const {
    std::lock_guard lock(FLock);
    return FPauses;
}

bool TStore::SetPauses(const TPauses& pauses) {
    std::lock_guard lock(FLock);
    const TPauses known = KnownPauses(pauses.all, pauses.devices, pauses.pairs);
    // Compared after filtering, so a request that differs only by unknown or repeated ids writes
    // nothing. The order counts: the same ids in another order are a change.
    if (known == FPauses) return true;
    FPauses = known;
    return Save();
}

// Builds the whole text anew from memory, so members of a loaded file that the store does not know
// are not carried over.
std::string TStore::SettingsText() const {
    std::lock_guard lock(FLock);
    TJson root = TJson::object();
    root["computerName"] = FComputerName;
    TJson phones = TJson::array();
    for (const TPhone& phone : FPhones) phones.push_back(PhoneJson(phone));
    root["phones"] = std::move(phones);
    TJson pairs = TJson::array();
    for (const TPair& pair : FPairs) pairs.push_back(PairJson(pair));
    root["pairs"] = std::move(pairs);
    // Only while something is paused: the file stays as it always was for
    // everyone who never pauses.
    if (!FPauses.Empty()) root["paused"] = PausesJson(FPauses);
    return JsonText(root) + "\r\n";
}

// The lock is held from building the text until the file is replaced. Otherwise two threads could
// write in the wrong order and leave the older state on disk.
bool TStore::Save() {
    std::lock_guard lock(FLock);
    return WriteFile(DataDir + "/" + std::string(SettingsFileName), SettingsText(), DataFileMode);
}

// The disk work comes before the lock taken here, so SaveBase, which calls this without holding
// it, does not block other threads during a large write. A success leaves an earlier FLastError
// standing.
bool TStore::WriteFile(const std::string& path, const std::string& text, unsigned mode) {
    std::string error;
    const bool written = AtomicWrite(path, text, mode, error);
    std::lock_guard lock(FLock);
    if (!written) FLastError = error;
    return written;
}

std::string TStore::LastError() const {
    std::lock_guard lock(FLock);
    return FLastError;
}

std::string TStore::ComputerName() {
    std::lock_guard lock(FLock);
    if (FComputerName.empty()) {
        FComputerName = HostName();
        if (FComputerName.empty()) FComputerName = ComputerNameFallback;
    }
    return FComputerName;
}

// Hands out a copy, so the caller can walk it without the lock. Changes to the copy reach the
// store only through the changing methods.
std::vector<TPhone> TStore::Phones() const {
    std::lock_guard lock(FLock);
    return FPhones;
}

std::vector<TPair> TStore::Pairs() const {
    std::lock_guard lock(FLock);
    return FPairs;
}

// Copies the device out under the lock; when the id is unknown, phone is left untouched.
bool TStore::FindPhone(std::string_view id, TPhone& phone) const {
    std::lock_guard lock(FLock);
    for (const TPhone& item : FPhones) {
        if (item.id == id) {
            phone = item;
            return true;
        }
    }
    return false;
}

bool TStore::PutPhone(const TPhone& phone) {
    std::lock_guard lock(FLock);
    auto found = std::find_if(FPhones.begin(), FPhones.end(),
                              [&](const TPhone& item) { return item.id == phone.id; });
    if (found == FPhones.end()) {
        FPhones.push_back(phone);
        return Save();
    }
    // A handshake brings a fresh name and address but neither the user's own
    // name for the device nor the folders it shares: keep those.
    std::string custom = std::move(found->custom);
    // Both values are moved out before the assignment below overwrites the entry that holds them.
    std::vector<TShared> shared = std::move(found->shared);
    *found = phone;
    // A value that came with the new entry wins; an empty one means "keep". A stored "Desk" thus
    // survives an entry without a custom name, and clearing it takes SetPhoneCustom, as emptying
    // the folders takes SetShared.
    if (found->custom.empty()) found->custom = std::move(custom);
    if (found->shared.empty()) found->shared = std::move(shared);
    return Save();
}

bool TStore::PutLinkedPhone(const TPhone& phone) {
    std::lock_guard lock(FLock);
    TPhone known;
    // Asked before PutPhone, which puts the device in the list even when the save fails;
    // afterwards it would look known in every case.
    const bool existed = FindPhone(phone.id, known);
    if (PutPhone(phone)) return true;
    // RemovePhone saves again and may fail with an error of its own, so the reason for the first
    // failure is kept and put back.
    const std::string error = FLastError;
    if (!existed) (void)RemovePhone(phone.id);
    FLastError = error;
    return false;
}

// Takes the device's pairs away first, each with its base file and pause, then the device and its
// own pause. Each RemovePair saves too, so a device with three pairs writes the settings four
// times.
bool TStore::RemovePhone(std::string_view id) {
    std::lock_guard lock(FLock);
    bool saved = true;
    for (;;) {
        auto pair = std::find_if(FPairs.begin(), FPairs.end(),
                                 [&](const TPair& item) { return item.phone == id; });
        if (pair == FPairs.end()) break;
        // A copy, because RemovePair erases the element this string belongs to and still uses the
        // id afterwards.
        const std::string pairId = pair->id;
        // The call stands on the left so it runs even after a failed save. With the operands
        // swapped, the first failure would skip the removal and the loop would find the same pair
        // forever.
        saved = RemovePair(pairId) && saved;
    }
    auto found = std::find_if(FPhones.begin(), FPhones.end(),
                              [&](const TPhone& item) { return item.id == id; });
    if (found != FPhones.end()) FPhones.erase(found);
    std::erase(FPauses.devices, id);
    return Save() && saved;
}

bool TStore::PutPair(const TPair& pair) {
    std::lock_guard lock(FLock);
    auto found = std::find_if(FPairs.begin(), FPairs.end(),
                              [&](const TPair& item) { return item.id == pair.id; });
    if (found == FPairs.end()) {
        FPairs.push_back(pair);
    } else {
        *found = pair;
    }
    return Save();
}

// Removes all that hangs on the pair's id: the entry, its pause, its base file and the mark of
// that file. An unknown id still goes through these steps and saves.
bool TStore::RemovePair(std::string_view id) {
    std::lock_guard lock(FLock);
    auto found = std::find_if(FPairs.begin(), FPairs.end(),
                              [&](const TPair& item) { return item.id == id; });
    if (found != FPairs.end()) FPairs.erase(found);
    std::erase(FPauses.pairs, id);
    const std::string path = StatePath(id);
    // StatePath gives an empty path for an id that cannot be a file name, such as one with a
    // slash; there is then no file to remove.
    if (!path.empty()) RemoveFile(path);
    // A mark left behind would let SaveBase take the removed file for unchanged and skip writing
    // it, should the same id be used again.
    if (auto mark = FBaseMarks.find(id); mark != FBaseMarks.end()) FBaseMarks.erase(mark);
    return Save();
}

// The list is not compared with the old one, so a known id saves each time; an unknown id writes
// nothing and returns true.
bool TStore::SetShared(std::string_view id, const std::vector<TShared>& shared) {
    std::lock_guard lock(FLock);
    bool changed = false;
    for (TPhone& phone : FPhones) {
        if (phone.id == id) {
            phone.shared = shared;
            changed = true;
        }
    }
    return !changed || Save();
}

// An empty name is accepted; ComputerName then falls back to the host name when next asked.
bool TStore::SetComputerName(std::string_view name) {
    std::lock_guard lock(FLock);
    if (FComputerName == name) return true;
    FComputerName = name;
    return Save();
}

bool TStore::SetPhoneName(std::string_view id, std::string_view name) {
    std::lock_guard lock(FLock);
    bool changed = false;
    for (TPhone& phone : FPhones) {
        if (!name.empty() && phone.id == id && phone.name != name) {
            phone.name = name;
            changed = true;
        }
    }
    return !changed || Save();
}

// An empty custom name is a valid value here and removes the user's own name.
bool TStore::SetPhoneCustom(std::string_view id, std::string_view custom) {
    std::lock_guard lock(FLock);
    bool changed = false;
    for (TPhone& phone : FPhones) {
        if (phone.id == id && phone.custom != custom) {
            phone.custom = custom;
            changed = true;
        }
    }
    return !changed || Save();
}

// Host and port are set together under one lock and one save, so no reader sees a new host with an
// old port.
bool TStore::SetPhoneAddress(std::string_view id, std::string_view host, std::int32_t port) {
    std::lock_guard lock(FLock);
    bool changed = false;
    for (TPhone& phone : FPhones) {
        if (phone.id == id && (phone.host != host || phone.port != port)) {
            phone.host = host;
            phone.port = port;
            changed = true;
        }
    }
    return !changed || Save();
}

bool TStore::SetPhonePath(std::string_view pairId, std::string_view phonePath) {
    std::lock_guard lock(FLock);
    bool changed = false;
    for (TPair& pair : FPairs) {
        if (pair.id == pairId && pair.phonePath != phonePath) {
            pair.phonePath = phonePath;
            changed = true;
        }
    }
    return !changed || Save();
}

// Changes no file. The count lasts until it is set again, PutPair replaces the pair or Load
// rebuilds the list.
void TStore::SetAllowDeletes(std::string_view pairId, std::int32_t count) {
    std::lock_guard lock(FLock);
    for (TPair& pair : FPairs) {
        if (pair.id == pairId) pair.allowDeletes = count;
    }
}

std::string NewPairId() {
    TBytes b = Random(16);
    // Keeps the indexing and cutting below in range whatever length came back.
    b.resize(16);
    // The high half of the byte is replaced and the low half stays random: 0xAB becomes 0x4B. In
    // the next line the top two bits become 10, so 0xFF turns into 0xBF.
    b[6] = std::uint8_t((b[6] & 0x0F) | 0x40); // version 4
    b[8] = std::uint8_t((b[8] & 0x3F) | 0x80); // RFC 4122 variant
    const std::string hex = UpperAscii(Hex(b));
    // The 32 digits are cut into groups of 8, 4, 4, 4 and 12; with four dashes and two braces the
    // id has 38 characters, none of which StatePath refuses.
    return "{" + hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
           hex.substr(16, 4) + "-" + hex.substr(20) + "}";
}

} // namespace Ls
