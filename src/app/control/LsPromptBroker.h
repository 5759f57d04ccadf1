#pragma once
// Questions from background threads to the user: a computer that asks to be
// linked, a phone that asks to reset a passcode. The asking thread blocks in
// Ask; the view shows the question on its own thread and answers through a
// callable. At most one question is open: a second one is answered no at
// once, never queued behind it. A time-out or the asker's cancel closes the
// open question with no. The answer reaches the asker exactly once; an
// answer that arrives after the asker gave up does nothing.
//
// Everything but Ask runs on the view's thread; Ask reaches it only through
// the queue seam (see TQueueWork).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/LsStopEvent.h"
#include "sync/LsTools.h"

namespace Ls {

struct TPrompt {
    std::string Title;   // who asks: a computer's name, a phone's title
    std::string Code;    // the code both screens show
    bool Reset = false;  // a passcode reset rather than a link request
    bool Folder = false; // the reset concerns a folder
};

class TPromptBroker : public std::enable_shared_from_this<TPromptBroker> {
public:
    // Takes the user's answer; the first call counts, later ones do nothing.
    using TAnswer = std::function<void(bool yes)>;

    // Shows a question; the view calls answer once the user chose.
    std::function<void(const TPrompt&, TAnswer answer)> OnShow;
    // The open question was closed with no (time-out, the asker stopped);
    // the view takes it down.
    std::function<void(const TPrompt&)> OnClosed;
    // A question refused at once because another one is open.
    std::function<void(const TPrompt&)> OnRefused;

    // queue runs a piece of work on the view's thread.
    [[nodiscard]] static std::shared_ptr<TPromptBroker> Create(TQueueWork queue);

    // On a background thread: shows the question and waits for the answer,
    // at most waitMs and no longer than until cancel is set. False unless
    // the user said yes in time.
    [[nodiscard]] bool Ask(const TPrompt& prompt, TStopEvent& cancel, std::int64_t waitMs);

    // View thread: whether a question is open, and which.
    [[nodiscard]] bool IsOpen() const { return FOpen.has_value(); }
    [[nodiscard]] const TPrompt* Open() const { return FOpen ? &FOpen->Prompt : nullptr; }
    // View thread: answers the open question (false when none is open).
    bool AnswerOpen(bool yes);
    // View thread: closes the open question with no, as a time-out does.
    void CloseOpen();

private:
    struct TAsk;
    struct TOpenPrompt {
        TPrompt Prompt;
        std::shared_ptr<TAsk> Ask;
    };

    explicit TPromptBroker(TQueueWork queue) : FQueue(std::move(queue)) {}
    void Show(const TPrompt& prompt, const std::shared_ptr<TAsk>& ask);
    void Answered(const std::shared_ptr<TAsk>& ask, bool yes);
    void Close(const std::shared_ptr<TAsk>& ask);

    TQueueWork FQueue;
    std::optional<TOpenPrompt> FOpen; // view thread only
};

} // namespace Ls
