// "read" and "write": file contents streamed over the link. An incoming file
// is written to a hidden temporary beside its target that a repeated request
// of the same path, size and time continues, and replaces the target only by
// the final rename, so a reader never sees half a file.

#include <algorithm>
#include <string>
#include <vector>

#include "crypto/LsJson.h"
#include "crypto/LsScopeExit.h"
#include "files/LsLocalFs.h"
#include "link/LsTransfer.h"
#include "server/LsServer.h"
#include "server/LsServerPaths.h"

namespace Ls {

// What a "write" asks for, and where its bytes go.
struct TIncomingWrite {
    std::string target; // the normal local path
    std::string leaf;   // its name in its folder
    std::int64_t size = -1;
    std::int64_t modified = 0;
    std::string tempName;
    std::int64_t offset = 0; // where the bytes of this request start
};

namespace {

// Removes a stale temporary unless another "write" holds it right now; true
// when none is left.
bool RemoveTempUnlessHeld(const TFolder& folder, const std::string& name) {
    TOpenOptions options;
    options.write = true;
    options.lock = true;
    TFsResult why;
    TLocalFile held = folder.OpenFile(name, options, &why);
    if (!held.IsOpen() && why.error == TFsError::NotFound) return true;
    if (!held.IsOpen() && why.error == TFsError::Busy) return false;
    const TFsResult removed = folder.Remove(name);
    return removed.Ok() || removed.error == TFsError::NotFound;
}

// Leftovers of interrupted writes of other versions of the same path can
// never be resumed once another version arrives.
void RemoveOtherTemps(const TFolder& folder, const std::string& prefix, const std::string& keep) {
    std::vector<TDirEntry> entries;
    (void)folder.List(entries);
    for (const TDirEntry& entry : entries) {
        const std::string& name = entry.name;
        if (name != keep && name.starts_with(prefix) && name.size() > 4 &&
            name.ends_with(ServerTempSuffix)) {
            (void)RemoveTempUnlessHeld(folder, name);
        }
    }
}

// Where the bytes start: the temporary's length when it can be resumed, 0
// otherwise. False when a stale temporary cannot be removed.
bool PrepareTemp(const TFolder& folder, const std::string& wirePath, bool resume,
                 TIncomingWrite& in) {
    in.tempName = TempFileName(wirePath, in.size, in.modified);
    RemoveOtherTemps(folder, TempFilePrefix(wirePath), in.tempName);
    TFileFacts temp;
    if (resume && folder.Facts(in.tempName, temp) && temp.IsFile() && temp.size <= in.size) {
        in.offset = temp.size;
        return true;
    }
    in.offset = 0;
    return RemoveTempUnlessHeld(folder, in.tempName);
}

// The temporary, opened for this transfer alone (held until closed), cut to
// the offset and given the permissions of the file it will replace.
TLocalFile OpenTemp(const TFolder& folder, const TIncomingWrite& in) {
    TOpenOptions options;
    options.write = true;
    options.create = true;
    options.lock = true;
    TLocalFile file = folder.OpenFile(in.tempName, options);
    if (!file.IsOpen() || !file.Truncate(in.offset)) return {};
    // A replaced file keeps its permissions (an executable stays one).
    TFileFacts existing;
    if (folder.Facts(in.leaf, existing) && existing.IsFile()) (void)file.SetMode(existing.mode);
    return file;
}

} // namespace

bool TSyncServer::HandleRead(TLink& link, const TPhone& requester, const std::string& target,
                             const TJson& request) {
    TFolder root;
    std::string rel;
    TFileFacts facts;
    if (!Place(requester, target, root, rel) || !root.Facts(rel, facts) || !facts.IsFile()) {
        return SendError(link, "notFound", "notFound");
    }
    TOpenOptions options;
    options.sequential = true;
    TLocalFile file = root.OpenFile(rel, options);
    // What is sent is what was opened: its own facts, whatever the name
    // leads to by now.
    if (!file.IsOpen() || !file.Facts(facts)) return SendError(link, "failed", "open");
    const std::int64_t offset =
        std::clamp<std::int64_t>(JsonInt(&request, "offset"), 0, facts.size);
    TJson answer = TJson::object();
    answer["size"] = facts.size;
    answer["m"] = facts.mtime;
    if (!Answer(link, std::move(answer))) return false;
    if (file.Seek(offset) && !SendFileData(link, file)) return false;
    file.Close();
    if (!link.SendEnd()) return false;
    std::vector<std::string> folders = SharedFolders(requester);
    Event(requester, "Copied to " + PhoneTitle(requester) + ": " + SharedRelative(folders, target),
          IconSent, SharedFolderName(folders, target));
    return true;
}

// Each block is read straight into the frame that carries it, to the end of
// the file as it is now. False when a send failed.
bool TSyncServer::SendFileData(TLink& link, TLocalFile& file) {
    const auto block = static_cast<std::size_t>(ServerBlockSize);
    for (;;) {
        std::uint8_t* slot = link.DataSlot(block);
        if (slot == nullptr) return true;
        const std::int64_t count = file.Read(slot, block);
        if (count <= 0) return true;
        if (!link.SendDataSlot(static_cast<std::size_t>(count))) return false;
    }
}

// Writes in flight have been promised their bytes: they count against the
// reserve as if written, so that concurrent writes cannot share out the same
// free space. False when the bytes do not fit.
bool TSyncServer::Promise(std::uint64_t volume, std::int64_t free, std::int64_t bytes) {
    std::lock_guard lock(FMutex);
    std::int64_t& inFlight = FPromised[volume];
    if (free >= 0 && free - ServerFreeReserve - inFlight < bytes) {
        if (inFlight == 0) FPromised.erase(volume);
        return false;
    }
    if (free >= 0) {
        inFlight += bytes;
    } else if (inFlight == 0) {
        FPromised.erase(volume);
    }
    return true;
}

void TSyncServer::Unpromise(std::uint64_t volume, std::int64_t bytes) {
    if (bytes <= 0) return;
    std::lock_guard lock(FMutex);
    auto it = FPromised.find(volume);
    if (it == FPromised.end()) return;
    it->second -= bytes;
    if (it->second <= 0) FPromised.erase(it);
}

bool TSyncServer::HandleWrite(TLink& link, const TPhone& requester, const std::string& target,
                              const TJson& request) {
    TIncomingWrite in;
    in.target = target;
    in.size = JsonInt(&request, "size", -1);
    in.modified = JsonInt(&request, "m");
    if (in.size < 0) return SendError(link, "badPath", "badPath");
    TFolder root;
    std::string rel;
    if (!Place(requester, target, root, rel)) return SendError(link, "notFound", "notFound");
    // The shared folder itself is a folder, not a file to write.
    if (rel.empty()) return SendError(link, "exists", "exists");
    in.leaf = LeafRel(rel);
    const TFolder folder = root.Open(ParentRel(rel));
    TFileFacts place;
    if (!folder.Facts("", place)) return SendError(link, "notFound", "notFound");
    TFileFacts existing;
    if (folder.Facts(in.leaf, existing) && existing.IsFolder()) {
        return SendError(link, "exists", "exists");
    }
    if (!PrepareTemp(folder, JsonStr(&request, "path"), JsonBool(&request, "resume"), in)) {
        return SendError(link, "failed", "create");
    }
    const std::uint64_t volume = place.device;
    const std::int64_t free = folder.FreeBytes();
    if (!Promise(volume, free, in.size - in.offset)) return SendError(link, "noSpace", "noSpace");
    std::int64_t promised = free >= 0 ? in.size - in.offset : 0; // what this write still holds
    auto unpromise = ScopeExit([&] { Unpromise(volume, promised); });
    TLocalFile file = OpenTemp(folder, in);
    if (!file.IsOpen()) return SendError(link, "failed", "create");
    TJson ready = TJson::object();
    ready["ready"] = true;
    ready["offset"] = in.offset;
    if (!Answer(link, std::move(ready))) return false;
    TReceiveRules rules;
    rules.limit = in.size - in.offset;
    // Written bytes show in the free space now; they are promised no more.
    // Told by the thread that wrote them, the moment they are.
    rules.onWritten = [&](std::int64_t bytes) {
        const std::int64_t written = std::min(promised, bytes);
        promised -= written;
        Unpromise(volume, written);
    };
    const TTransferResult received = ReceiveFileData(link, &file, in.offset, in.size, rules);
    return FinishWrite(link, requester, folder, file, in, received);
}

// The bytes are in: the temporary replaces the target, or goes.
bool TSyncServer::FinishWrite(TLink& link, const TPhone& requester, const TFolder& folder,
                              TLocalFile& file, const TIncomingWrite& in,
                              const TTransferResult& received) {
    if (received.outcome == TTransferOutcome::LinkFailed) {
        // Kept for a later resume unless it cannot be one.
        file.Close();
        if (in.offset + received.bytes > in.size) (void)folder.Remove(in.tempName);
        return false;
    }
    if (received.outcome != TTransferOutcome::Done || in.offset + received.bytes != in.size) {
        file.Close();
        (void)folder.Remove(in.tempName);
        return SendError(link, "failed", "size");
    }
    (void)file.SetTime(in.modified);
    const bool flushed = file.Flush();
    Touch(requester, in.target);
    const bool replaced = flushed && folder.Rename(in.tempName, folder, in.leaf, true).Ok();
    file.Close();
    if (!replaced) {
        (void)folder.Remove(in.tempName);
        return SendError(link, "failed", "locked");
    }
    (void)folder.Flush();
    TFileFacts stored;
    const bool found = folder.Facts(in.leaf, stored);
    TJson done = TJson::object();
    done["ok"] = true;
    done["i"] = found ? std::int64_t(stored.node) : 0;
    done["m"] = found ? stored.mtime : in.modified;
    if (!Answer(link, std::move(done))) return false;
    std::vector<std::string> folders = SharedFolders(requester);
    Event(requester,
          "Copied from " + PhoneTitle(requester) + ": " + SharedRelative(folders, in.target),
          IconReceived, SharedFolderName(folders, in.target));
    return true;
}

} // namespace Ls
