#pragma once
// Inside the phone simulator: the operation handlers and the path rules.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "LsPhoneSim.h"
#include "crypto/LsJsonFwd.h"
#include "files/LsLocalFs.h"

namespace Ls::PhoneSim {

struct TContext {
    TLocalFs* fs = &SystemFs(); // every file call of the phone goes through it
    std::string root;           // no trailing "/"
    std::string trash;   // "Recently Deleted", outside the root
    std::string partial; // interrupted writes kept for resume
    TPhoneSim::TSeams seams;
    std::int64_t dropAfter = -1; // this request's transfer drops after so many bytes
    std::function<void(const std::string&, const std::string&, std::int64_t)> onTransfer;
    std::function<void(TJson&)> onTree;
};

// Answers one request (not "bye"). False when the session must end: the link
// broke, the peer fell out of step, or a drop was asked for.
[[nodiscard]] bool HandleOp(TLink& link, const TJson& request, const TContext& context);
[[nodiscard]] bool Read(TLink& link, const TContext& context, const TJson& request);
[[nodiscard]] bool Write(TLink& link, const TContext& context, const TJson& request);

// A phone path made local: false for an empty (unless allowRoot), ".", ".."
// component, a backslash or NUL, or a symbolic link anywhere on the way.
[[nodiscard]] bool ResolvePath(TLocalFs& fs, const std::string& root, const std::string& path,
                               bool allowRoot, std::string& local);

// Listings and file facts.
[[nodiscard]] TJson FoldersAnswer(const TContext& context, const std::string& path);
[[nodiscard]] TJson TreeAnswer(const TContext& context, const std::string& path);
// The same answer as TreeAnswer's JSON text, written as the folders are
// walked; what a "tree" sends unless a test hook must see the answer first.
[[nodiscard]] std::string TreeAnswerText(const TContext& context, const std::string& path);
[[nodiscard]] TJson LocateAnswer(const TContext& context, std::int64_t id);
[[nodiscard]] std::int64_t FreeSpace(const TContext& context, const std::string& local);
[[nodiscard]] std::int64_t FileId(TLocalFs& fs, const std::string& local);
// Moves an item into the trash folder under a fresh name.
[[nodiscard]] bool MoveToTrash(TLocalFs& fs, const std::string& trash, const std::string& local);

} // namespace Ls::PhoneSim
