// Admission before proof (see LsServerAdmit.h).

#include "server/LsServerAdmit.h"

#include "server/LsServerConst.h"

namespace Ls {

namespace {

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
    if (UnprovenOf(FUnproven, connection.address) >= ServerUnprovenPerAddress) return false;
    if (Waiting() >= ServerMaxPending) {
        // The oldest has had the longest to send its first frame: a caller
        // that means to talk has done so by now, a silent one has not.
        dropped = FWaiting.front();
        FWaiting.pop_front();
        Unproven(FUnproven, dropped->address, -1);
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
    FWaiting.remove(&connection);
    ++FServed;
    if (to == TStage::Stranger) ++FStrangers;
    connection.stage = to;
    return true;
}

void TAdmission::Leave(TConnection& connection, TStage to) {
    const TStage from = connection.stage;
    if (from == TStage::Gone || from == to) return;
    if (from == TStage::Pending) FWaiting.remove(&connection);
    if (from == TStage::Stranger) --FStrangers;
    if (from != TStage::Pending && to == TStage::Gone) --FServed;
    if (from != TStage::Proven) Unproven(FUnproven, connection.address, -1);
    connection.stage = to;
}

} // namespace Ls
