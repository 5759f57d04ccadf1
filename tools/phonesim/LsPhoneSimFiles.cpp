// The phone simulator's file side: path rules, listings, trash.

#include "LsPhoneSimOps.h"

#include <algorithm>
#include <chrono>

#include "crypto/LsJson.h"
#include "files/LsPaths.h"
#include "link/LsMessages.h"

namespace Ls::PhoneSim {

namespace {

// Turns phone paths into local ones below the root and answers questions about the folders found
// there. ResolvePath comes first for the listings, which then walk the resolved folder, while
// LocateAnswer walks from the root itself and matches inode numbers, the ids used in the answers.
// The tree exists in two forms: ListTree builds JSON values and WriteTree writes text directly, so
// a change to the fields, the order or the skipping rules has to be made in both. The remaining
// helpers report free space and ids, make folders and move items to the trash; they keep no state
// between calls.
std::vector<std::string> SplitPath(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        parts.push_back(path.substr(start, slash - start));
        if (slash == std::string::npos) return parts;
        start = slash + 1;
    }
}

struct TEntry {
    std::string name;
    bool folder = false;
    TFileFacts info;
};

// The entries of a folder, sorted by name so that listings are stable.
// Symbolic links and anything but files and folders are left out.
std::vector<TEntry> Entries(TLocalFs& fs, const std::string& local,
                            std::vector<std::string>* allNames = nullptr) {
    std::vector<TDirEntry> listed;
    (void)fs.OpenRoot(local).List(listed);
    std::vector<TEntry> entries;
    for (TDirEntry& item : listed) {
        if (allNames) allNames->push_back(item.name);
        if (!item.facts.IsFile() && !item.facts.IsFolder()) continue;
        entries.push_back({std::move(item.name), item.facts.IsFolder(), item.facts});
    }
    std::sort(entries.begin(), entries.end(),
              [](const TEntry& a, const TEntry& b) { return a.name < b.name; });
    return entries;
}

// The finished name of a browser download still in progress, lower-cased.
std::string DownloadTarget(const std::string& name) {
    const std::string lower = LowerCase(name);
    for (const std::string_view suffix :
         {std::string_view(".part"), std::string_view(".crdownload")}) {
        // The name must be longer than the suffix, so a file called just ".part" is no download.
        // "Film.MKV.part" gives "film.mkv"; an empty result means the name is not a download.
        if (lower.size() > suffix.size() &&
            lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0) {
            return lower.substr(0, lower.size() - suffix.size());
        }
    }
    return {};
}

// Without a parent the name stands alone, so that a joined path never gains a leading slash, which
// would no longer make it relative.
std::string Join(const std::string& parent, const std::string& name) {
    return parent.empty() ? name : parent + "/" + name;
}

void ListTree(TLocalFs& fs, const std::string& local, const std::string& relative, TJson& items) {
    std::vector<std::string> names;
    const std::vector<TEntry> entries = Entries(fs, local, &names);
    std::vector<std::string> busy;
    for (const std::string& name : names) {
        if (std::string target = DownloadTarget(name); !target.empty()) {
            busy.push_back(std::move(target));
        }
    }
    for (const TEntry& entry : entries) {
        if (!entry.folder && !DownloadTarget(entry.name).empty()) {
            continue; // the download itself is not a file yet
        }
        TJson item = TJson::object();
        item["p"] = Join(relative, entry.name);
        item["d"] = entry.folder;
        item["s"] = entry.folder ? 0 : entry.info.size;
        item["m"] = entry.folder ? 0 : entry.info.mtime;
        item["i"] = std::int64_t(entry.info.node);
        if (!entry.folder &&
            std::find(busy.begin(), busy.end(), LowerCase(entry.name)) != busy.end()) {
            item["b"] = true;
        }
        items.push_back(std::move(item));
    }
    for (const TEntry& entry : entries) {
        if (entry.folder) {
            ListTree(fs, local + "/" + entry.name, Join(relative, entry.name), items);
        }
    }
}

// The same listing written straight as answer text, each folder read
// relative to its open handle, so that no path is built and looked up again
// per entry and no JSON value is made.
struct TFastEntry {
    std::string name;
    bool folder = false;
    bool download = false; // a download in progress: not a file yet
    std::int64_t size = 0;
    std::int64_t time = 0;
    std::int64_t id = 0;
};

// `path` is room for the item's path, kept from item to item.
void WriteItem(std::string& out, const std::string& relative, const TFastEntry& entry, bool busy,
               std::string& path) {
    // The last character decides about the comma: "[" means that this is the first item, since a
    // finished item ends in "}". The text must therefore not be empty and must end in the opened
    // array when the first item is written.
    out += out.back() == '[' ? "{\"p\":" : ",{\"p\":";
    if (relative.empty()) {
        JsonAppendString(out, entry.name);
    } else {
        path.assign(relative).append(1, '/').append(entry.name);
        JsonAppendString(out, path);
    }
    // A folder's size and time are fixed zeros, so they are part of the literal; a file's are
    // added below. Both branches stop right after "i": so that the id can follow.
    out += entry.folder ? ",\"d\":true,\"s\":0,\"m\":0,\"i\":" : ",\"d\":false,\"s\":";
    if (!entry.folder) {
        JsonAppendInt(out, entry.size);
        out += ",\"m\":";
        JsonAppendInt(out, entry.time);
        out += ",\"i\":";
    }
    JsonAppendInt(out, entry.id);
    out += busy ? ",\"b\":true}" : "}";
}

// A name's first eight bytes as one number, zeros after a shorter name: two
// names whose numbers differ sort as the numbers do, byte by byte, as
// std::string compares them.
std::uint64_t NamePrefix(const std::string& name) {
    std::uint64_t prefix = 0;
    const std::size_t count = std::min<std::size_t>(name.size(), 8);
    for (std::size_t i = 0; i < count; ++i) {
        // The first byte goes to the highest place, so "ab" becomes 0x6162000000000000. The cast
        // to unsigned char keeps bytes above 127 from being sign-extended over the bytes already
        // placed.
        prefix |= std::uint64_t(static_cast<unsigned char>(name[i])) << (56 - 8 * i);
    }
    return prefix;
}

// Reads a folder relative to its parent's open handle. `listed` is room for
// a folder's entries kept from folder to folder: a fresh block per folder
// would go back to the system each time and be touched anew.
void WriteTree(const TFolder& folder, const std::string& relative, std::string& out,
               std::vector<TDirEntry>& listed) {
    listed.clear();
    (void)folder.List(listed);
    std::vector<TFastEntry> entries;
    std::vector<std::string> busy;
    for (TDirEntry& item : listed) {
        TFastEntry entry;
        entry.name = std::move(item.name);
        // The shared rule finds a download without lowering the name; the
        // simulator's own then gives its lower-case target.
        const bool download = !Ls::DownloadTarget(entry.name).empty();
        if (download) busy.push_back(DownloadTarget(entry.name));
        if (!item.facts.IsFile() && !item.facts.IsFolder()) continue;
        entry.folder = item.facts.IsFolder();
        entry.download = download;
        entry.size = entry.folder ? 0 : item.facts.size;
        entry.time = entry.folder ? 0 : item.facts.mtime;
        entry.id = std::int64_t(item.facts.node);
        entries.push_back(std::move(entry));
    }
    // Put in name order through a small key per entry; the names themselves
    // are compared only where their first eight bytes agree.
    struct TOrder {
        std::uint64_t prefix;
        std::uint32_t index;
    };
    std::vector<TOrder> order(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        order[i] = {NamePrefix(entries[i].name), std::uint32_t(i)};
    }
    std::sort(order.begin(), order.end(), [&entries](const TOrder& a, const TOrder& b) {
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        return entries[a.index].name < entries[b.index].name;
    });
    std::string path;
    for (const TOrder& at : order) {
        const TFastEntry& entry = entries[at.index];
        if (entry.folder) {
            WriteItem(out, relative, entry, false, path);
            continue;
        }
        if (entry.download) continue;
        const bool isBusy = !busy.empty() && std::find(busy.begin(), busy.end(),
                                                       LowerCase(entry.name)) != busy.end();
        WriteItem(out, relative, entry, isBusy, path);
    }
    for (const TOrder& at : order) {
        const TFastEntry& entry = entries[at.index];
        if (entry.folder) {
            WriteTree(folder.Open(entry.name), Join(relative, entry.name), out, listed);
        }
    }
}

bool HasSubfolder(TLocalFs& fs, const std::string& local) {
    const std::vector<TEntry> entries = Entries(fs, local);
    return std::any_of(entries.begin(), entries.end(), [](const TEntry& e) { return e.folder; });
}

bool FindFolder(TLocalFs& fs, const std::string& local, const std::string& relative,
                std::int64_t id, std::string& found) {
    for (const TEntry& entry : Entries(fs, local)) {
        if (!entry.folder) continue;
        const std::string path = Join(relative, entry.name);
        if (std::int64_t(entry.info.node) == id) {
            found = path;
            return true;
        }
        if (FindFolder(fs, local + "/" + entry.name, path, id, found)) return true;
    }
    return false;
}

// The facts of an existing folder at local, a last link followed.
bool FolderFacts(TLocalFs& fs, const std::string& local, TFileFacts& facts) {
    return fs.PathFacts(local, facts, true) && facts.IsFolder();
}

} // namespace

