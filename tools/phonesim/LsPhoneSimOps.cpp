// The phone simulator's answers to the operation catalogue.
//
//   read:  <- {"op":"read","path","offset"}  -> {"size","m"} -> data ... -> end
//   write: <- {"op":"write","path","size","m","resume"}  -> {"ready":true,"offset"}
//          <- data ... <- end  -> {"ok":true,"i","m"}
// Everything else is one request and one answer.

#include "LsPhoneSimOps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "crypto/LsJson.h"
#include "link/LsMessages.h"

namespace Ls::PhoneSim {

namespace {

constexpr std::int64_t RecoverWaitSeconds = 3600;

TJson Ok() {
    TJson answer = TJson::object();
    answer["ok"] = true;
    return answer;
}

TJson OkWithId(const std::string& local) {
    TJson answer = Ok();
    answer["i"] = FileId(local);
    return answer;
}

std::int64_t TimeMs(const struct stat& info) {
    return std::int64_t(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
}

bool Exists(const std::string& local, struct stat* out = nullptr) {
    struct stat info {};
    const bool exists = lstat(local.c_str(), &info) == 0;
    if (out) *out = info;
    return exists;
}

bool IsFolder(const std::string& local) {
    struct stat info {};
    return stat(local.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string Parent(const std::string& local) { return local.substr(0, local.find_last_of('/')); }

TJson Mkdir(const std::string& local) {
    struct stat info {};
    if (Exists(local, &info)) {
        return S_ISDIR(info.st_mode) ? OkWithId(local) : ErrorAnswer("exists");
    }
    if (!MakeFolders(local)) return ErrorAnswer("failed", "mkdir");
    return OkWithId(local);
}

TJson Move(const TContext& c, const std::string& from, const std::string& toPath) {
    std::string to;
    if (!ResolvePath(c.root, toPath, false, to)) return ErrorAnswer("badPath");
    if (!Exists(from)) return ErrorAnswer("notFound");
    if (Exists(to)) return ErrorAnswer("exists");
    if (!IsFolder(Parent(to))) return ErrorAnswer("notFound");
    if (rename(from.c_str(), to.c_str()) != 0) return ErrorAnswer("failed", std::strerror(errno));
    return OkWithId(to);
}

TJson Delete(const TContext& c, const std::string& local) {
    if (!Exists(local)) return ErrorAnswer("notFound");
    if (!MoveToTrash(c.trash, local)) return ErrorAnswer("failed", "recycle");
    return Ok();
}

TJson Recover(const TContext& c, const TJson& request) {
    if (!JsonBool(&request, "confirm")) return Ok();
    std::int64_t ready = c.seams.recoverReady;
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
    if (!request.contains("path") ||
        !ResolvePath(c.root, JsonStr(&request, "path"), false, local)) {
        return ErrorAnswer("badPath");
    }
    if (op == "mkdir") return Mkdir(local);
    if (op == "move") return Move(c, local, JsonStr(&request, "to"));
    return Delete(c, local);
}

TJson Simple(const TContext& c, const std::string& op, const TJson& request) {
    if (op == "folders") return FoldersAnswer(c.root, JsonStr(&request, "path"));
    if (op == "tree") {
        if (!request.contains("path")) return ErrorAnswer("badPath");
        TJson answer = TreeAnswer(c, JsonStr(&request, "path"));
        if (c.onTree) c.onTree(answer);
        return answer;
    }
    if (op == "locate") return LocateAnswer(c.root, JsonInt(&request, "id", 0));
    if (op == "plan" || op == "pairs") return Ok();
    if (op == "mkdir" || op == "move" || op == "delete") return PathOp(c, op, request);
    if (op == "recover") return Recover(c, request);
    return ErrorAnswer("unknownOp", op);
}

bool SendAnswer(TLink& link, TJson answer) {
    return link.SendJson(MessageAnswer, std::move(answer));
}

} // namespace

bool HandleOp(TLink& link, const TJson& request, const TContext& context) {
    const std::string op = JsonStr(&request, "op");
    auto injected = context.seams.errors.end();
    if (request.contains("path")) injected = context.seams.errors.find(JsonStr(&request, "path"));
    if (injected == context.seams.errors.end()) injected = context.seams.errors.find(op);
    if (injected != context.seams.errors.end()) {
        return SendAnswer(link, ErrorAnswer(injected->second));
    }
    if (op == "read") return Read(link, context, request);
    if (op == "write") return Write(link, context, request);
    if (op == "tree" && request.contains("path") && !context.onTree) {
        std::string text = TreeAnswerText(context, JsonStr(&request, "path"));
        return link.SendMessageInPlace(MessageAnswer, text);
    }
    return SendAnswer(link, Simple(context, op, request));
}

bool Read(TLink& link, const TContext& c, const TJson& request) {
    const std::string path = JsonStr(&request, "path");
    std::string local;
    if (!ResolvePath(c.root, path, false, local)) return SendAnswer(link, ErrorAnswer("badPath"));
    struct stat info {};
    if (stat(local.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return SendAnswer(link, ErrorAnswer("notFound"));
    }
    const int fd = open(local.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return SendAnswer(link, ErrorAnswer("failed", "open"));
    const std::int64_t size = info.st_size;
    std::int64_t position = std::clamp<std::int64_t>(JsonInt(&request, "offset", 0), 0, size);
    TJson answer = TJson::object();
    answer["size"] = c.seams.announcedSize >= 0 ? c.seams.announcedSize : size;
    answer["m"] = TimeMs(info);
    bool ok = SendAnswer(link, std::move(answer)) && lseek(fd, position, SEEK_SET) == position;
    std::int64_t done = 0;
    while (ok && position < size) {
        std::int64_t want = std::min<std::int64_t>(std::int64_t(c.seams.partSize), size - position);
        if (c.dropAfter >= 0) {
            if (done >= c.dropAfter) {
                // What was sent before the drop reaches the other side whole.
                (void)link.FlushData();
                link.Abort();
                ok = false;
                break;
            }
            want = std::min(want, c.dropAfter - done);
        }
        // Read straight into the frame that carries the part.
        std::uint8_t* slot = link.DataSlot(std::size_t(want));
        if (slot == nullptr) break;
        const ssize_t got = read(fd, slot, std::size_t(want));
        if (got < 1) break; // the file shrank: the end marker tells the short length
        ok = link.SendDataSlot(std::size_t(got));
        done += got;
        position += got;
        if (ok && c.onTransfer) c.onTransfer("read", path, done);
    }
    close(fd);
    return ok && link.SendEnd();
}

} // namespace Ls::PhoneSim
