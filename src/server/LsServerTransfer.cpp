// "read" and "write": file contents streamed over the link. An incoming file
// is written to a hidden temporary beside its target that a repeated request
// of the same path, size and time continues, and replaces the target only by
// the final rename, so a reader never sees half a file.

#include "crypto/LsScopeExit.h"
#include "crypto/LsJson.h"
#include "files/LsFileFacts.h"
#include "server/LsServer.h"
#include "server/LsServerFs.h"
#include "server/LsServerPaths.h"

namespace Ls {

bool TSyncServer::HandleRead(TLink& link, const TPhone& requester, const std::string& target,
                             const TJson& request) {
    std::int64_t size = 0, modified = 0;
    if (!ServerIsFile(target) || !FileStat(target, size, modified)) {
        return SendError(link, "notFound", "notFound");
    }
    TServerFile file = ServerOpenForRead(target);
    if (!file.IsOpen()) return SendError(link, "failed", "open");
    std::int64_t offset = std::clamp<std::int64_t>(JsonInt(&request, "offset"), 0, size);
    TJson answer = TJson::object();
    answer["size"] = size;
    answer["m"] = modified;
    if (!Answer(link, std::move(answer))) return false;
    if (file.Seek(offset)) {
        // Each block is read straight into the frame that carries it.
        const auto block = static_cast<std::size_t>(ServerBlockSize);
        for (;;) {
            std::uint8_t* slot = link.DataSlot(block);
            if (slot == nullptr) break;
            const std::int64_t count = file.Read(slot, block);
            if (count <= 0) break;
            if (!link.SendDataSlot(static_cast<std::size_t>(count))) return false;
        }
    }
    file.Close();
    if (!link.SendEnd()) return false;
    std::vector<std::string> folders = SharedFolders(requester);
    Event(requester, "Copied to " + PhoneTitle(requester) + ": " + SharedRelative(folders, target),
          IconSent, SharedFolderName(folders, target));
    return true;
}

bool TSyncServer::HandleWrite(TLink& link, const TPhone& requester, const std::string& target,
                              const TJson& request) {
    std::int64_t size = JsonInt(&request, "size", -1);
    std::int64_t modified = JsonInt(&request, "m");
    if (size < 0) return SendError(link, "badPath", "badPath");
    std::string parent = ParentPath(target);
    if (!ServerIsFolder(parent)) return SendError(link, "notFound", "notFound");
    if (ServerIsFolder(target)) return SendError(link, "exists", "exists");
    std::string wirePath = JsonStr(&request, "path");
    std::string tempName = TempFileName(wirePath, size, modified);
    std::string temp = parent + (parent == "/" ? "" : "/") + tempName;
    // Leftovers of interrupted writes of other versions of the same path can
    // never be resumed once another version arrives.
    ServerRemoveOtherTemps(parent, TempFilePrefix(wirePath), tempName);
    std::int64_t offset = 0, tempSize = 0, tempTime = 0;
    if (JsonBool(&request, "resume") && FileStat(temp, tempSize, tempTime) && tempSize <= size) {
        offset = tempSize;
    } else if (!ServerRemoveTempUnlessHeld(temp)) {
        return SendError(link, "failed", "create");
    }
    // Writes in flight have been promised their bytes: they count against
    // the reserve as if written, so that concurrent writes cannot share out
    // the same free space.
    std::int64_t free = FreeBytesOf(parent);
    const std::uint64_t volume = ServerVolumeOf(parent);
    std::int64_t promised = 0; // what this write still holds of FPromised[volume]
    {
        std::lock_guard lock(FMutex);
        std::int64_t& inFlight = FPromised[volume];
        if (free >= 0) {
            if (free - ServerFreeReserve - inFlight < size - offset) {
                if (inFlight == 0) FPromised.erase(volume);
                return SendError(link, "noSpace", "noSpace");
            }
            promised = size - offset;
            inFlight += promised;
        } else if (inFlight == 0) {
            FPromised.erase(volume);
        }
    }
    auto release = [this, volume](std::int64_t bytes) {
        if (bytes <= 0) return;
        std::lock_guard lock(FMutex);
        auto it = FPromised.find(volume);
        if (it == FPromised.end()) return;
        it->second -= bytes;
        if (it->second <= 0) FPromised.erase(it);
    };
    auto unpromise = ScopeExit([&] { release(promised); });
    TServerFile file = ServerOpenTemp(temp, offset, target);
    if (!file.IsOpen()) return SendError(link, "failed", "create");
    TJson ready = TJson::object();
    ready["ready"] = true;
    ready["offset"] = offset;
    if (!Answer(link, std::move(ready))) return false;

    std::int64_t total = offset;
    bool bad = false, ended = false;
    std::uint8_t type = 0;
    {
        // Parts are opened where they arrived and written from there, while
        // the next one is received.
        TFileSink sink(file.Descriptor(), offset, size);
        TIoBuffer spill; // parts that are not written any more
        // Written bytes show in the free space now; they are promised no
        // more. Told by the thread that wrote them, the moment they are.
        sink.OnWritten = [&](std::int64_t bytes) {
            const std::int64_t written = std::min(promised, bytes);
            promised -= written;
            release(written);
        };
        for (;;) {
            const std::uint8_t* data = nullptr;
            std::size_t count = 0;
            if (!link.ReceiveInto(type, bad ? spill : sink.Next(), IoAlignment - 1, data, count)) {
                break;
            }
            if (type != MessageData) {
                ended = type == MessageEnd;
                break;
            }
            total += static_cast<std::int64_t>(count);
            if (total > size) bad = true;
            if (!bad) sink.Push(data, count);
            if (!sink.Good()) bad = true;
        }
        if (!sink.Finish()) bad = true;
    }
    if (!ended) {
        // Kept for a later resume unless it cannot be one.
        file.Close();
        if (total > size) ServerRemove(temp);
        return false;
    }
    if (total != size || bad) {
        file.Close();
        ServerRemove(temp);
        return SendError(link, "failed", "size");
    }
    (void)file.SetTime(modified);
    const bool flushed = file.Flush();
    Touch(requester, target);
    const bool replaced = flushed && ServerReplace(temp, target);
    file.Close();
    if (!replaced) {
        ServerRemove(temp);
        return SendError(link, "failed", "locked");
    }
    ServerSyncFolder(parent);
    std::int64_t storedSize = 0, storedTime = modified;
    if (!FileStat(target, storedSize, storedTime)) storedTime = modified;
    TJson done = TJson::object();
    done["ok"] = true;
    done["i"] = static_cast<std::int64_t>(FileNode(target));
    done["m"] = storedTime;
    if (!Answer(link, std::move(done))) return false;
    std::vector<std::string> folders = SharedFolders(requester);
    Event(requester,
          "Copied from " + PhoneTitle(requester) + ": " + SharedRelative(folders, target),
          IconReceived, SharedFolderName(folders, target));
    return true;
}

} // namespace Ls