bool ResolvePath(TLocalFs& fs, const std::string& root, const std::string& path, bool allowRoot,
                 std::string& local) {
    if (path.empty()) {
        local = root;
        return allowRoot;
    }
    if (!IsSafeRelativePath(path)) return false;
    std::string current = root;
    for (const std::string& part : SplitPath(path)) {
        current += "/" + part;
        TFileFacts facts;
        // NOTE: a link anywhere on the way could lead out of the root.
        if (fs.PathFacts(current, facts, false) && facts.IsLink()) return false;
    }
    local = current;
    return true;
}

TJson FoldersAnswer(const TContext& context, const std::string& path) {
    TLocalFs& fs = *context.fs;
    std::string local;
    if (!ResolvePath(fs, context.root, path, true, local)) return ErrorAnswer("badPath");
    TFileFacts info;
    if (!FolderFacts(fs, local, info)) return ErrorAnswer("notFound");
    TJson folders = TJson::array();
    for (const TEntry& entry : Entries(fs, local)) {
        if (!entry.folder || entry.name[0] == '.') continue;
        TJson item = TJson::object();
        item["path"] = Join(path, entry.name);
        item["name"] = entry.name;
        item["depth"] = 0;
        item["id"] = std::int64_t(entry.info.node);
        item["more"] = HasSubfolder(fs, local + "/" + entry.name);
        folders.push_back(std::move(item));
    }
    TJson answer = TJson::object();
    answer["folders"] = std::move(folders);
    return answer;
}

