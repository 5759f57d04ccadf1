#include "sync/LsPairSync.h"

#include <system_error>

#include "core/LsMemory.h"
#include "crypto/LsJson.h"
#include "crypto/LsScopeExit.h"
#include "files/LsLocalFs.h"
#include "files/LsMounts.h"
#include "files/LsPaths.h"
#include "files/LsTrash.h"
#include "link/LsMessages.h"
#include "sync/LsSyncClock.h"
#include "sync/LsSyncTexts.h"

namespace Ls {

TPairSync::TPairSync(TLink& link, TStore& store, const TPhone& phone, const TPair& pair,
                     TEventCallback onEvent, TProgressCallback onProgress,
                     const TPairSyncOptions& options)
    : FLink(link), FStore(store), FFs(options.fs ? *options.fs : SystemFs()),
      FClock(options.clock ? options.clock : NowMs), FTicks(options.ticks ? options.ticks : TickMs),
      FPhone(phone), FPair(pair), FOnEvent(std::move(onEvent)), FOnProgress(std::move(onProgress)) {
    FProgress.phoneId = FPhone.id;
    FProgress.pairId = FPair.id;
}

std::string TPairSync::Them() const {
    return FPhone.isComputer ? PhoneTitle(FPhone) : std::string("the iPhone");
}

void TPairSync::Event(TEventKind kind, const std::string& text, int icon) {
    if (!FOnEvent) return;
    TEvent event;
    event.time = LocalNow();
    event.phoneId = FPhone.id;
    event.pairId = FPair.id;
    event.text = text;
    event.kind = kind;
    event.icon =
        static_cast<TEventIcon>(icon >= 0 ? icon : (kind != EventInfo ? IconWarning : IconInfo));
    FOnEvent(event);
}

std::string TPairSync::PhonePath(const std::string& rel) const {
    return JoinPhonePath(FPair.phonePath, rel);
}

// Looked up in key order, many entries in a row share their folder: that
// folder is opened once for all of them rather than resolved per entry.
std::int64_t TPairSync::LocalNode(const std::string& rel) const {
    const std::string local = WireToLocal(rel);
    const std::string parent = ParentRel(local);
    if (!FNodeFolder.IsOpen() || parent != FNodeFolderRel) {
        FNodeFolder = FRoot.Open(parent);
        FNodeFolderRel = parent;
    }
    TFileFacts facts;
    if (local.empty() ? !FRoot.Facts("", facts) : !FNodeFolder.Facts(LeafRel(local), facts)) {
        return 0;
    }
    return static_cast<std::int64_t>(facts.node);
}

void TPairSync::FoldersChanged() { FNodeFolder = TFolder(); }

bool TPairSync::Run(TPairState& state, TListing& localCache, bool rescan, bool& changedLocal) {
    changedLocal = false;
    state.pendingDeletes = 0;
    state.heldDeletes.clear();
    state.badNames.clear();
    if (LocalFolderMissing(state)) return true;
    // Everything below the folder is reached through this one handle, never
    // through a symbolic link: a subfolder swapped for a link to somewhere
    // else leads no copy, move or deletion of the run out of the folder.
    FRoot = FFs.OpenRoot(FPair.local);
    if (!FRoot.IsOpen()) {
        state.status = LocalMissingStatus;
        Event(EventError, LocalMissingText(FPair.local, Them()));
        return true;
    }
    // The folder here is listed while the device lists its own: the two walks
    // overlap. Their outcomes are still taken in order, the device's first.
    TLocalScan scan;
    // What the last run's peer freed after that run ended goes back before
    // this run's listings are made.
    ReturnFreedMemory();
    // Whatever the run built goes when it ends, however it ends.
    const auto release = ScopeExit([this] { ReleaseRun(); });
    StartLocalScan(scan, localCache, rescan);
    // The base is loaded while the device walks its tree (ListDevice).
    const int listed = ListDevice(state);
    const bool scanned = FinishLocalScan(scan, localCache);
    if (listed <= 0) return listed == 0;
    // A folder that exists but cannot be listed must not look empty: that
    // would read as everything deleted here.
    if (!ListLocal(localCache, scanned)) {
        state.status = LocalMissingStatus;
        Event(EventError, LocalMissingText(FPair.local, Them()));
        return true;
    }
    const auto giveBack = ScopeExit([&] { ReturnCache(localCache); });
    FBaseSaved = FTicks();
    DropBadNames(FBadPaths, FBase, FLocal, &FDroppedLocal);
    // Moves already repeated on the other side are finished work: they are
    // recorded even when the link fails before the plan.
    if (!RecogniseMoves()) {
        SaveDone();
        changedLocal = FChangedLocal;
        return false;
    }
    ClassifyAndHold(state);
    if (!AnnouncePlan()) {
        SaveDone();
        changedLocal = FChangedLocal;
        return false;
    }
    ApplyPlan();
    const bool alive = Finish(state);
    changedLocal = FChangedLocal;
    return alive;
}

// A missing folder here is never read as "everything was deleted": the run
// stops before it can plan a deletion on the device.
bool TPairSync::LocalFolderMissing(TPairState& state) {
    const std::string& local = FPair.local;
    const bool network = FFs.IsNetworkPath(local);
    if (!IsFolderPath(FFs, local) && network && !PathExists(FFs, NetworkRoot(local))) {
        state.status = NetworkDriveStatus;
        Event(EventWarning, NetworkDriveText(local, Them()));
        return true;
    }
    if (network) PurgeNetworkTrash(FFs.OpenRoot(local));
    if (!IsFolderPath(FFs, local)) {
        state.status = LocalMissingStatus;
        Event(EventError, LocalMissingText(local, Them()));
        return true;
    }
    return false;
}

// 1 listed into the run's device listing, 0 "notFound", 2 another error,
// -1 no answer.
int TPairSync::RequestTree(const std::function<void()>& meanwhile) {
    std::string_view text;
    if (!FLink.RequestText(TreeRequest(FPair.phonePath), text, meanwhile)) return -1;
    // The answer is in: what making and carrying it took (the peer's text and
    // frames, when the peer is in this process) goes back before the
    // listing is built beside it.
    ReturnFreedMemory();
    TDeviceListing listing;
    std::int64_t free = -1;
    // The plain form is read straight into the listing; anything else (an
    // error, another writer's spacing or order) goes through the JSON parser.
    if (!ReadTreeFlat(text, FPair.phonePath, listing, free)) {
        const TJsonPtr answer = FLink.AnswerJson(text);
        if (!answer) return -1;
        if (!JsonError(answer.get()).empty()) return JsonError(answer.get()) == "notFound" ? 0 : 2;
        if (!IsWholeTree(answer.get())) return 2;
        const TTreeAnswer tree = ReadTree(answer.get());
        free = tree.free;
        listing = ReadDeviceItems(tree.items, FPair.phonePath);
    }
    // Read: the frame a large listing grew need not stay for the rest of the run.
    FLink.TrimBuffers();
    FDeviceFree = free;
    FDevice = std::move(listing.items);
    FBadPaths = std::move(listing.badPaths);
    FBadNames = std::move(listing.badNames);
    for (const std::string& path : listing.badValues) {
        Event(EventWarning, BadValueText(JoinPhonePath(FPair.phonePath, path), Them()));
    }
    return 1;
}

int TPairSync::ListDevice(TPairState& state) {
    // A device takes a while to walk a large tree; the base is read from
    // disk in that while rather than after the answer.
    int result = RequestTree([this] { FBase = FStore.LoadBase(FPair.id); });
    if (result == 0 && FPair.phoneFolder != 0) {
        TJsonPtr located = FLink.Request(LocateRequest(FPair.phoneFolder));
        if (!located) return -1;
        const std::string path = ReadLocate(located.get());
        if (JsonError(located.get()).empty() && !path.empty()) {
            Event(EventInfo, FollowedText(Them(), path));
            FPair.phonePath = path;
            (void)FStore.SetPhonePath(FPair.id, path);
            result = RequestTree();
        }
    }
    if (result < 0) return -1;
    if (result != 1) {
        state.status = DeviceMissingStatus(Them());
        Event(EventError, DeviceMissingText(Them(), FPair.phonePath));
        return 0;
    }
    state.badNames = FBadNames;
    return 1;
}

// The cache is cleared first, so that the old listing and the new one are
// never held together.
void TPairSync::StartLocalScan(TLocalScan& scan, TListing& cache, bool rescan) {
    scan.wanted = rescan || cache.empty();
    if (!scan.wanted) return;
    scan.expected = cache.size();
    cache.clear();
    scan.now = FClock();
    try {
        scan.done = std::async(std::launch::async, [this, &scan] {
            return ScanLocal(FRoot, "", scan.listing, scan.now, scan.expected);
        });
    } catch (const std::system_error&) {
        // No thread to be had: FinishLocalScan lists the folder itself.
    }
}

// Waits for the scan; the fresh listing becomes the cache. False when the
// folder could not be listed (the cache is then empty).
bool TPairSync::FinishLocalScan(TLocalScan& scan, TListing& cache) {
    if (!scan.wanted) return true;
    const bool listed = scan.done.valid()
                            ? scan.done.get()
                            : ScanLocal(FRoot, "", scan.listing, scan.now, scan.expected);
    if (listed) cache = std::move(scan.listing);
    scan.listing.clear();
    return listed;
}

bool TPairSync::ListLocal(TListing& cache, bool scanned) {
    if (!scanned) {
        cache.clear();
        return false;
    }
    // The run borrows the cache rather than copying it: a listing of a large
    // folder is the largest thing a run holds.
    FLocal = std::move(cache);
    cache.clear();
    return true;
}

// The borrowed listing goes back as it was listed. When the run changed the
// folder it is stale: the cache stays empty, and an empty cache is listed
// again by the next run.
void TPairSync::ReturnCache(TListing& cache) {
    if (FChangedLocal) {
        FLocal.clear();
        FDroppedLocal.clear();
        cache.clear();
        return;
    }
    FLocal.merge(FDroppedLocal);
    FDroppedLocal.clear();
    cache = std::move(FLocal);
    FLocal.clear();
}

// What the run built is freed when it ends, not when the object goes, and
// the memory goes back: the cache is all that stays until the next run.
void TPairSync::ReleaseRun() {
    TListing().swap(FDevice);
    TListing().swap(FDroppedLocal);
    TBase().swap(FBase);
    TPlan().swap(FPlan);
    FoldersChanged();
    FRoot = TFolder();
    ReturnFreedMemory();
}

// Names that differ only in letter case are left alone on both sides, with a
// warning, until one of them is renamed.
TKeySet TPairSync::CaseTwinKeys() {
    TKeySet skip;
    for (const std::vector<std::string>& group : CaseTwins(FDevice, FLocal)) {
        skip.insert(group.begin(), group.end());
        const auto path = [this](const std::string& key) {
            const auto l = FLocal.find(key);
            return l != FLocal.end() ? l->second.path : FDevice.at(key).path;
        };
        Event(EventWarning, CaseTwinText(path(group[1]), path(group[0])));
    }
    return skip;
}

void TPairSync::ClassifyAndHold(TPairState& state) {
    TKeySet unlisted;
    for (const std::string& path : FBadPaths) unlisted.insert(NormalKey(path));
    TClassified classified = ClassifyKeys(FDevice, FLocal, FBase, CaseTwinKeys(), unlisted);
    FPlan = std::move(classified.plan);
    for (const std::string& path : classified.typeClashes) Event(EventWarning, TypeClashText(path));
    THoldInput input;
    input.baseCount = FBase.size();
    input.allowDeletes = FPair.allowDeletes;
    input.deviceFree = FDeviceFree;
    input.localFree = FRoot.FreeBytes();
    FHolds = ComputeHolds(FPlan, FDevice, FLocal, input);
    if (FHolds.deletes) {
        state.pendingDeletes = static_cast<std::int32_t>(FHolds.deletions);
        Event(EventWarning, DeleteHoldText(FHolds.deletions));
        for (const TPlanOp& op : FPlan) {
            if (state.heldDeletes.size() >= HeldDeletesListed) break;
            if (op.kind == PlanPhoneDelete) state.heldDeletes.push_back(FDevice.at(op.path).path);
            if (op.kind == PlanLocalDelete) state.heldDeletes.push_back(FLocal.at(op.path).path);
        }
    }
    if (FHolds.uploads) {
        Event(EventWarning, DeviceSpaceText(Them(), FHolds.uploadBytes, FDeviceFree));
    }
    if (FHolds.downloads) {
        Event(EventWarning, LocalSpaceText(FHolds.downloadBytes, input.localFree));
    }
    for (const TBadName& bad : state.badNames) Event(EventWarning, BadNameText(LeafName(bad.path)));
}

bool TPairSync::AnnouncePlan() {
    const TPlanTotals totals = PlanTotals(FPlan, FDevice, FLocal, FHolds);
    if (totals.files < 1) return true;
    if (!FLink.Request(PlanRequest(totals.files, totals.bytes))) return false;
    FProgress.active = true;
    FProgress.files = totals.files;
    FProgress.totalBytes = totals.bytes;
    Report();
    return true;
}

} // namespace Ls
