#pragma once
// One synchronisation run of one folder pair with one linked device, over a
// link that is already connected and authenticated.
//
// The run, in order: check the local folder, list the device folder (following
// it when it moved), list the local folder (or take the cache), load the base
// and drop what is reported as a bad name, repeat moves and renames seen on
// either side, classify every key into the plan, apply the holds, announce the
// plan, carry it out in nine passes, save the base and set the status.
//
// The steps live in LsPairSync.cpp (order and listings), LsMoves.cpp,
// LsClassify.cpp (pure decisions), LsApply.cpp and LsCopy.cpp.

#include <cstdint>
#include <functional>
#include <future>
#include <string>

#include "core/LsStore.h"
#include "crypto/LsJsonFwd.h"
#include "files/LsLocalFs.h"
#include "link/LsLink.h"
#include "sync/LsClassify.h"
#include "sync/LsListings.h"
#include "sync/LsRecords.h"
#include "sync/LsSyncTypes.h"

namespace Ls {

// ".lssync-" + 16 hex digits of the device path's SHA-256 + "-": the part of
// a download temporary's name that names the device file.
[[nodiscard]] std::string DownloadTempPrefix(const std::string& devicePath);

using TEventCallback = std::function<void(const TEvent&)>;
using TProgressCallback = std::function<void(const TPairProgress&)>;

// What a run is given besides its pair: the local file system, the wall
// clock (ms since 1970: status and conflict times, temporaries' age) and the
// tick count that paces progress reports and base saves. Empty members are
// the real ones; tests give their own.
struct TPairSyncOptions {
    TLocalFs* fs = nullptr;
    std::function<std::int64_t()> clock;
    std::function<std::int64_t()> ticks;
};

class TPairSync {
public:
    // Copies the device and the pair; does no I/O.
    TPairSync(TLink& link, TStore& store, const TPhone& phone, const TPair& pair,
              TEventCallback onEvent, TProgressCallback onProgress,
              const TPairSyncOptions& options = {});

    // One run. False only when the link failed; true in every other case, also
    // when the pair was left unsynced for a reason the status and events give.
    [[nodiscard]] bool Run(TPairState& state, TListing& localCache, bool rescan,
                           bool& changedLocal);

    // How messages name the other side.
    [[nodiscard]] std::string Them() const;
    // icon < 0: the icon follows the kind.
    void Event(TEventKind kind, const std::string& text, int icon = -1);

private:
    // LsPairSync.cpp
    [[nodiscard]] bool LocalFolderMissing(TPairState& state);
    // 1 listed, 0 the device folder is missing (reported), -1 the link failed.
    [[nodiscard]] int ListDevice(TPairState& state);
    [[nodiscard]] int RequestTree(const std::function<void()>& meanwhile = {});
    // A listing of the local folder made on a thread of its own.
    struct TLocalScan {
        bool wanted = false;
        std::int64_t now = 0;
        std::size_t expected = 0; // rows the cache held, to make room for
        TListing listing;
        std::future<bool> done;
    };
    void StartLocalScan(TLocalScan& scan, TListing& cache, bool rescan);
    [[nodiscard]] bool FinishLocalScan(TLocalScan& scan, TListing& cache);
    [[nodiscard]] bool ListLocal(TListing& cache, bool scanned);
    void ReturnCache(TListing& cache);
    void ReleaseRun();
    [[nodiscard]] TKeySet CaseTwinKeys();
    void ClassifyAndHold(TPairState& state);
    [[nodiscard]] bool AnnouncePlan();
    [[nodiscard]] std::string PhonePath(const std::string& rel) const;
    // The file identity of a local entry; 0 when there is none.
    [[nodiscard]] std::int64_t LocalNode(const std::string& rel) const;
    // The run moved or deleted folders here: no folder it holds open for
    // LocalNode stands for its name any more.
    void FoldersChanged();

    // LsMoves.cpp
    [[nodiscard]] bool RecogniseMoves();
    void MovesOnDevice();
    [[nodiscard]] bool MovesHere();
    [[nodiscard]] int MoveOneHere(const std::string& key, const TBaseEntry& entry,
                                  const TItem& moved);

    // LsApply.cpp
    void ApplyPlan();
    void ApplyOp(const TPlanOp& op);
    void PhoneMkdir(const std::string& key);
    void LocalMkdir(const std::string& key);
    void UploadOp(const std::string& key);
    void DownloadOp(const std::string& key);
    void ConflictOp(const std::string& key);
    [[nodiscard]] bool MoveToConflictName(const TItem& r, const std::string& candidate,
                                          TItem& moved);
    void PhoneDeleteOp(const TPlanOp& op);
    void LocalDeleteOp(const TPlanOp& op);
    [[nodiscard]] bool Finish(TPairState& state);
    void RecordBase(const std::string& key, const TItem& r, const TItem& l);
    void ForgetBase(const std::string& key);
    // After a finished copy, move, deletion or folder creation: the base file
    // follows, at most once per SyncBaseSaveIntervalMs.
    void Done();
    // Writes the base now when it holds work not yet written.
    void SaveDone();
    [[nodiscard]] TJsonPtr Ask(TJson request);

    // LsCopy.cpp
    [[nodiscard]] bool Upload(const TItem& l, const std::string& target, std::int64_t& mtime,
                              std::int64_t& id);
    [[nodiscard]] bool Download(const TItem& r, const std::string& target);
    [[nodiscard]] bool FetchInto(const TItem& r, const std::string& target);
    [[nodiscard]] bool PlaceDownload(const TItem& r, const TFolder& folder, const std::string& temp,
                                     const std::string& target);
    [[nodiscard]] bool MoveIntoPlace(const TFolder& folder, const std::string& temp,
                                     const std::string& name) const;
    [[nodiscard]] std::string TempName(const TItem& r) const;
    void RemoveOlderTemps(const TFolder& folder, const std::string& keep,
                          const std::string& first) const;
    void Report();
    void CountBytes(std::int64_t count);

    TLink& FLink;
    TStore& FStore;
    TLocalFs& FFs;
    std::function<std::int64_t()> FClock;
    std::function<std::int64_t()> FTicks;
    TPhone FPhone;
    TPair FPair;
    TEventCallback FOnEvent;
    TProgressCallback FOnProgress;

    // The run's data.
    TFolder FRoot;                      // the pair's folder, open for the run
    mutable TFolder FNodeFolder;        // the folder of the last LocalNode ...
    mutable std::string FNodeFolderRel; // ... and its path below FRoot
    TListing FDevice;
    TListing FLocal;        // the caller's cache, borrowed for the run
    TListing FDroppedLocal; // what DropBadNames took out of FLocal
    TBase FBase;
    TPlan FPlan;
    THolds FHolds;
    std::int64_t FDeviceFree = -1;
    std::vector<std::string> FBadPaths;
    std::vector<TBadName> FBadNames;
    bool FChangedLocal = false;
    bool FLinkAlive = true;
    int FFailures = 0;
    TPairProgress FProgress;
    std::int64_t FLastReport = 0;
    bool FBaseDirty = false;        // the base holds finished work the file lacks
    std::int64_t FBaseSaved = 0;    // tick of the last write (or of the run's start)
    std::int64_t FBaseSaveCost = 0; // ms the last write took
};

} // namespace Ls
