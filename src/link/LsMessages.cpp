#include "link/LsMessages.h"
#include "crypto/LsJson.h"

namespace Ls {

namespace {

TJson Op(std::string_view op) {
    TJson request = TJson::object();
    request["op"] = std::string(op);
    return request;
}

TJson PathOp(std::string_view op, std::string_view path) {
    TJson request = Op(op);
    request["path"] = std::string(path);
    return request;
}

} // namespace

TJson FoldersRequest(std::string_view path) {
    return path.empty() ? Op("folders") : PathOp("folders", path);
}

TJson LocateRequest(std::int64_t id) {
    TJson request = Op("locate");
    request["id"] = id;
    return request;
}

TJson PlanRequest(std::int64_t files, std::int64_t bytes) {
    TJson request = Op("plan");
    request["files"] = files;
    request["bytes"] = bytes;
    return request;
}

TJson ChangedRequest(const std::vector<std::string>& folders) {
    TJson request = Op("changed");
    request["folders"] = TJson::array();
    for (const std::string& folder : folders) request["folders"].push_back(folder);
    return request;
}

TJson PairsRequest(const std::vector<TPairFolder>& folders, bool toComputer) {
    TJson request = Op("pairs");
    TJson list = TJson::array();
    for (const TPairFolder& folder : folders) {
        TJson entry = TJson::object();
        entry["path"] = folder.path;
        entry["id"] = folder.id;
        if (toComputer) entry["peer"] = folder.peer;
        list.push_back(std::move(entry));
    }
    request["folders"] = std::move(list);
    return request;
}

TJson TreeRequest(std::string_view path) { return PathOp("tree", path); }

TJson ReadRequest(std::string_view path, std::int64_t offset) {
    TJson request = PathOp("read", path);
    request["offset"] = offset;
    return request;
}

TJson WriteRequest(std::string_view path, std::int64_t size, std::int64_t modified, bool resume) {
    TJson request = PathOp("write", path);
    request["size"] = size;
    request["m"] = modified;
    request["resume"] = resume;
    return request;
}

TJson MkdirRequest(std::string_view path) { return PathOp("mkdir", path); }

TJson MoveRequest(std::string_view path, std::string_view to) {
    TJson request = PathOp("move", path);
    request["to"] = std::string(to);
    return request;
}

TJson DeleteRequest(std::string_view path) { return PathOp("delete", path); }

TJson RecoverRequest(bool confirm) {
    TJson request = Op("recover");
    request["confirm"] = confirm;
    return request;
}

TJson ByeRequest() { return Op("bye"); }
TJson InfoRequest() { return Op("info"); }

std::vector<TFolderEntry> ReadFolders(const TJson* answer) {
    std::vector<TFolderEntry> folders;
    if (answer == nullptr || !answer->is_object() || !answer->contains("folders") ||
        !(*answer)["folders"].is_array()) {
        return folders;
    }
    for (const TJson& item : (*answer)["folders"]) {
        if (!item.is_object()) continue;
        TFolderEntry entry;
        entry.path = JsonStr(&item, "path");
        entry.name = JsonStr(&item, "name");
        entry.depth = int(JsonInt(&item, "depth", 0));
        entry.id = JsonInt(&item, "id", 0);
        entry.more = JsonBool(&item, "more");
        folders.push_back(std::move(entry));
    }
    return folders;
}

std::string ReadLocate(const TJson* answer) { return JsonStr(answer, "path"); }

TTreeAnswer ReadTree(const TJson* answer) {
    TTreeAnswer tree;
    tree.id = JsonInt(answer, "id", 0);
    tree.free = JsonInt(answer, "free", -1);
    if (answer == nullptr || !answer->is_object() || !answer->contains("items") ||
        !(*answer)["items"].is_array()) {
        return tree;
    }
    for (const TJson& item : (*answer)["items"]) {
        if (!item.is_object()) continue;
        TTreeItem entry;
        entry.p = JsonStr(&item, "p");
        entry.d = JsonBool(&item, "d");
        entry.s = JsonInt(&item, "s", 0);
        entry.m = JsonInt(&item, "m", 0);
        entry.i = JsonInt(&item, "i", 0);
        entry.b = JsonBool(&item, "b");
        tree.items.push_back(std::move(entry));
    }
    return tree;
}

TReadAnswer ReadReadAnswer(const TJson* answer) {
    return {JsonInt(answer, "size", -1), JsonInt(answer, "m", 0)};
}

TWriteReady ReadWriteReady(const TJson* answer) {
    return {JsonBool(answer, "ready"), JsonInt(answer, "offset", 0)};
}

TDoneAnswer ReadDone(const TJson* answer) {
    return {JsonBool(answer, "ok"), JsonInt(answer, "i", 0), JsonInt(answer, "m", 0),
            JsonStr(answer, "bin")};
}

std::int64_t ReadRecover(const TJson* answer) { return JsonInt(answer, "ready", 0); }

TInfoAnswer ReadInfo(const TJson* answer) {
    return {JsonStr(answer, "name"), JsonStr(answer, "model"), JsonInt(answer, "free", -1),
            JsonBool(answer, "main")};
}

TJson ErrorAnswer(std::string_view word, std::string_view message) {
    TJson answer = TJson::object();
    answer["error"] = std::string(word);
    answer["message"] = std::string(message.empty() ? word : message);
    return answer;
}

} // namespace Ls
