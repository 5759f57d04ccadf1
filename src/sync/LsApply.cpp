// Carrying out the plan: nine passes, one per kind, each in key order, so that
// folders exist before their contents arrive and nothing is deleted before
// every copy was tried. Each success is recorded in the in-memory base at
// once and reaches the base file within a second, not only at the end: a
// kill (a power cut, a crash) never reaches the end, and a finished copy the
// file does not know makes the next run compare against an older base. The
// base is saved at the end even when the link failed part-way.

#include <algorithm>

#include "crypto/LsJson.h"
#include "files/LsLocalFs.h"
#include "files/LsPaths.h"
#include "files/LsTrash.h"
#include "link/LsMessages.h"
#include "sync/LsPairSync.h"
#include "sync/LsSyncConst.h"
#include "sync/LsSyncTexts.h"

namespace Ls {

TJsonPtr TPairSync::Ask(TJson request) {
    TJsonPtr answer = FLink.Request(std::move(request));
    if (!answer) FLinkAlive = false;
    return answer;
}

void TPairSync::ApplyPlan() {
    FLink.OnBytes = [this](std::int64_t count) { CountBytes(count); };
    for (int kind = 0; kind < PlanKindCount; ++kind) {
        // Conflicts rename on the device and deletions remove what the copies
        // before them left: the copies are on disk in the base first.
        if (kind == PlanConflict || kind == PlanPhoneDelete || kind == PlanLocalDelete) SaveDone();
        for (const TPlanOp& op : FPlan) {
            if (!FLinkAlive) return;
            if (op.kind == kind) ApplyOp(op);
        }
    }
}

// A large base takes a while to write: the pause after a write is at least
// ten times what it took, so the writes never cost more than a tenth of the
// run.
void TPairSync::Done() {
    FBaseDirty = true;
    if (FTicks() - FBaseSaved >= std::max(SyncBaseSaveIntervalMs, 10 * FBaseSaveCost)) SaveDone();
}

// A failed write is left for the final save to report; the work stays
// marked as unwritten so the next chance writes it.
void TPairSync::SaveDone() {
    if (!FBaseDirty) return;
    const std::int64_t start = FTicks();
    if (FStore.SaveBase(FPair.id, FBase)) FBaseDirty = false;
    FBaseSaved = FTicks();
    FBaseSaveCost = FBaseSaved - start;
}

void TPairSync::ApplyOp(const TPlanOp& op) {
    switch (op.kind) {
    case PlanPhoneMkdir: return PhoneMkdir(op.path);
    case PlanLocalMkdir: return LocalMkdir(op.path);
    case PlanUpload:
        if (!FHolds.uploads) UploadOp(op.path);
        return;
    case PlanDownload:
        if (!FHolds.downloads) DownloadOp(op.path);
        return;
    case PlanConflict:
        if (!FHolds.uploads && !FHolds.downloads) ConflictOp(op.path);
        return;
    case PlanPhoneDelete:
        if (!FHolds.deletes) PhoneDeleteOp(op);
        return;
    case PlanLocalDelete:
        if (!FHolds.deletes) LocalDeleteOp(op);
        return;
    case PlanForget: FBase.erase(op.path); return;
    case PlanRecord: RecordBase(op.path, FDevice.at(op.path), FLocal.at(op.path)); return;
    }
}

void TPairSync::RecordBase(const std::string& key, const TItem& r, const TItem& l) {
    TBaseEntry entry;
    entry.d = r.isDir;
    entry.pp = r.path;
    entry.lp = l.path;
    entry.ps = r.size;
    entry.pm = r.mtime;
    entry.ls = l.size;
    entry.lm = l.mtime;
    entry.pi = r.id;
    entry.ln = LocalNode(l.path);
    FBase[key] = entry;
}

void TPairSync::ForgetBase(const std::string& key) {
    FBase.erase(key);
    const std::string prefix = key + "/";
    auto it = FBase.lower_bound(prefix);
    while (it != FBase.end() && it->first.starts_with(prefix)) it = FBase.erase(it);
}

void TPairSync::PhoneMkdir(const std::string& key) {
    const TItem& l = FLocal.at(key);
    TJsonPtr answer = Ask(MkdirRequest(PhonePath(l.path)));
    if (!answer) return;
    if (const std::string error = JsonError(answer.get()); !error.empty()) {
        return Event(EventWarning, DeviceMkdirFailedText(l.path, Them(), error));
    }
    TItem r = l;
    r.id = ReadDone(answer.get()).i;
    RecordBase(key, r, l);
    Done();
}

void TPairSync::LocalMkdir(const std::string& key) {
    const TItem& r = FDevice.at(key);
    if (!MakeFolders(FRoot, WireToLocal(r.path))) {
        return Event(EventWarning, LocalMkdirFailedText(r.path));
    }
    RecordBase(key, r, r);
    Done();
    FChangedLocal = true;
}

void TPairSync::UploadOp(const std::string& key) {
    const TItem& l = FLocal.at(key);
    const auto b = FBase.find(key);
    const std::string target = b != FBase.end() ? b->second.pp : l.path;
    std::int64_t mtime = 0;
    std::int64_t id = 0;
    if (!Upload(l, target, mtime, id)) {
        ++FFailures;
        return;
    }
    TItem r = l;
    r.path = target;
    r.mtime = mtime;
    r.id = id;
    RecordBase(key, r, l);
    Done();
    Event(EventInfo, CopiedToText(Them(), l.path), IconSent);
}

void TPairSync::DownloadOp(const std::string& key) {
    const TItem& r = FDevice.at(key);
    const auto b = FBase.find(key);
    const std::string target = b != FBase.end() ? b->second.lp : r.path;
    if (!Download(r, target)) {
        ++FFailures;
        return;
    }
    TItem l = r;
    l.path = target;
    l.id = 0;
    RecordBase(key, r, l);
    Done();
    FChangedLocal = true;
    Event(EventInfo, CopiedFromText(Them(), r.path), IconReceived);
}

// Both versions survive: the device's moves aside to a conflict name on the
// device and is copied here under it; this computer's goes to the device
// under the name both had.
void TPairSync::ConflictOp(const std::string& key) {
    const TItem r = FDevice.at(key);
    const TItem l = FLocal.at(key);
    const std::string suffix = ConflictSuffix(PhoneTitle(FPhone), ConflictTimeText(FClock()));
    const std::string candidate = ConflictPath(r.path, suffix, [this](const std::string& k) {
        return FDevice.count(k) || FLocal.count(k) || FBase.count(k);
    });
    TItem moved;
    if (!MoveToConflictName(r, candidate, moved)) return;
    if (Download(moved, candidate)) {
        FChangedLocal = true;
        TItem here = moved;
        here.id = 0;
        RecordBase(NormalKey(candidate), moved, here);
        Done();
    }
    if (FLinkAlive) {
        std::int64_t mtime = 0;
        std::int64_t id = 0;
        if (Upload(l, r.path, mtime, id)) {
            TItem there = l;
            there.path = r.path;
            there.mtime = mtime;
            there.id = id;
            RecordBase(key, there, l);
        } else {
            FBase.erase(key);
        }
        Done();
    }
    Event(EventWarning, ConflictText(r.path, Them(), LeafName(candidate)));
}

bool TPairSync::MoveToConflictName(const TItem& r, const std::string& candidate, TItem& moved) {
    TJsonPtr answer = Ask(MoveRequest(PhonePath(r.path), PhonePath(candidate)));
    if (!answer) return false;
    if (const std::string error = JsonError(answer.get()); !error.empty()) {
        Event(EventWarning, KeepBothFailedText(r.path, error));
        ++FFailures;
        return false;
    }
    moved = r;
    moved.path = candidate;
    const std::int64_t id = ReadDone(answer.get()).i;
    if (id != 0) moved.id = id;
    return true;
}

void TPairSync::PhoneDeleteOp(const TPlanOp& op) {
    const TItem& r = FDevice.at(op.path);
    TJsonPtr answer = Ask(DeleteRequest(PhonePath(r.path)));
    if (!answer) return;
    const std::string error = JsonError(answer.get());
    if (!error.empty() && error != "notFound") {
        Event(EventWarning, DeviceDeleteFailedText(r.path, Them(), error));
        ++FFailures;
        return;
    }
    ForgetBase(op.path);
    Done();
    const std::string place = DeviceTrashPlace(FPhone.isComputer, FPhone.model, PhoneTitle(FPhone),
                                               JsonStr(answer.get(), "bin"));
    Event(EventInfo, MovedToText(place, r.path), IconDeleted);
}

void TPairSync::LocalDeleteOp(const TPlanOp& op) {
    const TItem& l = FLocal.at(op.path);
    const bool network = FFs.IsNetworkPath(FPair.local);
    const std::string place = LocalTrashPlace(network);
    const std::string rel = WireToLocal(l.path);
    FoldersChanged();
    const bool moved = network ? MoveIntoNetworkTrash(FRoot, rel) : FRoot.MoveToTrash(rel);
    if (!moved) {
        Event(EventWarning, LocalDeleteFailedText(l.path, place));
        ++FFailures;
        return;
    }
    ForgetBase(op.path);
    Done();
    FChangedLocal = true;
    Event(EventInfo, MovedToText(place, l.path), IconDeleted);
}

bool TPairSync::Finish(TPairState& state) {
    if (!FHolds.deletes && FPair.allowDeletes != 0) {
        FPair.allowDeletes = 0;
        FStore.SetAllowDeletes(FPair.id, 0);
    }
    // The device's listing is done with: its memory goes before the base's
    // text is made.
    TListing().swap(FDevice);
    TPlan().swap(FPlan);
    for (auto& [key, entry] : FBase) {
        if (entry.ln == 0) entry.ln = LocalNode(entry.lp);
    }
    if (!FStore.SaveBase(FPair.id, FBase)) Event(EventError, BaseNotSavedText(FStore.LastError()));
    if (FLinkAlive) {
        const std::int64_t now = FClock();
        state.lastSync = LocalNow();
        if (FHolds.deletes) {
            state.status = HeldStatus(state.pendingDeletes);
        } else {
            state.status = SyncedStatus(FFailures != 0 || !state.badNames.empty() ||
                                            FHolds.uploads || FHolds.downloads,
                                        now);
        }
    } else {
        state.status = ConnectionLostStatus;
    }
    FLink.OnBytes = nullptr;
    if (FProgress.active) {
        FProgress.active = false;
        if (FOnProgress) FOnProgress(FProgress);
    }
    return FLinkAlive;
}

} // namespace Ls
