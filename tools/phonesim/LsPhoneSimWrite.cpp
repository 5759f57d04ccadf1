// "write" on the phone simulator, with resume: the bytes of an interrupted
// transfer stay in the state folder, keyed by the path, together with the
// size and time they belong to; the same path, size and time resume there.

#include "LsPhoneSimOps.h"

#include "crypto/LsCrypto.h"
#include "crypto/LsJson.h"
#include "link/LsMessages.h"
#include "link/LsTransfer.h"

namespace Ls::PhoneSim {

namespace {

constexpr std::int64_t SpaceReserve = 104857600; // keep 100 MiB free
constexpr std::size_t MetaLimit = 1 << 20;       // a partial's description is small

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

std::string ReadSmall(TLocalFs& fs, const std::string& path) {
    TLocalFile file = fs.OpenPathFile(path, {});
    std::string text;
    char chunk[4096];
    for (std::int64_t got; text.size() < MetaLimit && (got = file.Read(chunk, sizeof chunk)) > 0;) {
        text.append(chunk, std::size_t(got));
    }
    return text;
}

std::int64_t Resumable(TLocalFs& fs, const TPartial& partial, const std::string& path,
                       std::int64_t size, std::int64_t modified) {
    const std::optional<TJson> meta = JsonParse(ReadSmall(fs, partial.meta));
    TFileFacts info;
    if (!meta || JsonStr(&*meta, "path") != path || JsonInt(&*meta, "size", -1) != size ||
        JsonInt(&*meta, "m", 0) != modified || !fs.PathFacts(partial.data, info, true)) {
        return 0;
    }
    return std::min<std::int64_t>(info.size, size);
}

void Forget(TLocalFs& fs, const TPartial& partial) {
    (void)RemovePath(fs, partial.data);
    (void)RemovePath(fs, partial.meta);
}

bool Remember(TLocalFs& fs, const TPartial& partial, const std::string& path, std::int64_t size,
              std::int64_t modified) {
    TJson meta = TJson::object();
    meta["path"] = path;
    meta["size"] = size;
    meta["m"] = modified;
    const std::string text = JsonText(meta);
    TOpenOptions options;
    options.write = true;
    options.create = true;
    options.truncate = true;
    TLocalFile file = fs.OpenPathFile(partial.meta, options);
    return file.WriteAt(text.data(), text.size(), 0) == std::int64_t(text.size());
}

// Takes the data parts into the file. False when the link broke or a drop
// was asked for; writeFailed tells whether the disk refused a write meanwhile.
bool ReceiveData(TLink& link, const TContext& c, const std::string& path, TLocalFile& file,
                 std::int64_t offset, std::int64_t size, bool& writeFailed) {
    TReceiveRules rules;
    rules.cutAfter = c.dropAfter;
    if (c.onTransfer) {
        rules.onPart = [&](std::int64_t, std::int64_t done) { c.onTransfer("write", path, done); };
    }
    const TTransferResult received = ReceiveFileData(link, &file, offset, size, rules);
    writeFailed = received.writeFailed;
    return received.outcome != TTransferOutcome::LinkFailed;
}

TJson Finish(TLocalFs& fs, const TPartial& partial, const std::string& local, std::int64_t size,
             std::int64_t modified, bool writeFailed) {
    TFileFacts info;
    if (writeFailed || !fs.PathFacts(partial.data, info, true) || info.size != size) {
        Forget(fs, partial);
        return ErrorAnswer("failed", "size");
    }
    (void)SetTimePath(fs, partial.data, modified);
    if (!RenamePath(fs, partial.data, local, true).Ok()) {
        Forget(fs, partial);
        return ErrorAnswer("failed", "locked");
    }
    Forget(fs, partial);
    if (!fs.PathFacts(local, info, true)) return ErrorAnswer("failed", "locked");
    TJson answer = TJson::object();
    answer["ok"] = true;
    answer["i"] = std::int64_t(info.node);
    answer["m"] = info.mtime;
    return answer;
}

// The checks before "ready": an error answer, or null to go on.
TJson Check(const TContext& c, const std::string& local, std::int64_t size, std::int64_t offset) {
    TFileFacts info;
    if (c.fs->PathFacts(local, info, false) && info.IsFolder()) return ErrorAnswer("exists");
    const std::string parent = local.substr(0, local.find_last_of('/'));
    if (!IsFolderPath(*c.fs, parent)) return ErrorAnswer("notFound");
    const std::int64_t free = FreeSpace(c, parent);
    if (free >= 0 && free - SpaceReserve < size - offset) return ErrorAnswer("noSpace");
    return nullptr;
}

// The partial file, cut to where the bytes of this request start.
TLocalFile OpenPartial(TLocalFs& fs, const TPartial& partial, std::int64_t offset) {
    TOpenOptions options;
    options.write = true;
    options.create = true;
    options.mode = 0644;
    TLocalFile file = fs.OpenPathFile(partial.data, options);
    if (!file.IsOpen() || !file.Truncate(offset)) return {};
    return file;
}

} // namespace

bool Write(TLink& link, const TContext& c, const TJson& request) {
    TLocalFs& fs = *c.fs;
    const std::string path = JsonStr(&request, "path");
    const std::int64_t size = JsonInt(&request, "size", -1);
    const std::int64_t modified = JsonInt(&request, "m", 0);
    std::string local;
    if (!ResolvePath(fs, c.root, path, false, local) || size < 0) {
        return link.SendJson(MessageAnswer, ErrorAnswer("badPath"));
    }
    const TPartial partial = PartialFor(c, path);
    const std::int64_t offset =
        JsonBool(&request, "resume") ? Resumable(fs, partial, path, size, modified) : 0;
    if (TJson refused = Check(c, local, size, offset); !refused.is_null()) {
        return link.SendJson(MessageAnswer, std::move(refused));
    }
    TLocalFile file = OpenPartial(fs, partial, offset);
    if (!file.IsOpen() || !Remember(fs, partial, path, size, modified)) {
        return link.SendJson(MessageAnswer, ErrorAnswer("failed", "create"));
    }
    TJson ready = TJson::object();
    ready["ready"] = true;
    ready["offset"] = offset;
    bool writeFailed = false;
    const bool received = link.SendJson(MessageAnswer, std::move(ready)) &&
                          ReceiveData(link, c, path, file, offset, size, writeFailed);
    file.Close();
    if (!received) return false; // the partial bytes stay for a resume
    return link.SendJson(MessageAnswer, Finish(fs, partial, local, size, modified, writeFailed));
}

} // namespace Ls::PhoneSim
