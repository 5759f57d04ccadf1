#pragma once
// Every port, limit, size and time-out of the peer server in one place.

#include <cstdint>

#include "link/LsLinkConst.h"

namespace Ls {

// Listening: the first free port of this range, tried in ascending order.
inline constexpr int ServerFirstPort = 52611;
inline constexpr int ServerLastPort = 52630;
inline constexpr int ServerBacklog = 8;
// Connections served at once; the next one is closed as soon as it arrives.
inline constexpr int ServerMaxServing = 6;
// Of those, at most this many may be strangers (a code pairing before the
// user's consent), so that linked computers always find room.
inline constexpr int ServerMaxStrangers = 4;
// Connections still waiting for their first frame: they hold no serving
// slot, so that silent connections cannot lock anyone out; when all these
// places are taken, the oldest waiting one is dropped for the newcomer ...
inline constexpr int ServerMaxPending = 16;
// ... one address may hold at most this many connections that have not
// proven who they are (waiting for the first frame, or strangers) ...
inline constexpr int ServerUnprovenPerAddress = 3;
// ... and a caller that does not send its first frame within this is closed.
inline constexpr int ServerFirstFrameMs = 3000;

// Linking by code, server-wide: one attempt at a time has its keys (from the
// reply until the user answered or it ended), and at most this many may
// begin within the window; beyond either, the refusal "busy" (code 1). An
// attempt the user agreed to is not counted; one that went before asking
// the user is, as a failure.
inline constexpr int ServerCodeAttempts = 3;
inline constexpr int ServerCodeWindowMs = 60000;
// Attempts that went before asking are told to the user: the first at once,
// later ones together at most this often, all untold ones before a question.
inline constexpr int ServerCodeNoticeMs = 60000;
// What such a note shows in place of a pair's title.
inline constexpr const char* ServerCodeNoticeTitle = "Link a computer";

// What this computer says about itself.
inline constexpr const char* ServerModel = "Linux";
inline constexpr const char* ServerAppVersion = "1.0";
inline constexpr const char* ServerInstancePrefix = "Larkspan-";

// File contents move in blocks of this size.
inline constexpr std::int64_t ServerBlockSize = 1048576;
// A "write" must leave this much free on the target's volume.
inline constexpr std::int64_t ServerFreeReserve = 104857600;
// Incoming file copies are named ".lssync-<hash16>-<size>-<m>.tmp".
inline constexpr const char* ServerTempPrefix = ".lssync-";
inline constexpr const char* ServerTempSuffix = ".tmp";
// A temporary of that form whose last write is older than this was abandoned
// (72 hours, as the sync engine's own); "tree" removes it.
inline constexpr std::int64_t ServerTempMaxAgeMs = 259200000;

// Every wait of the server. The program always uses the defaults; tests
// shorten them through TSyncServer::Timing before Start.
struct TServerTiming {
    int acceptWaitMs = 500;       // longest select() of the accept loop
    int handshakeMs = 10000;      // first frame and handshake in all, however slowly sent
    int sessionTimeoutMs = 60000; // wait for the next request of a session
    int linkPromptMs = 150000;    // mode 3: the caller's hello, in all (its user may be slow)
    int notifyWaitMs = 500;       // longest sleep of the notify loop
    int quietMs = 2000;           // a notice goes out when the last change is this old
    int echoWindowMs = 10000;     // touched paths still count this long after a session
    int startOffsetMs = -2000;    // Start dates every first notice this far back
    int stopRoundMs = 50;         // Stop re-aborts links this often ...
    int stopRounds = 100;         // ... this many times (5 s) before giving up
    TLinkTiming link;             // of every link it accepts or opens

    // Before anyone has proven who they are.
    int firstFrameMs = ServerFirstFrameMs; // a caller's first frame, however slowly sent
    int codeWindowMs = ServerCodeWindowMs; // ServerCodeAttempts code links may begin within this
    int codeNoticeMs = ServerCodeNoticeMs; // notes of abandoned code links at most this often
};

} // namespace Ls
