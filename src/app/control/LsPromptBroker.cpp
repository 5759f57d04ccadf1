#include "app/control/LsPromptBroker.h"

#include <condition_variable>
#include <mutex>

#include "core/LsText.h"

namespace Ls {

// Shared by the asking thread and the view's answer, so either may let go
// first. Settled once: by the user's answer or by the asker giving up.
struct TPromptBroker::TAsk {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Done = false;
    bool Accepted = false;

    // First call wins; true when this call settled it.
    bool Settle(bool yes) {
        std::lock_guard guard(Lock);
        if (Done) return false;
        Done = true;
        Accepted = yes;
        Changed.notify_all();
        return true;
    }
    bool IsDone() {
        std::lock_guard guard(Lock);
        return Done;
    }
    void Wake() {
        std::lock_guard guard(Lock);
        Changed.notify_all();
    }
};

std::shared_ptr<TPromptBroker> TPromptBroker::Create(TQueueWork queue) {
    return std::shared_ptr<TPromptBroker>(new TPromptBroker(std::move(queue)));
}

bool TPromptBroker::Ask(const TPrompt& prompt, TStopEvent& cancel, std::int64_t waitMs) {
    auto ask = std::make_shared<TAsk>();
    const std::weak_ptr<TPromptBroker> self = weak_from_this();
    const auto run = [this](std::function<void()> work) {
        if (FQueue) {
            FQueue(std::move(work));
        } else {
            work();
        }
    };
    run([self, prompt, ask] {
        if (const auto broker = self.lock()) {
            broker->Show(prompt, ask);
        } else {
            ask->Settle(false);
        }
    });
    const auto waker = cancel.OnSet([ask] { ask->Wake(); });
    const std::int64_t deadline = MonotonicMs() + waitMs;
    {
        std::unique_lock guard(ask->Lock);
        for (;;) {
            if (ask->Done) return ask->Accepted;
            const std::int64_t left = deadline - MonotonicMs();
            if (cancel.IsSet() || left <= 0) break;
            ask->Changed.wait_for(guard, std::chrono::milliseconds(left));
        }
    }
    // Time-out or cancel. An answer may have come in between: it counts.
    if (!ask->Settle(false)) return ask->Accepted;
    run([self, ask] {
        if (const auto broker = self.lock()) broker->Close(ask);
    });
    return false;
}

void TPromptBroker::Show(const TPrompt& prompt, const std::shared_ptr<TAsk>& ask) {
    if (ask->IsDone()) return; // the asker gave up before the view got to it
    if (FOpen || !OnShow) {
        ask->Settle(false);
        if (FOpen && OnRefused) OnRefused(prompt);
        return;
    }
    FOpen = TOpenPrompt{prompt, ask};
    const std::weak_ptr<TPromptBroker> self = weak_from_this();
    OnShow(prompt, [self, ask](bool yes) {
        if (const auto broker = self.lock()) {
            broker->Answered(ask, yes);
        } else {
            ask->Settle(false);
        }
    });
}

void TPromptBroker::Answered(const std::shared_ptr<TAsk>& ask, bool yes) {
    // The open slot is freed before the asker learns the answer, so a
    // question that follows at once finds it free.
    if (FOpen && FOpen->Ask == ask) FOpen.reset();
    ask->Settle(yes);
}

void TPromptBroker::Close(const std::shared_ptr<TAsk>& ask) {
    if (!FOpen || FOpen->Ask != ask) return; // already answered
    const TPrompt prompt = FOpen->Prompt;
    FOpen.reset();
    if (OnClosed) OnClosed(prompt);
}

bool TPromptBroker::AnswerOpen(bool yes) {
    if (!FOpen) return false;
    Answered(FOpen->Ask, yes);
    return true;
}

void TPromptBroker::CloseOpen() {
    if (!FOpen) return;
    const std::shared_ptr<TAsk> ask = FOpen->Ask;
    ask->Settle(false);
    Close(ask);
}

} // namespace Ls
