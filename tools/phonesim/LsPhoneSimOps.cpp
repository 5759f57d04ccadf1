// The phone simulator's answers to the operation catalogue.
//
//   read:  <- {"op":"read","path","offset"}  -> {"size","m"} -> data ... -> end
//   write: <- {"op":"write","path","size","m","resume"}  -> {"ready":true,"offset"}
//          <- data ... <- end  -> {"ok":true,"i","m"}
// Everything else is one request and one answer.

#include "LsPhoneSimOps.h"

#include <algorithm>
#include <chrono>

#include "crypto/LsJson.h"
#include "link/LsMessages.h"

namespace Ls::PhoneSim {

namespace {

// Added to the current system-clock seconds by Recover when the seams hold no ready time of their
// own.
constexpr std::int64_t RecoverWaitSeconds = 3600;

TJson Ok() {
    TJson answer = TJson::object();
    answer["ok"] = true;
    return answer;
}

// "i" comes from FileId, which gives 0 when the facts of the path can't be read.
TJson OkWithId(TLocalFs& fs, const std::string& local) {
    TJson answer = Ok();
    answer["i"] = FileId(fs, local);
    return answer;
}

// A last link is not followed, so a link counts as existing even when its target is gone. The
// facts are copied to out even when the result is false, so callers test the result first.
bool Exists(TLocalFs& fs, const std::string& local, TFileFacts* out = nullptr) {
    TFileFacts info;
    const bool exists = fs.PathFacts(local, info, false);
    if (out) *out = info;
    return exists;
}

std::string Parent(const std::string& local) { return local.substr(0, local.find_last_of('/')); }

// Asking for a folder that is already there succeeds with its present id, so a repeated request
// does no harm. Anything else under that name gives "exists".
TJson Mkdir(TLocalFs& fs, const std::string& local) {
    TFileFacts info;
    if (Exists(fs, local, &info)) {
        return info.IsFolder() ? OkWithId(fs, local) : ErrorAnswer("exists");
    }
    if (!MakeFoldersPath(fs, local)) return ErrorAnswer("failed", "mkdir");
    return OkWithId(fs, local);
}

// PathOp has already resolved the source, while the destination is still a phone path and passes
// the same rules here. An empty destination is refused, as it would mean the root itself.
TJson Move(const TContext& c, const std::string& from, const std::string& toPath) {
    TLocalFs& fs = *c.fs;
    std::string to;
    if (!ResolvePath(fs, c.root, toPath, false, to)) return ErrorAnswer("badPath");
    if (!Exists(fs, from)) return ErrorAnswer("notFound");
    if (Exists(fs, to)) return ErrorAnswer("exists");
    // A missing destination folder is not made. It gives the same word as a missing source.
    if (!IsFolderPath(fs, Parent(to))) return ErrorAnswer("notFound");
    const TFsResult moved = RenamePath(fs, from, to, true);
    if (!moved.Ok()) return ErrorAnswer("failed", FsErrorText(moved));
    return OkWithId(fs, to);
}

TJson Delete(const TContext& c, const std::string& local) {
    if (!Exists(*c.fs, local)) return ErrorAnswer("notFound");
    if (!MoveToTrash(*c.fs, c.trash, local)) return ErrorAnswer("failed", "recycle");
    return Ok();
}

TJson Recover(const TContext& c, const TJson& request) {
    if (!JsonBool(&request, "confirm")) return Ok();
    std::int64_t ready = c.seams.recoverReady;
    // 0 stands for "not set", so a test that wants a fixed time has to set another value.
    if (ready == 0) {
        ready = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count() +
                RecoverWaitSeconds;
    }
    TJson answer = TJson::object();
    answer["ready"] = ready;
    return answer;
}

// Operations on one existing path inside the root.
TJson PathOp(const TContext& c, const std::string& op, const TJson& request) {
    std::string local;
    // The root is not allowed here, so an empty path is refused just like a missing one, and no
    // request can move or delete the root.
    if (!request.contains("path") ||
        !ResolvePath(*c.fs, c.root, JsonStr(&request, "path"), false, local)) {
        return ErrorAnswer("badPath");
    }
    if (op == "mkdir") return Mkdir(*c.fs, local);
    if (op == "move") return Move(c, local, JsonStr(&request, "to"));
    // Whatever is not named above ends in a delete. An operation added to the list in Simple that
    // leads here needs its own line before this one.
    return Delete(c, local);
}

TJson Simple(const TContext& c, const std::string& op, const TJson& request) {
    if (op == "folders") return FoldersAnswer(c, JsonStr(&request, "path"));
    if (op == "tree") {
        // An empty path asks for the root, so a missing one must be told apart from it.
        if (!request.contains("path")) return ErrorAnswer("badPath");
        TJson answer = TreeAnswer(c, JsonStr(&request, "path"));
        if (c.onTree) c.onTree(answer);
        return answer;
    }
    if (op == "locate") return LocateAnswer(c, JsonInt(&request, "id", 0));
    if (op == "plan" || op == "pairs") return Ok();
    if (op == "mkdir" || op == "move" || op == "delete") return PathOp(c, op, request);
    if (op == "recover") return Recover(c, request);
    return ErrorAnswer("unknownOp", op);
}

bool SendAnswer(TLink& link, TJson answer) {
    return link.SendJson(MessageAnswer, std::move(answer));
}

// The parts of a "read", each read straight into the frame that carries
// it. False when the link broke or a drop was asked for.
bool SendParts(TLink& link, const TContext& c, const std::string& path, TLocalFile& file,
               std::int64_t position, std::int64_t size) {
    std::int64_t done = 0;
    while (position < size) {
        std::int64_t want = std::min<std::int64_t>(std::int64_t(c.seams.partSize), size - position);
        // The drop limit counts the bytes of this transfer, not the place in the file. With a
        // limit of 1500000 and parts of 1048576, a long file goes out as 1048576 and then 451424
        // bytes, and the next round drops the link. When no more than the limit is left to send,
        // the loop ends first and nothing is dropped.
        if (c.dropAfter >= 0) {
            if (done >= c.dropAfter) {
                // What was sent before the drop reaches the other side whole.
                (void)link.FlushData();
                link.Abort();
                return false;
            }
            want = std::min(want, c.dropAfter - done);
        }
        std::uint8_t* slot = link.DataSlot(std::size_t(want));
        if (slot == nullptr) return true;
        const std::int64_t got = file.Read(slot, std::size_t(want));
        if (got < 1) return true; // the file shrank: the end marker tells the short length
        // Only the bytes really read are sent. After a short read the next round goes on from the
        // new position.
        if (!link.SendDataSlot(std::size_t(got))) return false;
        done += got;
        position += got;
        if (c.onTransfer) c.onTransfer("read", path, done);
    }
    return true;
}

} // namespace

bool HandleOp(TLink& link, const TJson& request, const TContext& context) {
    const std::string op = JsonStr(&request, "op");
    // The end of the map means "nothing injected". A match on the path wins over one on the
    // operation, and either is answered before any file is touched.
    auto injected = context.seams.errors.end();
    if (request.contains("path")) injected = context.seams.errors.find(JsonStr(&request, "path"));
    if (injected == context.seams.errors.end()) injected = context.seams.errors.find(op);
    if (injected != context.seams.errors.end()) {
        return SendAnswer(link, ErrorAnswer(injected->second));
    }
    if (op == "read") return Read(link, context, request);
    if (op == "write") return Write(link, context, request);
    // The hook edits a JSON value, so the direct text is used only without one. A request without
    // a path goes on to Simple, which refuses it.
    if (op == "tree" && request.contains("path") && !context.onTree) {
        std::string text = TreeAnswerText(context, JsonStr(&request, "path"));
        return link.SendMessageInPlace(MessageAnswer, text);
    }
    return SendAnswer(link, Simple(context, op, request));
}

bool Read(TLink& link, const TContext& c, const TJson& request) {
    const std::string path = JsonStr(&request, "path");
    std::string local;
    if (!ResolvePath(*c.fs, c.root, path, false, local)) {
        return SendAnswer(link, ErrorAnswer("badPath"));
    }
    TFileFacts info;
    if (!c.fs->PathFacts(local, info, true) || !info.IsFile()) {
        return SendAnswer(link, ErrorAnswer("notFound"));
    }
    TLocalFile file = c.fs->OpenPathFile(local, {});
    if (!file.IsOpen()) return SendAnswer(link, ErrorAnswer("failed", "open"));
    const std::int64_t size = info.size;
    // An offset outside the file is moved to its nearest end: for a size of 100, -5 becomes 0 and
    // 250 becomes 100. In the second case no data part follows, just the end marker.
    const std::int64_t position = std::clamp<std::int64_t>(JsonInt(&request, "offset", 0), 0, size);
    TJson answer = TJson::object();
    // Only the answer carries the announced size; the offset and the parts keep to the true one.
    answer["size"] = c.seams.announcedSize >= 0 ? c.seams.announcedSize : size;
    answer["m"] = info.mtime;
    // The order matters: the other side gets the size before the first data part. When a step
    // fails, the later ones are skipped and no end marker is sent.
    const bool ok = SendAnswer(link, std::move(answer)) && file.Seek(position) &&
                    SendParts(link, c, path, file, position, size);
    file.Close();
    return ok && link.SendEnd();
}

} // namespace Ls::PhoneSim
