// The prompt protocol between background threads and the view: one question
// open at a time, a second refused at once, time-out and cancel close it
// with no, the answer reaches the asker once, and an answer that comes after
// the asker gave up does no harm.

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "app/control/LsPromptBroker.h"
#include "control/ControlTestSupport.h"

namespace Ls::Test {
namespace {

// A view that remembers what it was shown, refused and closed.
struct TPromptView {
    std::vector<TPrompt> Shown, Refused, Closed;
    std::vector<TPromptBroker::TAnswer> Answers;

    void Attach(TPromptBroker& broker) {
        broker.OnShow = [this](const TPrompt& prompt, TPromptBroker::TAnswer answer) {
            Shown.push_back(prompt);
            Answers.push_back(std::move(answer));
        };
        broker.OnRefused = [this](const TPrompt& prompt) { Refused.push_back(prompt); };
        broker.OnClosed = [this](const TPrompt& prompt) { Closed.push_back(prompt); };
    }
};

// A broker with its view.
struct TRig {
    TViewLoop View;
    std::shared_ptr<TPromptBroker> Broker = TPromptBroker::Create(View.Queue());
    TPromptView Shown;
    TRig() { Shown.Attach(*Broker); }
};

// One asking thread and its result.
struct TAsker {
    TStopEvent Cancel;
    std::atomic<bool> Done{false};
    std::atomic<bool> Result{false};
    std::thread Thread;

    void Start(TPromptBroker& broker, const TPrompt& prompt, std::int64_t waitMs) {
        Thread = std::thread([this, &broker, prompt, waitMs] {
            Result = broker.Ask(prompt, Cancel, waitMs);
            Done = true;
        });
    }
    ~TAsker() {
        Cancel.Set();
        if (Thread.joinable()) Thread.join();
    }
};

const TPrompt Link{"Anna's laptop", "123456", false, false};
const TPrompt Reset{"Anna's iPhone", "654321", true, true};

TEST(PromptBroker, AnswersReachTheAskerOnce) {
    struct TCase {
        const char* why;
        std::vector<bool> answers; // given in order; the first counts
        bool expected;
    };
    const TCase cases[] = {
        {"yes", {true}, true},
        {"no", {false}, false},
        {"a second answer changes nothing", {true, false}, true},
        {"nor after a no", {false, true}, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.why);
        TRig rig;
        auto& [view, broker, shown] = rig;
        TAsker asker;
        asker.Start(*broker, Link, Long);
        ASSERT_TRUE(view.PumpUntil([&] { return !shown.Shown.empty(); }));
        EXPECT_EQ(shown.Shown[0].Title, Link.Title);
        EXPECT_EQ(shown.Shown[0].Code, Link.Code);
        EXPECT_TRUE(broker->IsOpen());
        for (const bool answer : c.answers) shown.Answers[0](answer);
        EXPECT_FALSE(broker->IsOpen()) << "the slot is free before the asker learns the answer";
        ASSERT_TRUE(WaitFor([&] { return asker.Done.load(); }));
        EXPECT_EQ(asker.Result.load(), c.expected);
        view.Pump();
        EXPECT_TRUE(shown.Closed.empty());
    }
}

TEST(PromptBroker, ASecondQuestionIsRefusedAtOnceAndTheFirstStays) {
    TRig rig;
    auto& [view, broker, shown] = rig;
    TAsker first, second;
    first.Start(*broker, Link, Long);
    ASSERT_TRUE(view.PumpUntil([&] { return broker->IsOpen(); }));
    second.Start(*broker, Reset, Long);
    ASSERT_TRUE(view.PumpUntil([&] { return second.Done.load(); }));
    EXPECT_FALSE(second.Result.load());
    ASSERT_EQ(shown.Refused.size(), 1u);
    EXPECT_TRUE(shown.Refused[0].Reset);
    EXPECT_EQ(shown.Shown.size(), 1u);
    ASSERT_NE(broker->Open(), nullptr);
    EXPECT_EQ(broker->Open()->Title, Link.Title);

    EXPECT_TRUE(broker->AnswerOpen(true));
    ASSERT_TRUE(WaitFor([&] { return first.Done.load(); }));
    EXPECT_TRUE(first.Result.load());
    EXPECT_FALSE(broker->AnswerOpen(true)) << "nothing is open any more";
}

TEST(PromptBroker, TimeOutAndCancelCloseTheQuestionWithNo) {
    for (const bool byCancel : {false, true}) {
        SCOPED_TRACE(byCancel ? "cancel" : "time-out");
        TRig rig;
        auto& [view, broker, shown] = rig;
        TAsker asker;
        const auto start = std::chrono::steady_clock::now();
        asker.Start(*broker, Reset, byCancel ? Long : 1000);
        ASSERT_TRUE(view.PumpUntil([&] { return broker->IsOpen(); }));
        if (byCancel) asker.Cancel.Set();
        ASSERT_TRUE(view.PumpUntil([&] { return asker.Done.load() && !shown.Closed.empty(); }));
        EXPECT_FALSE(asker.Result.load());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_FALSE(broker->IsOpen());
        EXPECT_TRUE(shown.Closed[0].Folder);

        // The user answers a question that is gone: nothing happens, and
        // the next question opens normally.
        shown.Answers[0](true);
        EXPECT_FALSE(asker.Result.load());
        TAsker next;
        next.Start(*broker, Link, Long);
        ASSERT_TRUE(view.PumpUntil([&] { return shown.Shown.size() == 2; }));
        shown.Answers[1](false);
        ASSERT_TRUE(WaitFor([&] { return next.Done.load(); }));
        EXPECT_FALSE(next.Result.load());
    }
}

// The asker gives up while its question is still on its way to the view:
// the late show and a late answer do no harm.
TEST(PromptBroker, AnAnswerAfterTheAskerGaveUpDoesNoHarm) {
    TRig rig;
    auto& [view, broker, shown] = rig;
    TAsker asker;
    asker.Start(*broker, Link, 50);
    ASSERT_TRUE(WaitFor([&] { return asker.Done.load(); }));
    EXPECT_FALSE(asker.Result.load());
    view.Pump(); // the show and the close arrive late
    EXPECT_FALSE(broker->IsOpen());
    EXPECT_TRUE(shown.Shown.empty()) << "a question nobody waits for is not shown";
    EXPECT_TRUE(shown.Closed.empty());
}

// Without a view to show it, a question is answered no at once.
TEST(PromptBroker, WithoutAViewEveryQuestionIsNo) {
    auto broker = TPromptBroker::Create({}); // direct calls, no OnShow
    TStopEvent cancel;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(broker->Ask(Link, cancel, Long));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

} // namespace
} // namespace Ls::Test
