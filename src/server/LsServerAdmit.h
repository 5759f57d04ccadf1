#pragma once
// Who gets the server's attention before anyone has proven who they are:
// the connections waiting for their first frame, the serving slots and the
// share of one address. Plain records and decisions without I/O or locks:
// the server keeps one under its mutex.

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

} // namespace Ls
