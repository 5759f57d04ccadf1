#pragma once
// The operation catalogue as the requesting side sees it: one builder per
// request (fields in wire order) and one lenient reader per answer. A reader
// given a null or error answer returns its defaults; check Ls::JsonError first.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/LsCodec.h"
#include "crypto/LsJsonFwd.h"

namespace Ls {

// --- Requests ---
// "path" only when not empty: empty asks for the starting points.
[[nodiscard]] TJson FoldersRequest(std::string_view path = {});
[[nodiscard]] TJson LocateRequest(std::int64_t id);
[[nodiscard]] TJson PlanRequest(std::int64_t files, std::int64_t bytes);
[[nodiscard]] TJson ChangedRequest(const std::vector<std::string>& folders);

// One folder pair the sender has with the receiver, for "pairs".
struct TPairFolder {
    std::string path;    // the folder on the receiving device, in its path form
    std::int64_t id = 0; // its file id as last learned from the receiver
    std::string peer;    // the sender's folder in wire form; sent to computers only
};
[[nodiscard]] TJson PairsRequest(const std::vector<TPairFolder>& folders, bool toComputer);
[[nodiscard]] TJson TreeRequest(std::string_view path);
[[nodiscard]] TJson ReadRequest(std::string_view path, std::int64_t offset);
[[nodiscard]] TJson WriteRequest(std::string_view path, std::int64_t size, std::int64_t modified,
                                 bool resume = true);
[[nodiscard]] TJson MkdirRequest(std::string_view path);
[[nodiscard]] TJson MoveRequest(std::string_view path, std::string_view to);
[[nodiscard]] TJson DeleteRequest(std::string_view path);
[[nodiscard]] TJson RecoverRequest(bool confirm);
[[nodiscard]] TJson ByeRequest();
[[nodiscard]] TJson InfoRequest();

// --- Answers ---
struct TFolderEntry {
    std::string path;
    std::string name;
    int depth = 0;
    std::int64_t id = 0;
    bool more = false;
};
// Every object element of "folders"; other elements are skipped.
[[nodiscard]] std::vector<TFolderEntry> ReadFolders(const TJson* answer);

// "locate": the folder's present path; empty when missing.
[[nodiscard]] std::string ReadLocate(const TJson* answer);

struct TTreeItem {
    std::string p;      // relative path, "/"-separated; outside input: check before use
    bool d = false;     // folder
    std::int64_t s = 0; // size
    std::int64_t m = 0; // last-write time, ms since 1970 UTC
    std::int64_t i = 0; // file id
    bool b = false;     // a browser download of this name is in progress beside it
};
struct TTreeAnswer {
    std::int64_t id = 0;
    std::vector<TTreeItem> items;
    std::int64_t free = -1;
};
[[nodiscard]] TTreeAnswer ReadTree(const TJson* answer);

struct TReadAnswer {
    std::int64_t size = -1; // -1 when missing
    std::int64_t m = 0;
};
[[nodiscard]] TReadAnswer ReadReadAnswer(const TJson* answer);

// First answer of "write".
struct TWriteReady {
    bool ready = false;
    std::int64_t offset = 0;
};
[[nodiscard]] TWriteReady ReadWriteReady(const TJson* answer);

// "ok" answers: "write" (final), "mkdir", "move", "delete", "plan", "pairs", "changed".
struct TDoneAnswer {
    bool ok = false;
    std::int64_t i = 0; // file id ("write", "mkdir", "move")
    std::int64_t m = 0; // stored time ("write")
    std::string bin;    // "network" when a computer used a network trash folder ("delete")
};
[[nodiscard]] TDoneAnswer ReadDone(const TJson* answer);

// "recover": seconds since 1970 UTC after which a new passcode can be set; 0 when missing.
[[nodiscard]] std::int64_t ReadRecover(const TJson* answer);

struct TInfoAnswer {
    std::string name;
    std::string model;
    std::int64_t free = -1;
    bool main = false;
};
[[nodiscard]] TInfoAnswer ReadInfo(const TJson* answer);

// An error answer as the answering side sends it: "error", then "message"
// (the word again when there is nothing more to say).
[[nodiscard]] TJson ErrorAnswer(std::string_view word, std::string_view message = {});

} // namespace Ls
