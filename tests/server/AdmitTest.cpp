// Admission before proof as plain decisions: who waits, who is dropped for a
// newcomer, who gets a slot.

#include <gtest/gtest.h>

#include <deque>

#include "server/LsServerAdmit.h"
#include "server/LsServerConst.h"

namespace Ls::Test {

namespace {

// Connections that live as long as the test; their links are never touched.
struct TCrowd {
    std::deque<TConnection> All;
    TConnection& Make(const std::string& address) {
        All.push_back(TConnection{nullptr, address, TStage::Gone});
        return All.back();
    }
};

} // namespace

TEST(Admission, TheOldestWaitingCallerMakesRoomForANewcomer) {
    TAdmission admission;
    TCrowd crowd;
    std::vector<TConnection*> waiting;
    // Silent callers fill every waiting place, a few per address.
    for (int i = 0; i < ServerMaxPending; ++i) {
        TConnection& c = crowd.Make("10.0.0." + std::to_string(i / ServerUnprovenPerAddress));
        TConnection* dropped = nullptr;
        ASSERT_TRUE(admission.Arrive(c, dropped));
        EXPECT_EQ(dropped, nullptr);
        waiting.push_back(&c);
    }
    // A newcomer from elsewhere gets in; the first of them goes.
    TConnection& linked = crowd.Make("10.0.1.1");
    TConnection* dropped = nullptr;
    ASSERT_TRUE(admission.Arrive(linked, dropped));
    EXPECT_EQ(dropped, waiting[0]);
    EXPECT_EQ(waiting[0]->stage, TStage::Gone);
    EXPECT_EQ(admission.Waiting(), ServerMaxPending);
    // The dropped one cannot take a slot later, and its end counts nothing twice.
    EXPECT_FALSE(admission.Promote(*waiting[0], TStage::Known));
    admission.Leave(*waiting[0], TStage::Gone);
    EXPECT_EQ(admission.Waiting(), ServerMaxPending);
    // The newcomer sends its first frame and is served.
    EXPECT_TRUE(admission.Promote(linked, TStage::Known));
    EXPECT_EQ(admission.Waiting(), ServerMaxPending - 1);
    EXPECT_EQ(admission.Served(), 1);
    // Its address had one place freed by the drop: the first address may
    // come again once, then holds its share.
    TConnection* none = nullptr;
    EXPECT_TRUE(admission.Arrive(crowd.Make("10.0.0.0"), none));
    EXPECT_FALSE(admission.Arrive(crowd.Make("10.0.0.0"), none));
}

TEST(Admission, SlotsLeaveRoomForLinkedComputersAndProofFreesTheAddress) {
    TAdmission admission;
    TCrowd crowd;
    TConnection* dropped = nullptr;
    std::vector<TConnection*> strangers;
    for (int i = 0; i < ServerMaxStrangers + 1; ++i) {
        TConnection& c = crowd.Make("10.0.2." + std::to_string(i));
        ASSERT_TRUE(admission.Arrive(c, dropped));
        strangers.push_back(&c);
    }
    for (int i = 0; i < ServerMaxStrangers; ++i) {
        EXPECT_TRUE(admission.Promote(*strangers[i], TStage::Stranger)) << i;
    }
    EXPECT_FALSE(admission.Promote(*strangers.back(), TStage::Stranger)) << "room for linked ones";
    // Three callers from one linked computer's address; two slots are left.
    ASSERT_EQ(ServerMaxServing - ServerMaxStrangers, 2);
    std::vector<TConnection*> known;
    for (int i = 0; i < ServerUnprovenPerAddress; ++i) {
        TConnection& c = crowd.Make("10.0.3.1");
        ASSERT_TRUE(admission.Arrive(c, dropped));
        known.push_back(&c);
    }
    EXPECT_TRUE(admission.Promote(*known[0], TStage::Known));
    EXPECT_TRUE(admission.Promote(*known[1], TStage::Known));
    EXPECT_FALSE(admission.Promote(*known[2], TStage::Known)) << "all six slots taken";
    // Proven computers no longer count against their address.
    admission.Leave(*known[0], TStage::Proven);
    admission.Leave(*known[1], TStage::Proven);
    admission.Leave(*known[2], TStage::Gone);
    for (int i = 0; i < ServerUnprovenPerAddress; ++i) {
        EXPECT_TRUE(admission.Arrive(crowd.Make("10.0.3.1"), dropped)) << i;
    }
    // A stranger's end frees a slot for the one that waited.
    admission.Leave(*strangers[0], TStage::Gone);
    admission.Leave(*known[1], TStage::Gone);
    EXPECT_TRUE(admission.Promote(*strangers.back(), TStage::Stranger));
}

} // namespace Ls::Test
