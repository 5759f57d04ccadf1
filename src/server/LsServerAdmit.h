#pragma once
// Who gets the server's attention before anyone has proven who they are:
// the connections waiting for their first frame, the serving slots, the
// share of one address, and linking by code, which is one attempt at a time
// and a few a window server-wide. Plain records and decisions without I/O or
// locks, the time passed in: the server keeps one of each under its mutex,
// aborts the links they name and raises the notes they give.

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <string>

namespace Ls {

class TLink;

// Where a connection stands in the admission counts.
enum class TStage {
    Pending,  // waiting for its first frame: no serving slot yet
    Stranger, // a code pairing before the user's consent
    Known,    // a linked computer before its hello proved it
    Proven,   // linked, or proven by its hello
    Gone      // ended, or dropped to make room
};

struct TConnection {
    TLink* link = nullptr; // owned by the connection's thread, aborted when dropped
    std::string address;   // the caller's IPv4 address, dotted
    TStage stage = TStage::Pending;
};

class TAdmission {
public:
    // A new connection, Pending. False (not admitted) when its address holds
    // its share of unproven connections already. When every waiting place is
    // taken, the oldest waiting connection makes room rather than the
    // newcomer: it is given in `dropped` (already Gone) for the caller to
    // abort, so silent strangers cannot keep a linked computer out.
    [[nodiscard]] bool Arrive(TConnection& connection, TConnection*& dropped);
    // From waiting to a serving slot, as a Stranger or Known; false when no
    // slot is left for it, or when it was dropped meanwhile.
    [[nodiscard]] bool Promote(TConnection& connection, TStage to);
    // Proven (it no longer counts against its address) or Gone (it ended).
    void Leave(TConnection& connection, TStage to);

    [[nodiscard]] int Waiting() const { return int(FWaiting.size()); }
    [[nodiscard]] int Served() const { return FServed; }

private:
    std::list<TConnection*> FWaiting; // oldest first
    int FServed = 0;                  // past the first frame, strangers included
    int FStrangers = 0;
    std::map<std::string, int> FUnproven; // by address: waiting and strangers
};

// How an attempt that BeginCode let in ended.
enum class TCodeEnd {
    Linked,   // the user agreed and the computer was stored: not counted
    Declined, // the user was asked and said no (or could not be asked)
    Abandoned // it had its keys and went before asking the user
};

// Linking by code, server-wide. A middleman between two computers who drops
// every attempt whose code does not match the other screen's and tries again
// would need about a million attempts for a match; one at a time and a few
// a window keep it to a handful within one pairing wait.
struct TCodeGate {
    bool busy = false;              // an attempt has its keys, until it ends
    std::deque<std::int64_t> begun; // ticks at which the window's attempts began
    int untold = 0;                 // abandoned attempts the user has not heard of
    std::string lastAddress;        // where the last of them came from
    bool told = false;              // a note was given at toldAt
    std::int64_t toldAt = 0;
};

// Whether an attempt may have its keys now: false (the refusal "busy")
// while another has them, or when `limit` attempts began within the last
// windowMs. True marks it begun and the gate busy.
[[nodiscard]] bool BeginCode(TCodeGate& gate, std::int64_t now, int windowMs, int limit);
// The attempt that BeginCode let in has ended, from that address.
void EndCode(TCodeGate& gate, TCodeEnd end, const std::string& address);
// The note the user is due now about abandoned attempts, empty when none:
// the first at once, later ones together at most once per noticeMs, and
// every untold one before the user is asked about a link (`asking`).
[[nodiscard]] std::string CodeNotice(TCodeGate& gate, std::int64_t now, int noticeMs, bool asking);
// "A computer at <address> began linking by code ..." for one, "<n>
// attempts ..." for more.
[[nodiscard]] std::string AbandonedCodeText(int count, const std::string& address);

} // namespace Ls