TJson TreeAnswer(const TContext& context, const std::string& path) {
    TLocalFs& fs = *context.fs;
    std::string local;
    if (!ResolvePath(fs, context.root, path, true, local)) return ErrorAnswer("badPath");
    TFileFacts info;
    if (!FolderFacts(fs, local, info)) return ErrorAnswer("notFound");
    TJson items = TJson::array();
    ListTree(fs, local, {}, items);
    TJson answer = TJson::object();
    answer["id"] = std::int64_t(info.node);
    answer["items"] = std::move(items);
    answer["free"] = FreeSpace(context, local);
    return answer;
}

std::string TreeAnswerText(const TContext& context, const std::string& path) {
    TLocalFs& fs = *context.fs;
    std::string local;
    if (!ResolvePath(fs, context.root, path, true, local)) return JsonText(ErrorAnswer("badPath"));
    TFileFacts info;
    if (!FolderFacts(fs, local, info)) return JsonText(ErrorAnswer("notFound"));
    // Room for the largest message at once: only the pages written are ever
    // touched, and a growing answer is never copied into a larger block.
    std::string out;
    out.reserve(MessageLargest);
    out += "{\"id\":" + std::to_string(std::int64_t(info.node)) + ",\"items\":[";
    std::vector<TDirEntry> listed;
    WriteTree(fs.OpenRoot(local), {}, out, listed);
    out += "],\"free\":";
    out += std::to_string(FreeSpace(context, local));
    out += '}';
    return out;
}

TJson LocateAnswer(const TContext& context, std::int64_t id) {
    std::string found;
    if (id == 0 || !FindFolder(*context.fs, context.root, {}, id, found)) {
        return ErrorAnswer("notFound");
    }
    TJson answer = TJson::object();
    answer["path"] = found;
    return answer;
}

std::int64_t FreeSpace(const TContext& context, const std::string& local) {
    if (context.seams.freeSpace) return *context.seams.freeSpace;
    return context.fs->FreeBytes(local);
}

std::int64_t FileId(TLocalFs& fs, const std::string& local) {
    TFileFacts facts;
    return fs.PathFacts(local, facts, false) ? std::int64_t(facts.node) : 0;
}

bool MoveToTrash(TLocalFs& fs, const std::string& trash, const std::string& local) {
    if (!MakeFoldersPath(fs, trash)) return false;
    const std::string name = local.substr(local.find_last_of('/') + 1);
    const auto stamp = std::chrono::system_clock::now().time_since_epoch().count();
    for (int n = 0; n < 1000; ++n) {
        const std::string target =
            trash + "/" + std::to_string(stamp) + "-" + std::to_string(n) + " " + name;
        if (PathExists(fs, target)) continue;
        return RenamePath(fs, local, target, true).Ok();
    }
    return false;
}

} // namespace Ls::PhoneSim
