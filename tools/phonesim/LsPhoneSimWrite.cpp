// "write" on the phone simulator, with resume: the bytes of an interrupted
// transfer stay in the state folder, keyed by the path, together with the
// size and time they belong to; the same path, size and time resume there.

#include "LsPhoneSimOps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "crypto/LsJson.h"
#include "link/LsMessages.h"

namespace Ls::PhoneSim {

namespace {

// Receives one file into a partial file in the state folder and puts it in place only when
// complete. Write finds out how much can be resumed, lets Check refuse, prepares the partial file
// and its meta file, and sends "ready"; ReceiveData then takes the parts and Finish renames the
// result over the target. Until that rename the target is untouched, so a broken transfer leaves
// an older file whole. The pair of files outlives a broken link but not Finish, whether that
// succeeds or fails.
constexpr std::int64_t SpaceReserve = 104857600; // keep 100 MiB free

struct TPartial {
    std::string data; // the bytes so far
    std::string meta; // {"path","size","m"} they belong to
};

TPartial PartialFor(const TContext& c, const std::string& path) {
    // The hash turns a path of any length, slashes included, into one flat file name, and the same
    // path finds the same pair again.
    const std::string base = c.partial + "/" + Hex(Sha256(Utf8(path)));
    return {base + ".part", base + ".json"};
}

std::int64_t Resumable(const TPartial& partial, const std::string& path, std::int64_t size,
                       std::int64_t modified) {
    std::ifstream in(partial.meta, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::optional<TJson> meta = JsonParse(text);
    struct stat info {};
    // Path, size and time must all match, or the transfer starts again from 0. A missing "size"
    // reads as -1, which cannot match because Write refuses negative sizes.
    if (!meta || JsonStr(&*meta, "path") != path || JsonInt(&*meta, "size", -1) != size ||
        JsonInt(&*meta, "m", 0) != modified || stat(partial.data.c_str(), &info) != 0) {
        return 0;
    }
    // The cap keeps the offset from passing the announced size: 120 bytes kept for a size of 100
    // give 100.
    return std::min<std::int64_t>(info.st_size, size);
}

void Forget(const TPartial& partial) {
    unlink(partial.data.c_str());
    unlink(partial.meta.c_str());
}

bool Remember(const TPartial& partial, const std::string& path, std::int64_t size,
              std::int64_t modified) {
    TJson meta = TJson::object();
    meta["path"] = path;
    meta["size"] = size;
    meta["m"] = modified;
    std::ofstream out(partial.meta, std::ios::binary | std::ios::trunc);
    out << JsonText(meta);
    return bool(out);
}

bool SetTime(const std::string& local, std::int64_t ms) {
    std::int64_t seconds = ms / 1000, rest = ms % 1000;
    // Division rounds toward zero, but the nanoseconds must not be negative: -1500 ms gives -1 s
    // and -500 ms, corrected to -2 s and 500 ms.
    if (rest < 0) {
        rest += 1000;
        seconds -= 1;
    }
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = seconds;
    times[0].tv_nsec = times[1].tv_nsec = long(rest) * 1000000;
    return utimensat(AT_FDCWD, local.c_str(), times, 0) == 0;
}

// Takes the data parts into fd. False when the link broke or a drop was asked
// for; writeFailed tells whether the disk refused a write meanwhile.
bool ReceiveData(TLink& link, const TContext& c, const std::string& path, int fd,
                 std::int64_t offset, std::int64_t size, bool& writeFailed) {
    std::int64_t done = 0;
    std::uint8_t type = 0;
    // Parts are opened where they arrived and written from there, on a
    // writer thread for a large file.
    TFileSink sink(fd, offset, size);
    // Each way out of the loop goes through here, so that the sink is finished and its last errors
    // are known before the caller closes the file.
    const auto finish = [&](bool result) {
        if (!sink.Finish()) writeFailed = true;
        return result;
    };
    for (;;) {
        const std::uint8_t* data = nullptr;
        std::size_t count = 0;
        if (!link.ReceiveInto(type, sink.Next(), IoAlignment - 1, data, count)) {
            return finish(false);
        }
        if (type == MessageEnd) return finish(true);
        if (type != MessageData) return finish(false);
        std::size_t take = count;
        // With a limit of 10, 8 bytes done and a part of 5, 2 bytes are still taken before the
        // drop. Reaching the limit exactly does not drop yet; the next byte does.
        const bool drop = c.dropAfter >= 0 && done + std::int64_t(take) > c.dropAfter;
        if (drop) take = std::size_t(c.dropAfter - done);
        if (take > 0) sink.Push(data, take);
        // A failed write does not end the loop. The peer goes on sending, so its parts are taken
        // up to the end marker and the failure is told in the final answer, which keeps both sides
        // in step.
        if (!sink.Good()) writeFailed = true;
        done += std::int64_t(take);
        if (drop) {
            (void)finish(false);
            link.Abort();
            return false;
        }
        if (c.onTransfer) c.onTransfer("write", path, done);
    }
}

TJson Finish(const TPartial& partial, const std::string& local, std::int64_t size,
             std::int64_t modified, bool writeFailed) {
    struct stat info {};
    // Too few or too many bytes discard the partial file, so the next attempt starts from 0.
    if (writeFailed || stat(partial.data.c_str(), &info) != 0 || info.st_size != size) {
        Forget(partial);
        return ErrorAnswer("failed", "size");
    }
    (void)SetTime(partial.data, modified);
    // The time was set beforehand, so the file appears in its place already dated. The rename
    // replaces an older file in one step.
    if (rename(partial.data.c_str(), local.c_str()) != 0) {
        Forget(partial);
        return ErrorAnswer("failed", "locked");
    }
    Forget(partial);
    if (stat(local.c_str(), &info) != 0) return ErrorAnswer("failed", "locked");
    TJson answer = TJson::object();
    answer["ok"] = true;
    answer["i"] = std::int64_t(info.st_ino);
    // Read back from the disk instead of repeating the request's value, since the file system may
    // store times more coarsely.
    answer["m"] = std::int64_t(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
    return answer;
}

// The checks before "ready": an error answer, or null to go on.
TJson Check(const TContext& c, const std::string& local, std::int64_t size, std::int64_t offset) {
    struct stat info {};
    // An existing file may be overwritten, a folder may not.
    if (lstat(local.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return ErrorAnswer("exists");
    const std::string parent = local.substr(0, local.find_last_of('/'));
    if (stat(parent.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return ErrorAnswer("notFound");
    const std::int64_t free = FreeSpace(c, parent);
    // Only the bytes still to come need room: for 300 MiB with 200 MiB already kept, 200 MiB must
    // be free, 100 for the rest and 100 in reserve. A negative figure means unknown and skips the
    // check.
    if (free >= 0 && free - SpaceReserve < size - offset) return ErrorAnswer("noSpace");
    return nullptr;
}

} // namespace

bool Write(TLink& link, const TContext& c, const TJson& request) {
    const std::string path = JsonStr(&request, "path");
    const std::int64_t size = JsonInt(&request, "size", -1);
    const std::int64_t modified = JsonInt(&request, "m", 0);
    std::string local;
    if (!ResolvePath(c.root, path, false, local) || size < 0) {
        return link.SendJson(MessageAnswer, ErrorAnswer("badPath"));
    }
    const TPartial partial = PartialFor(c, path);
    const std::int64_t offset =
        JsonBool(&request, "resume") ? Resumable(partial, path, size, modified) : 0;
    if (TJson refused = Check(c, local, size, offset); !refused.is_null()) {
        return link.SendJson(MessageAnswer, std::move(refused));
    }
    // There is no O_TRUNC, as the bytes of an earlier attempt may be needed.
    const int fd = open(partial.data.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    // Cutting to the offset drops all old bytes on a fresh start. It comes before Remember, so the
    // new meta file never describes bytes left from another version.
    if (fd < 0 || ftruncate(fd, offset) != 0 || lseek(fd, offset, SEEK_SET) != offset ||
        !Remember(partial, path, size, modified)) {
        if (fd >= 0) close(fd);
        return link.SendJson(MessageAnswer, ErrorAnswer("failed", "create"));
    }
    TJson ready = TJson::object();
    ready["ready"] = true;
    ready["offset"] = offset;
    bool writeFailed = false;
    const bool received = link.SendJson(MessageAnswer, std::move(ready)) &&
                          ReceiveData(link, c, path, fd, offset, size, writeFailed);
    close(fd);
    if (!received) return false; // the partial bytes stay for a resume
    return link.SendJson(MessageAnswer, Finish(partial, local, size, modified, writeFailed));
}

} // namespace Ls::PhoneSim
