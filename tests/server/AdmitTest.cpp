// Admission before proof and the code-linking gate as plain decisions: who
// waits, who is dropped for a newcomer, who gets a slot, and when linking by
// code is busy, driven by a clock of the test's own.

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

TEST(CodeGate, OneAttemptAtATimeAndAFewAWindow) {
    const int window = ServerCodeWindowMs, limit = ServerCodeAttempts;
    ASSERT_EQ(limit, 3);
    TCodeGate gate;
    struct TStep {
        const char* what;
        std::int64_t at;
        bool begin; // true: BeginCode; false: EndCode with `end`
        TCodeEnd end;
        bool admitted; // for a BeginCode
    };
    const TStep steps[] = {
        // one at a time
        {"first attempt", 0, true, {}, true},
        {"while it has its keys", 10, true, {}, false},
        {"it goes before asking", 20, false, TCodeEnd::Abandoned, false},
        // a few a window, failures counted
        {"second", 1000, true, {}, true},
        {"second declined", 1010, false, TCodeEnd::Declined, false},
        {"third", 2000, true, {}, true},
        {"third abandoned", 2010, false, TCodeEnd::Abandoned, false},
        {"a fourth within the window", 3000, true, {}, false},
        {"still within it", window - 1, true, {}, false},
        // the first left the window: one place
        {"after the first left", window, true, {}, true},
        {"that one links", window + 10, false, TCodeEnd::Linked, false},
        {"a link costs nothing", window + 20, true, {}, true},
        {"and links too", window + 30, false, TCodeEnd::Linked, false},
        {"again", window + 40, true, {}, true},
        {"abandoned", window + 50, false, TCodeEnd::Abandoned, false},
        {"now the window is full", window + 60, true, {}, false},
        {"until the second is out of it", window + 999, true, {}, false},
        {"the second left", window + 1000, true, {}, true},
    };
    for (const TStep& s : steps) {
        if (s.begin) {
            EXPECT_EQ(BeginCode(gate, s.at, window, limit), s.admitted) << s.what;
        } else {
            EXPECT_TRUE(gate.busy) << s.what;
            EndCode(gate, s.end, "10.0.0.7");
            EXPECT_FALSE(gate.busy) << s.what;
        }
    }
}

TEST(CodeGate, AbandonedAttemptsAreToldAtOnceThenTogetherAndBeforeAQuestion) {
    const int notice = ServerCodeNoticeMs;
    TCodeGate gate;
    const auto abandon = [&](std::int64_t at, const std::string& from) {
        ASSERT_TRUE(BeginCode(gate, at, 1, 100));
        EndCode(gate, TCodeEnd::Abandoned, from);
    };
    EXPECT_EQ(CodeNotice(gate, 0, notice, true), "") << "nothing to tell";
    abandon(0, "10.0.0.7");
    EXPECT_EQ(CodeNotice(gate, 0, notice, false), AbandonedCodeText(1, "10.0.0.7")) << "at once";
    abandon(100, "10.0.0.8");
    abandon(200, "10.0.0.9");
    EXPECT_EQ(CodeNotice(gate, 200, notice, false), "") << "not again within the interval";
    EXPECT_EQ(CodeNotice(gate, 300, notice, true), AbandonedCodeText(2, "10.0.0.9"))
        << "before the user is asked";
    EXPECT_EQ(CodeNotice(gate, 300, notice, true), "") << "told once";
    abandon(400, "10.0.0.7");
    EXPECT_EQ(CodeNotice(gate, 400, notice, false), "");
    EXPECT_EQ(CodeNotice(gate, 300 + notice, notice, false), AbandonedCodeText(1, "10.0.0.7"));
    // Declined and linked attempts are no news.
    ASSERT_TRUE(BeginCode(gate, 500 + notice, 1, 100));
    EndCode(gate, TCodeEnd::Declined, "10.0.0.7");
    ASSERT_TRUE(BeginCode(gate, 600 + notice, 1, 100));
    EndCode(gate, TCodeEnd::Linked, "10.0.0.7");
    EXPECT_EQ(CodeNotice(gate, 700 + 3 * notice, notice, true), "");
}

TEST(CodeGate, TheNoteSaysHowManyAndFromWhere) {
    const std::string why = " If no one is linking a computer with this one, someone in this "
                            "network may be trying to come between two computers: link only "
                            "when both screens show the same code.";
    EXPECT_EQ(AbandonedCodeText(1, "192.168.1.20"),
              "A computer at 192.168.1.20 began linking by code with this one and gave up "
              "before asking to link." +
                  why);
    EXPECT_EQ(AbandonedCodeText(7, "192.168.1.21"),
              "7 attempts to link by code with this computer were given up before asking to "
              "link, the last from 192.168.1.21." +
                  why);
}

} // namespace Ls::Test
