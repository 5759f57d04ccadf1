// Answers the operations of a linked computer: the checks every request
// passes, the operations that need no shared folder, and the small ones on
// shared folders. The file transfers live in LsServerTransfer.cpp.

#include "crypto/LsJson.h"
#include "files/LsLocalFs.h"
#include "files/LsPaths.h"
#include "files/LsTrash.h"
#include "link/LsMessages.h"
#include "server/LsServer.h"
#include "server/LsServerListing.h"
#include "server/LsServerPaths.h"

namespace Ls {

namespace {

// Answers one request of a linked computer at a time. Handle turns the wire path into a local one,
// serves the operations that need no shared folder, holds the others to Allowed and passes each to
// its own method. SharedFolders is the source of every permission check here, and Place turns a
// permitted path into an open root handle and a name relative to it. Operations that change files
// call Touch before the change, and move and delete raise their Event only after the answer went
// out. The handlers return the result of sending, so a refusal that was sent is no failure of the
// session.
std::string LocalTarget(const std::string& wirePath) {
    return wirePath.empty() ? std::string() : NormalPath(WireToLocal(wirePath));
}

TJson Ok() {
    TJson answer = TJson::object();
    answer["ok"] = true;
    return answer;
}

TJson OkWithId(std::int64_t id) {
    TJson answer = Ok();
    answer["i"] = id;
    return answer;
}

} // namespace

bool TSyncServer::Answer(TLink& link, TJson answer) {
    return link.SendJson(MessageAnswer, std::move(answer));
}

bool TSyncServer::SendError(TLink& link, const std::string& word, const std::string& message) {
    return Answer(link, ErrorAnswer(word, message.empty() ? word : message));
}

std::vector<std::string> TSyncServer::SharedFolders(const TPhone& requester) {
    // The store's record first: a "pairs" of another session counts at once.
    TPhone current;
    const TPhone& source = Store.FindPhone(requester.id, current) ? current : requester;
    std::vector<std::string> folders;
    for (const auto& shared : source.shared) {
        std::string folder = LocalTarget(shared.path);
        // A share without a path names no folder and is left out, so the checks that use this list
        // never meet an empty root.
        if (!folder.empty()) folders.push_back(folder);
    }
    return folders;
}

bool TSyncServer::Allowed(const TPhone& requester, const std::string& path) {
    return PathAllowed(SharedFolders(requester), path, FFs);
}

std::int64_t TSyncServer::FreeBytesOf(const std::string& path) { return FFs.FreeBytes(path); }

// Gives 0 when the facts cannot be read, so an operation that has already taken place is still
// answered as done, with 0 for its id.
std::int64_t TSyncServer::NodeOf(const TFolder& folder, const std::string& rel) {
    TFileFacts facts;
    return folder.Facts(rel, facts) ? std::int64_t(facts.node) : 0;
}

// Goes by name alone, without the StaysInside check that Place adds. True here can therefore still
// be followed by a Place that fails, as HandleFolders allows for.
bool TSyncServer::InsideShared(const TPhone& requester, const std::string& path) {
    for (const auto& folder : SharedFolders(requester)) {
        if (InsideFolder(path, folder)) return true;
    }
    return false;
}

// Everything below a shared folder is reached through that folder's own
// handle and never through a symbolic link, so that a subfolder swapped for
// a link meanwhile leads no operation out of it: the checks by name above
// decide, the handle does.
bool TSyncServer::Place(const TPhone& requester, const std::string& path, TFolder& root,
                        std::string& rel) {
    for (const auto& folder : SharedFolders(requester)) {
        if (!InsideFolder(path, folder) || !StaysInside(path, folder, FFs)) continue;
        root = FFs.OpenRoot(folder);
        // The separator goes too, since rel must not start with one: folder "/srv/docs" has 9
        // characters, so "/srv/docs/a/b" is cut at 10 and leaves "a/b". The root "/" is its own
        // separator, so there only 1 is cut. The shared folder itself gives an empty rel.
        rel = path.size() > folder.size() ? path.substr(folder == "/" ? 1 : folder.size() + 1)
                                          : std::string();
        // The first folder that passes both checks decides: if its root does not open, later
        // folders are not tried.
        return root.IsOpen();
    }
    return false;
}

bool TSyncServer::Handle(TLink& link, TPhone& requester, const std::string& op,
                         const TJson& request) {
    std::string title = PhoneTitle(requester);
    std::string wirePath = JsonStr(&request, "path");
    // Empty when the request has no path, which "folders" takes as asking for the starting points.
    std::string target = LocalTarget(wirePath);
    if (op == "info") return HandleInfo(link);
    if (op == "folders") return HandleFolders(link, requester, target);
    if (op == "locate") return SendError(link, "notFound", "notFound");
    if (op == "plan") {
        if (OnStatus) OnStatus(requester.id, "Syncing...");
        return Answer(link, Ok());
    }
    if (op == "changed") {
        if (OnRemoteChanged) OnRemoteChanged(requester.id);
        return Answer(link, Ok());
    }
    if (op == "pairs") return HandlePairs(link, requester, request);
    // The gate for everything below: the handlers after it rely on target being allowed and do not
    // ask again. An unknown operation without a shared path is therefore answered badPath, not
    // unknownOp.
    if (wirePath.empty() || !Allowed(requester, target)) {
        return SendError(link, "badPath", "This folder is not shared with " + title);
    }
    if (op == "tree") return HandleTree(link, requester, target);
    if (op == "read") return HandleRead(link, requester, target, request);
    if (op == "write") return HandleWrite(link, requester, target, request);
    if (op == "mkdir") return HandleMkdir(link, requester, target);
    if (op == "move") return HandleMove(link, requester, target, request);
    if (op == "delete") return HandleDelete(link, requester, target);
    return SendError(link, "unknownOp", op);
}

bool TSyncServer::HandleInfo(TLink& link) {
    TJson answer = TJson::object();
    answer["name"] = Store.ComputerName();
    answer["model"] = ServerModel;
    answer["free"] = FreeBytesOf("/");
    answer["main"] = true;
    return Answer(link, std::move(answer));
}

bool TSyncServer::HandleFolders(TLink& link, const TPhone& requester, const std::string& target) {
    TJson folders = TJson::array();
    TFolder root;
    std::string rel;
    if (target.empty()) {
        folders = StartingPoints(FFs);
    } else if (InsideShared(requester, target)) {
        // Below a shared folder: through its handle alone, so that a folder
        // there that leads elsewhere by now is not listed by its name.
        const TFolder folder = Place(requester, target, root, rel) ? root.Open(rel) : TFolder();
        TFileFacts facts;
        // The empty name asks for the folder itself. When Place failed, folder is a default
        // TFolder, and this call is what turns that into notFound.
        if (!folder.Facts("", facts)) return SendError(link, "notFound", "notFound");
        for (const auto& name : Subfolders(folder)) {
            folders.push_back(
                FolderEntry(folder, target == "/" ? "/" + name : target + "/" + name, name));
        }
    } else {
        // Outside the shared folders there is no root handle to go through, so this branch checks
        // and lists by name.
        if (!IsFolderPath(FFs, target)) return SendError(link, "notFound", "notFound");
        for (const auto& name : Subfolders(target, FFs)) {
            folders.push_back(
                FolderEntry(target == "/" ? "/" + name : target + "/" + name, name, FFs));
        }
    }
    TJson answer = TJson::object();
    answer["folders"] = std::move(folders);
    return Answer(link, std::move(answer));
}

bool TSyncServer::HandlePairs(TLink& link, TPhone& requester, const TJson& request) {
    std::vector<TShared> list;
    auto folders = request.find("folders");
    // Without a "folders" array the list stays empty, which counts below as sharing nothing.
    if (folders != request.end() && folders->is_array()) {
        for (const auto& element : *folders) {
            if (!element.is_object()) continue;
            TShared shared{JsonStr(&element, "path"), JsonStr(&element, "peer"),
                           JsonInt(&element, "id")};
            if (!shared.path.empty()) list.push_back(std::move(shared));
        }
    }
    // Compared place by place on path and peer, so the same pairs in another order count as a
    // change, while a new id alone does not. An unchanged list skips the store, the watches and
    // OnChanged.
    bool differs = list.size() != requester.shared.size();
    for (std::size_t i = 0; !differs && i < list.size(); ++i) {
        differs =
            list[i].path != requester.shared[i].path || list[i].peer != requester.shared[i].peer;
    }
    if (differs) {
        (void)Store.SetShared(requester.id, list);
        // The session's own copy follows the store, so the next "pairs" is compared with this
        // list, and SharedFolders has it to fall back on.
        requester.shared = list;
        UpdateWatches();
        if (OnChanged) OnChanged();
    }
    return Answer(link, Ok());
}

bool TSyncServer::HandleTree(TLink& link, const TPhone& requester, const std::string& target) {
    TFolder root;
    std::string rel;
    TFileFacts facts;
    const TFolder folder = Place(requester, target, root, rel) ? root.Open(rel) : TFolder();
    if (!folder.Facts("", facts)) return SendError(link, "notFound", "notFound");
    // Room for the largest message at once: only the pages written are ever
    // touched, and a growing answer is never copied into a larger block.
    std::string text;
    text.reserve(MessageLargest);
    // The answer is written as text by hand, not through TJson, so the items go straight into the
    // reserved block. The id is cast to a signed number as in NodeOf, so both report the same
    // value for a folder.
    text += "{\"id\":" + std::to_string(static_cast<std::int64_t>(facts.node));
    text += ",\"items\":";
    WriteTreeItems(folder, text);
    text += ",\"free\":" + std::to_string(folder.FreeBytes()) + "}";
    return link.SendMessageInPlace(MessageAnswer, text);
}

bool TSyncServer::HandleMkdir(TLink& link, const TPhone& requester, const std::string& target) {
    TFolder root;
    std::string rel;
    if (!Place(requester, target, root, rel)) return SendError(link, "failed", "mkdir");
    TFileFacts facts;
    const bool exists = root.Facts(rel, facts);
    // A folder that is already there counts as success and is answered with its id, so a repeated
    // "mkdir" does no harm; anything else of that name is refused.
    if (exists && !facts.IsFolder()) return SendError(link, "exists", "exists");
    // Recorded before the folder is made, so a watch that reports the change at once can already
    // find the path among the device's own.
    Touch(requester, target);
    if (!exists && !MakeFolders(root, rel)) return SendError(link, "failed", "mkdir");
    return Answer(link, OkWithId(NodeOf(root, rel)));
}

bool TSyncServer::HandleMove(TLink& link, const TPhone& requester, const std::string& target,
                             const TJson& request) {
    std::string destination = LocalTarget(JsonStr(&request, "to"));
    // Handle has checked only the source path, so the destination needs its own check.
    if (!Allowed(requester, destination)) return SendError(link, "badPath", "badPath");
    TFolder from, to;
    std::string fromRel, toRel;
    TFileFacts facts;
    if (!Place(requester, target, from, fromRel)) return SendError(link, "notFound", "notFound");
    if (fromRel.empty()) {
        // A shared folder itself moves within the folder that holds it.
        from = FFs.OpenRoot(ParentPath(target));
        fromRel = LastComponent(target);
    }
    if (!from.Facts(fromRel, facts)) return SendError(link, "notFound", "notFound");
    if (!Place(requester, destination, to, toRel)) return SendError(link, "notFound", "notFound");
    // A destination that is itself a shared folder has an empty toRel and ends here as well, since
    // that folder exists.
    if (to.Facts(toRel, facts)) return SendError(link, "exists", "exists");
    // The parent must be there already, because a move creates no folders: for "a/b/c" that is
    // "a/b". The facts of the source are overwritten here and not needed any more.
    if (!to.Facts(ParentRel(toRel), facts) || !facts.IsFolder()) {
        return SendError(link, "notFound", "notFound");
    }
    Touch(requester, target);
    Touch(requester, destination);
    const TFsResult moved = from.Rename(fromRel, to, toRel, false);
    // Something may have taken the name since the check above, so the rename can still report
    // Exists, and the caller gets the same word for it.
    if (moved.error == TFsError::Exists) return SendError(link, "exists", "exists");
    if (!moved.Ok()) {
        const std::string why = FsErrorText(moved);
        return SendError(link, "failed", why.empty() ? "move" : why);
    }
    // The id is read at the new place. If the answer cannot be sent the rename stands, but no
    // Event is raised for it.
    if (!Answer(link, OkWithId(NodeOf(to, toRel)))) return false;
    Event(requester,
          "Renamed by " + PhoneTitle(requester) + ": \"" + LastComponent(target) + "\" is now \"" +
              LastComponent(destination) + "\"",
          IconInfo, SharedFolderName(SharedFolders(requester), destination));
    return true;
}

bool TSyncServer::HandleDelete(TLink& link, const TPhone& requester, const std::string& target) {
    TFolder place;
    std::string rel;
    TFileFacts facts;
    if (!Place(requester, target, place, rel) || !place.Facts(rel, facts)) {
        return SendError(link, "notFound", "notFound");
    }
    Touch(requester, target);
    std::vector<std::string> folders = SharedFolders(requester);
    // Starts as the entry itself and becomes the shared folder that holds it; of several, the last
    // in the list wins. The list was read anew after Place, so if no folder in it holds the entry
    // any more, TrashEntry treats the entry as its own root.
    std::string root = target;
    for (const auto& folder : folders) {
        if (InsideFolder(target, folder)) root = folder;
    }
    // Asked of the root and not of the entry, as TrashEntry does, and before the entry is moved
    // away.
    bool network = FFs.IsNetworkPath(root);
    if (!TrashEntry(target, root)) return SendError(link, "failed", "recycle");
    TJson answer = Ok();
    if (network) answer["bin"] = "network";
    if (!Answer(link, std::move(answer))) return false;
    std::string text =
        network ? "Moved to .Larkspan Trash on the network drive by " : "Moved to the Trash by ";
    Event(requester, text + PhoneTitle(requester) + ": " + SharedRelative(folders, target),
          IconDeleted, SharedFolderName(folders, target));
    return true;
}

// The deleted entry below its root, or the root itself (its own folder then
// holds it).
bool TSyncServer::TrashEntry(const std::string& target, const std::string& root) {
    if (target == root) {
        if (FFs.IsNetworkPath(root)) {
            // A network trash lies inside its root: the root cannot go there.
            PurgeNetworkTrash(FFs.OpenRoot(root));
            // HandleDelete turns this into the answer "failed", and the shared folder stays where
            // it is.
            return false;
        }
        return FFs.OpenRoot(ParentPath(target)).MoveToTrash(LastComponent(target));
    }
    // Target lies strictly below root here. Without the branch above, a target equal to root would
    // be cut one past its end, and substr would throw.
    const std::string rel = target.substr(root == "/" ? 1 : root.size() + 1);
    return MoveToTrash(FFs.OpenRoot(root), rel);
}

} // namespace Ls
