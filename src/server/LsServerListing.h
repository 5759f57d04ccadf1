#pragma once
// The listings a computer answers: the folders a linked computer may browse
// ("folders"), with this platform's starting points and drives, and the
// depth-first listing of a shared folder ("tree").

#include <string>
#include <vector>

#include "crypto/LsCodec.h"
#include "crypto/LsJsonFwd.h"
#include "files/LsLocalFs.h"
#include "files/LsMounts.h"

namespace Ls {

// Text order in which only the letters a-z/A-Z are compared without regard
// to case and every other byte by its value; <0, 0 or >0.
[[nodiscard]] int CompareText(const std::string& a, const std::string& b);

// The user's Desktop, Documents, Downloads, Pictures, Music and Videos folders
// from the XDG user-dirs file text (conventional names where it has no entry;
// an entry that names the home folder itself is left out), then the home
// folder. Existence is not checked here.
[[nodiscard]] std::vector<std::string> KnownFolders(const std::string& home,
                                                    const std::string& userDirsText);

// Mounts that count as drives: local file systems mounted at "/", "/home",
// "/mnt/*", "/media/*" or "/run/media/*/*"; a mount point listed twice
// counts once, where it was mounted last.
[[nodiscard]] std::vector<TMount> DriveMounts(const std::vector<TMount>& mounts);
// "Label (mount point)", "Local Disk (mount point)" without a label.
[[nodiscard]] std::string DriveName(const std::string& label, const std::string& mountPoint);

// One entry of a "folders" answer: "path", "name", "depth" 0, "id", "more".
[[nodiscard]] TJson FolderEntry(const std::string& path, const std::string& name,
                                TLocalFs& fs = SystemFs());
// The same for the subfolder `name` of an open folder, reached through it.
[[nodiscard]] TJson FolderEntry(const TFolder& parent, const std::string& path,
                                const std::string& name);
// The starting points of this computer: known folders that exist, then drives.
[[nodiscard]] TJson StartingPoints(TLocalFs& fs = SystemFs());
// The subfolders of a folder that a listing shows (no ".", "..", ignored
// names or symbolic links), sorted by CompareText.
[[nodiscard]] std::vector<std::string> Subfolders(const TFolder& folder);
[[nodiscard]] std::vector<std::string> Subfolders(const std::string& folder,
                                                  TLocalFs& fs = SystemFs());

// Appends the items of the folder's whole subtree, depth first, to items.
void ListTree(const std::string& root, const std::string& relative, TJson& items,
              TLocalFs& fs = SystemFs());
// The same items as the JSON text of their array, written as the folders are
// walked: what a "tree" answer sends, without a JSON value per item. Every
// folder below is reached through the open folder, never through a link.
void WriteTreeItems(const TFolder& folder, std::string& out);
void WriteTreeItems(const std::string& root, std::string& out, TLocalFs& fs = SystemFs());

} // namespace Ls
