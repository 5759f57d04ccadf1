// The listings of a computer's folders: the subfolders a "folders" answer
// shows, and the depth-first listing of a "tree" answer. Every folder is
// read relative to its parent's open handle, no path is built and looked up
// again per entry, and no symbolic link is ever followed or listed.

#include <algorithm>
#include <map>
#include <vector>

#include "crypto/LsJson.h"
#include "files/LsFilesConst.h"
#include "files/LsPaths.h"
#include "server/LsServerConst.h"
#include "server/LsServerListing.h"
#include "sync/LsListings.h"
#include "sync/LsSyncClock.h"

namespace Ls {

namespace {

std::string JoinPath(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// What a listing shows of a folder's subfolders: no ignored names, no links.
bool Listable(const TDirEntry& entry) {
    return entry.facts.IsFolder() && !IsIgnored(entry.name, 0);
}

bool HasSubfolder(const TFolder& folder) {
    std::vector<TDirEntry> entries;
    (void)folder.List(entries);
    return std::any_of(entries.begin(), entries.end(), Listable);
}

TJson Entry(const std::string& path, const std::string& name, std::int64_t id, bool more) {
    TJson entry = TJson::object();
    entry["path"] = LocalToWire(path);
    entry["name"] = name;
    entry["depth"] = 0;
    entry["id"] = id;
    entry["more"] = more;
    return entry;
}

// Of the names ending in ".part" or ".crdownload", the finished names
// (lower case); the last file of such a name is the one marked busy.
std::vector<bool> BusyMarks(const std::vector<TDirEntry>& entries) {
    std::vector<bool> busy(entries.size(), false);
    std::vector<std::string> downloads;
    for (const TDirEntry& entry : entries) {
        if (!entry.facts.IsFile()) continue;
        if (std::string target = DownloadTarget(entry.name); !target.empty()) {
            downloads.push_back(LowerCase(target));
        }
    }
    if (downloads.empty()) return busy;
    std::map<std::string, std::size_t> files;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].facts.IsFile()) files[LowerCase(entries[i].name)] = i;
    }
    for (const auto& target : downloads) {
        if (auto file = files.find(target); file != files.end()) busy[file->second] = true;
    }
    return busy;
}

// An abandoned temporary goes, unless a "write" holds it right now.
void RemoveUnlessLocked(const TFolder& folder, const std::string& name) {
    TOpenOptions options;
    options.write = true;
    options.lock = true;
    TLocalFile held = folder.OpenFile(name, options);
    if (held.IsOpen()) (void)folder.Remove(name);
}

struct TTreeWriter {
    std::string& out;
    const TFolder& root;
    std::int64_t now = NowMs();
    std::string itemPath; // room for an item's path, kept from item to item
    // Room for a folder's entries, kept from folder to folder: a fresh block
    // per folder would go back to the system each time and be touched anew.
    std::vector<TDirEntry> entries;

    void Item(const std::string& relative, const TDirEntry& entry, bool busy) {
        out += out.back() == '[' ? "{\"p\":" : ",{\"p\":";
        if (relative.empty()) {
            JsonAppendString(out, entry.name);
        } else {
            itemPath.assign(relative).append(1, '/').append(entry.name);
            JsonAppendString(out, itemPath);
        }
        if (entry.facts.IsFile()) {
            out += ",\"d\":false,\"s\":";
            JsonAppendInt(out, entry.facts.size);
            out += ",\"m\":";
            JsonAppendInt(out, entry.facts.mtime);
            out += ",\"i\":";
        } else {
            out += ",\"d\":true,\"s\":0,\"m\":0,\"i\":";
        }
        JsonAppendInt(out, static_cast<std::int64_t>(entry.facts.node));
        out += busy ? ",\"b\":true}" : "}";
    }

    // The entries a listing shows: abandoned temporaries go, links, devices,
    // sockets and pipes are neither listed nor entered.
    void Keep(const TFolder& folder, std::vector<TDirEntry>& entries) {
        std::size_t kept = 0;
        for (TDirEntry& entry : entries) {
            const std::string& name = entry.name;
            const bool isFile = entry.facts.IsFile();
            if (isFile && IsSyncTempName(name) && now - entry.facts.mtime > ServerTempMaxAgeMs) {
                RemoveUnlessLocked(folder, name);
                continue;
            }
            if (!isFile && !entry.facts.IsFolder()) continue;
            if (kept != std::size_t(&entry - entries.data())) entries[kept] = std::move(entry);
            ++kept;
        }
        entries.resize(kept);
    }

