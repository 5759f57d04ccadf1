#pragma once
// Yes/no questions on the terminal: the text, the code to compare and what
// to type; the answer is a line on standard input, read by a thread of its
// own. One question at a time. With no terminal on standard input a
// question waits for an answer given from another terminal (/answer=) when
// RemoteAnswers is set, and is declined at once otherwise.
//
// Ask and the answers run under the view lock the caller passes in, so the
// answer callables run where the view's other work runs.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/LsTerminal.h"

namespace Ls {

class TTerminalAsk {
public:
    using TAnswer = std::function<void(bool yes)>;

    TTerminalAsk(TTerminal& terminal, std::recursive_mutex& viewLock);
    ~TTerminalAsk(); // stops reading
    TTerminalAsk(const TTerminalAsk&) = delete;
    TTerminalAsk& operator=(const TTerminalAsk&) = delete;

    // Starts reading standard input when it is a terminal.
    void Start();
    // Under the view lock. Asks; answer runs once: with the user's choice,
    // or false when there is no terminal, another question is open, input
    // ended, or waitMs (when above 0) passed without an answer.
    void Ask(const std::string& question, const std::string& code, const std::string& yesWord,
             TAnswer answer, std::int64_t waitMs = 0);
    // Under the view lock: the open question is dropped with "No answer:
    // cancelled." (its asker gave up).
    void Drop();
    [[nodiscard]] bool IsOpen() const { return FOpen.has_value(); }
    // Under the view lock: answers the open question as if typed here. A
    // yes must name the question's code; a no may name it. Open is false
    // when no question is open, CodeMatches false when the code named is
    // not the open question's (nothing is answered then).
    struct TRemoteAnswer {
        bool Open = false;
        bool CodeMatches = false;
    };
    TRemoteAnswer Answer(bool yes, const std::string& code);

    // Set before Start: questions may be answered from another terminal,
    // with this after the /answer= switch (the data folder's switch).
    bool RemoteAnswers = false;
    std::string RemoteSwitches;

    // Test seam: whether standard input counts as a terminal.
    std::function<bool()> IsTerminal;

private:
    struct TOpen {
        std::string YesWord;
        std::string Code; // digits only
        TAnswer Answer;
        std::int64_t Deadline = 0; // 0: none
    };

    void Read();
    void Settle(std::optional<bool> yes); // under the view lock; nullopt: no answer

    TTerminal& FTerminal;
    std::recursive_mutex& FViewLock;
    std::optional<TOpen> FOpen; // under the view lock
    bool FInputEnded = false;   // under the view lock
    bool FTerminalIn = false;
    std::atomic<bool> FStop{false};
    std::thread FReader;
};

} // namespace Ls
