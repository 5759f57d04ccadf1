#pragma once
// The program's persistent state: this computer's name and key, the linked
// devices, the folder pairs and the per-pair base snapshots, behind one
// recursive lock. Every change of devices or pairs is written to
// "settings.json" at once; there is no save at exit.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/LsKeys.h"
#include "crypto/LsCodec.h"

namespace Ls {

// A folder of this computer that a linked computer pairs with one of its own.
struct TShared {
    std::string path;    // this computer's folder, wire form
    std::string peer;    // the other computer's folder, wire form
    std::int64_t id = 0; // file id of this computer's folder as the peer knows it

    bool operator==(const TShared&) const = default;
};

// One linked device: a phone or another computer.
struct TPhone {
    std::string id;     // lower-case hex SHA-256 of the device's public key
    std::string name;   // what the device calls itself
    std::string custom; // the user's own name for it; empty when none
    std::string model;  // Apple model identifier, or the computer's platform
    TBytes key;         // X25519 public key, 32 bytes
    std::string host;   // last known address; empty until learned
    std::int32_t port = 0;
    bool isComputer = false;
    std::vector<TShared> shared; // computers only

    bool operator==(const TPhone&) const = default;
};

// One folder pair.
struct TPair {
    std::string id;    // braced upper-case GUID
    std::string phone; // the device's id
    std::string phonePath;
    std::string phoneTitle;
    std::int64_t phoneFolder = 0;  // the device folder's file id
    std::string local;             // the folder on this computer
    std::int32_t allowDeletes = 0; // memory only: deletions allowed for the next run

    bool operator==(const TPair&) const = default;
};

// What the user paused: everything, whole devices, single pairs. A paused
// pair is not synced; a paused device is not contacted; everything paused
// contacts no device (this computer's server still answers linked
// computers: their pauses are their own). Kept in "settings.json" as
// "paused" only while something is paused, so a file without it (any file
// written before pausing existed) has nothing paused.
struct TPauses {
    bool all = false;
    std::vector<std::string> devices; // device ids
    std::vector<std::string> pairs;   // pair ids

    bool operator==(const TPauses&) const = default;
    [[nodiscard]] bool Empty() const { return !all && devices.empty() && pairs.empty(); }
    // Paused by everything or by itself.
    [[nodiscard]] bool DevicePaused(std::string_view deviceId) const;
    [[nodiscard]] bool DevicePausedItself(std::string_view deviceId) const;
    // The pair itself, not through its device or everything.
    [[nodiscard]] bool PairPausedItself(std::string_view pairId) const;
    // Paused by itself, its device or everything: the pair does not sync.
    [[nodiscard]] bool PairPaused(const TPair& pair) const;
};

// One path of a pair as both sides held it after the last sync. The field
// names are the JSON keys of the base file.
struct TBaseEntry {
    bool d = false;      // a folder
    std::string pp;      // device-side path, relative, "/" between names
    std::string lp;      // local path, relative, "/" between names
    std::int64_t ps = 0; // device size
    std::int64_t pm = 0; // device time, ms since 1970 UTC
    std::int64_t ls = 0; // local size
    std::int64_t lm = 0; // local time, ms since 1970 UTC
    std::int64_t pi = 0; // device file id; 0 when none
    std::int64_t ln = 0; // local file id; 0 until read

    bool operator==(const TBaseEntry&) const = default;
};

// A pair's base: NormalKey(pp) -> entry, in the shared key order.
using TBase = TKeyMap<TBaseEntry>;

class TStore {
public:
    // Creates the data folder and its "state" subfolder (mode 0700).
    explicit TStore(std::string dataDir);
    ~TStore(); // does not save
    TStore(const TStore&) = delete;
    TStore& operator=(const TStore&) = delete;

    const std::string DataDir;

    // Replaces devices and pairs with the content of "settings.json"; an
    // unreadable or malformed file leaves them empty.
    void Load();
    // Writes "settings.json" atomically. False only when the temporary file
    // could not be written; LastError() then says why and the old file stays.
    [[nodiscard]] bool Save();
    // The error of the last failed write (empty when none failed yet).
    [[nodiscard]] std::string LastError() const;

    // The stored name, else the host name ("PC" when there is none); a name
    // found this way is kept and reaches the file with the next save.
    [[nodiscard]] std::string ComputerName();
    // Stores the computer's own name and saves; false when it could not be
    // saved (the name is in memory then all the same).
    [[nodiscard]] bool SetComputerName(std::string_view name);
    // This computer's 32-byte X25519 private key, made on first use and kept
    // in "computer.key" (mode 0600). An unreadable key file or one of another
    // length is replaced: the computer's identity changes.
    [[nodiscard]] TBytes ComputerKey();