    void Folder(TFolder folder, const std::string& relative, int depth) {
        entries.clear();
        // An entry whose facts cannot be read is passed over.
        (void)folder.List(entries);
        Keep(folder, entries);
        // A download marks its file busy even when its own name is ignored.
        const std::vector<bool> busy = BusyMarks(entries);
        std::vector<std::string> below;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (IsIgnored(entries[i].name, 0)) continue;
            Item(relative, entries[i], busy[i]);
            if (entries[i].facts.IsFolder()) below.push_back(std::move(entries[i].name));
        }
        if (depth >= FolderWalkHeldDepth) folder = TFolder();
        for (const std::string& name : below) {
            const std::string childRelative = JoinRel(relative, name);
            Folder(folder.IsOpen() ? folder.Open(name) : root.Open(childRelative), childRelative,
                   depth + 1);
        }
    }
};

} // namespace

TJson FolderEntry(const std::string& path, const std::string& name, TLocalFs& fs) {
    TFileFacts facts;
    const std::int64_t id = fs.PathFacts(path, facts, true) ? std::int64_t(facts.node) : 0;
    return Entry(path, name, id, HasSubfolder(fs.OpenRoot(path)));
}

TJson FolderEntry(const TFolder& parent, const std::string& path, const std::string& name) {
    TFileFacts facts;
    const std::int64_t id = parent.Facts(name, facts) ? std::int64_t(facts.node) : 0;
    return Entry(path, name, id, HasSubfolder(parent.Open(name)));
}

std::vector<std::string> Subfolders(const TFolder& folder) {
    std::vector<TDirEntry> entries;
    (void)folder.List(entries);
    std::vector<std::string> names;
    for (const TDirEntry& entry : entries) {
        if (Listable(entry)) names.push_back(entry.name);
    }
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; });
    return names;
}

std::vector<std::string> Subfolders(const std::string& folder, TLocalFs& fs) {
    return Subfolders(fs.OpenRoot(folder));
}

void ListTree(const std::string& root, const std::string& relative, TJson& items, TLocalFs& fs) {
    std::vector<TDirEntry> entries;
    if (!fs.OpenRoot(relative.empty() ? root : JoinPath(root, relative)).List(entries) &&
        entries.empty()) {
        return;
    }
    const std::int64_t now = NowMs();
    std::vector<TDirEntry> kept;
    for (TDirEntry& entry : entries) {
        const bool isFile = entry.facts.IsFile();
        if (isFile && IsSyncTempName(entry.name) && now - entry.facts.mtime > ServerTempMaxAgeMs) {
            RemoveUnlessLocked(fs.OpenRoot(JoinPath(root, relative)), entry.name);
            continue;
        }
        if (isFile || entry.facts.IsFolder()) kept.push_back(std::move(entry));
    }
    const std::vector<bool> busy = BusyMarks(kept);
    std::vector<std::string> subfolders;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const TDirEntry& entry = kept[i];
        if (IsIgnored(entry.name, 0)) continue;
        const bool isFile = entry.facts.IsFile();
        std::string p = JoinRel(relative, entry.name);
        TJson item = TJson::object();
        item["p"] = p;
        item["d"] = !isFile;
        item["s"] = isFile ? entry.facts.size : 0;
        item["m"] = isFile ? entry.facts.mtime : 0;
        item["i"] = static_cast<std::int64_t>(entry.facts.node);
        if (busy[i]) item["b"] = true;
        if (!isFile) subfolders.push_back(std::move(p));
        items.push_back(std::move(item));
    }
    for (const auto& sub : subfolders) ListTree(root, sub, items, fs);
}

void WriteTreeItems(const TFolder& folder, std::string& out) {
    out += '[';
    TTreeWriter writer{out, folder};
    if (folder.IsOpen()) writer.Folder(folder.Open(""), "", 0);
    out += ']';
}

void WriteTreeItems(const std::string& root, std::string& out, TLocalFs& fs) {
    WriteTreeItems(fs.OpenRoot(root), out);
}

} // namespace Ls
