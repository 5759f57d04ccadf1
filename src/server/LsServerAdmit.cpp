// Admission before proof and the code-linking gate (see LsServerAdmit.h).

#include "server/LsServerAdmit.h"

#include "server/LsServerConst.h"

namespace Ls {

namespace {

// Keeps the counts that decide who gets a place before proof, and rations linking by code, as
// plain state changes the caller must serialize. A connection passes through Arrive, Promote and
// Leave, which read its stage to know which of FWaiting, FServed, FStrangers and FUnproven to
// adjust, so a stage changed elsewhere would put them out of step. BeginCode and EndCode bracket
// one attempt on the gate, and CodeNotice later reports what EndCode recorded as abandoned. An
// address whose count falls to zero leaves the map.
void Unproven(std::map<std::string, int>& counts, const std::string& address, int change) {
    const auto found = counts.try_emplace(address, 0).first;
    found->second += change;
    if (found->second <= 0) counts.erase(found);
}

int UnprovenOf(const std::map<std::string, int>& counts, const std::string& address) {
    const auto found = counts.find(address);
    return found == counts.end() ? 0 : found->second;
}

} // namespace

bool TAdmission::Arrive(TConnection& connection, TConnection*& dropped) {
    dropped = nullptr;
    // Tested before anyone is dropped, so an address at its share of 3 is refused without costing
    // another connection its place.
    if (UnprovenOf(FUnproven, connection.address) >= ServerUnprovenPerAddress) return false;
    if (Waiting() >= ServerMaxPending) {
        // The oldest has had the longest to send its first frame: a caller
        // that means to talk has done so by now, a silent one has not.
        dropped = FWaiting.front();
        FWaiting.pop_front();
        Unproven(FUnproven, dropped->address, -1);
        // Gone makes a later Leave for this connection return at once, so its address is not
        // counted down twice.
        dropped->stage = TStage::Gone;
    }
    FWaiting.push_back(&connection);
    Unproven(FUnproven, connection.address, +1);
    connection.stage = TStage::Pending;
    return true;
}

bool TAdmission::Promote(TConnection& connection, TStage to) {
    if (connection.stage != TStage::Pending) return false;
    if (FServed >= ServerMaxServing ||
        (to == TStage::Stranger && FStrangers >= ServerMaxStrangers)) {
        return false;
    }
    // FUnproven stays as it is: a Stranger or Known connection still counts against its address
    // until Leave.
    FWaiting.remove(&connection);
    ++FServed;
    if (to == TStage::Stranger) ++FStrangers;
    connection.stage = to;
    return true;
}

// Gives back just what the old stage held. Stranger to Proven lowers FStrangers and FUnproven but
// keeps the serving slot; Proven to Gone then lowers FServed alone.
void TAdmission::Leave(TConnection& connection, TStage to) {
    const TStage from = connection.stage;
    if (from == TStage::Gone || from == to) return;
    if (from == TStage::Pending) FWaiting.remove(&connection);
    if (from == TStage::Stranger) --FStrangers;
    if (from != TStage::Pending && to == TStage::Gone) --FServed;
    if (from != TStage::Proven) Unproven(FUnproven, connection.address, -1);
    connection.stage = to;
}

bool BeginCode(TCodeGate& gate, std::int64_t now, int windowMs, int limit) {
    while (!gate.begun.empty() && now - gate.begun.front() >= windowMs) gate.begun.pop_front();
    // A refusal adds no entry, so asking again while refused does not lengthen the wait.
    if (gate.busy || int(gate.begun.size()) >= limit) return false;
    gate.busy = true;
    gate.begun.push_back(now);
    return true;
}

void EndCode(TCodeGate& gate, TCodeEnd end, const std::string& address) {
    if (!gate.busy) return;
    gate.busy = false;
    // One at a time: the newest entry, if the window still holds it, is this
    // attempt's. A link the user agreed to costs the next one nothing.
    if (end == TCodeEnd::Linked && !gate.begun.empty()) gate.begun.pop_back();
    if (end == TCodeEnd::Abandoned) {
        ++gate.untold;
        gate.lastAddress = address;
    }
}

std::string CodeNotice(TCodeGate& gate, std::int64_t now, int noticeMs, bool asking) {
    if (gate.untold == 0) return {};
    // Too early for another note: untold keeps its count, and the next note covers these attempts
    // as well.
    if (!asking && gate.told && now - gate.toldAt < noticeMs) return {};
    std::string text = AbandonedCodeText(gate.untold, gate.lastAddress);
    gate.untold = 0;
    gate.told = true;
    gate.toldAt = now;
    return text;
}

std::string AbandonedCodeText(int count, const std::string& address) {
    const std::string why = " If no one is linking a computer with this one, someone in this "
                            "network may be trying to come between two computers: link only "
                            "when both screens show the same code.";
    if (count == 1) {
        return "A computer at " + address +
               " began linking by code with this one and gave up before asking to link." + why;
    }
    return std::to_string(count) +
           " attempts to link by code with this computer were given up before asking to link, "
           "the last from " +
           address + "." + why;
}

} // namespace Ls