    [[nodiscard]] std::vector<TPhone> Phones() const;
    [[nodiscard]] std::vector<TPair> Pairs() const;
    [[nodiscard]] bool FindPhone(std::string_view id, TPhone& phone) const;

    // The changing operations save; their result is Save()'s.
    [[nodiscard]] bool PutPhone(const TPhone& phone);
    // A newly linked device: stored like PutPhone, but when it cannot be
    // saved a device the store did not know before is dropped again, so a
    // link that did not hold is not used until the end of the run either.
    [[nodiscard]] bool PutLinkedPhone(const TPhone& phone);
    [[nodiscard]] bool RemovePhone(std::string_view id);
    [[nodiscard]] bool PutPair(const TPair& pair);
    [[nodiscard]] bool RemovePair(std::string_view id);
    [[nodiscard]] bool SetShared(std::string_view id, const std::vector<TShared>& shared);
    [[nodiscard]] bool SetPhoneCustom(std::string_view id, std::string_view custom);
    // The name a device gave for itself in its latest handshake: for every
    // device with that id whose name differs, sets it and saves. An empty
    // name changes nothing.
    [[nodiscard]] bool SetPhoneName(std::string_view id, std::string_view name);
    [[nodiscard]] bool SetPhoneAddress(std::string_view id, std::string_view host,
                                       std::int32_t port);
    [[nodiscard]] bool SetPhonePath(std::string_view pairId, std::string_view phonePath);
    // Memory only; never saved.
    void SetAllowDeletes(std::string_view pairId, std::int32_t count);
    // What is paused; ids of devices and pairs the store does not hold are
    // dropped. Saves when it changed.
    [[nodiscard]] TPauses Pauses() const;
    [[nodiscard]] bool SetPauses(const TPauses& pauses);

    // The pair's last saved base; empty when there is none or it is malformed.
    [[nodiscard]] TBase LoadBase(std::string_view pairId);
    // Writes the pair's base unless its text equals the one last read or
    // written. False only when the temporary file could not be written.
    // Entries known to make the file's text are recognised without making
    // the text again.
    [[nodiscard]] bool SaveBase(std::string_view pairId, const TBase& base);

    // The texts of "settings.json" and of a base file, exactly as written.
    [[nodiscard]] std::string SettingsText() const;
    [[nodiscard]] static std::string BaseText(const TBase& base);

private:
    [[nodiscard]] std::string StatePath(std::string_view pairId) const;
    [[nodiscard]] bool WriteFile(const std::string& path, const std::string& text, unsigned mode);
    [[nodiscard]] bool RemovePairLocked(std::string_view id);
    // The pauses of the devices and pairs the store holds, each once.
    [[nodiscard]] TPauses KnownPauses(bool all, const std::vector<std::string>& devices,
                                      const std::vector<std::string>& pairs) const;

    mutable std::recursive_mutex FLock;
    std::string FComputerName;
    std::vector<TPhone> FPhones;
    std::vector<TPair> FPairs;
    TPauses FPauses;
    // What the store keeps of a pair's base file to know a save would not
    // change it, without holding its text, which is as large as the base.
    struct TBaseMark {
        TBytes text;    // digest of the file's text as last read or written
        TBytes entries; // digest of the entries that text is written from; empty: not known
    };
    TKeyMap<TBaseMark> FBaseMarks; // pair id -> its file's mark
    std::string FLastError;
};

// A new pair id: a random GUID in its braced upper-case text form.
[[nodiscard]] std::string NewPairId();

// Marketing name of an Apple model identifier; empty when unknown.
[[nodiscard]] std::string ModelName(std::string_view model);
// The title a device is shown under everywhere.
[[nodiscard]] std::string PhoneTitle(const TPhone& phone);
// Unicode normalization form C; the input unchanged when it is empty or not
// valid UTF-8.
[[nodiscard]] std::string NormalKey(std::string_view text);

// The atomic replace of a data file: '<path>.tmp' written, flushed to disk,
// renamed over the target, the folder flushed. False (with the reason in
// error) when the temporary file could not be written or could not replace
// the target; either way the old file stays whole.
[[nodiscard]] bool AtomicWrite(const std::string& path, std::string_view bytes, unsigned mode,
                               std::string& error);

} // namespace Ls
