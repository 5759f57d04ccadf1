#pragma once
// The dialogs the main window opens: the add-phone, add-computer and
// add-pair windows, and the prompt through which a computer's link request
// or a phone's passcode reset is answered. The main window knows them only
// through these functions.

#include <functional>
#include <string>

#include "app/control/LsPromptBroker.h"

class QWidget;

namespace Ls {

class TAppController;

// What a linking window ended with: OK and the device it linked.
struct TLinkResult {
    bool Ok = false;
    std::string LinkedId;
    std::string LinkedTitle;
};

// Modal; they return when the window closes.
[[nodiscard]] TLinkResult RunAddPhone(QWidget* owner, TAppController& controller,
                                      const std::string& testLinkFile);
[[nodiscard]] TLinkResult RunAddComputer(QWidget* owner, TAppController& controller);
// True when a pair was added.
[[nodiscard]] bool RunAddPair(QWidget* owner, TAppController& controller,
                              const std::string& deviceId);

// Opens the prompt without waiting for it and returns it; answer is called
// exactly once with the user's choice, or with no when the prompt is closed
// otherwise (closing the returned window answers no).
QWidget* OpenLinkPrompt(QWidget* owner, const TPrompt& prompt, std::function<void(bool)> answer);
// Answers an open prompt as its buttons do (an answer given elsewhere, such
// as a terminal's /answer): its answer callable runs and it closes.
void AnswerLinkPrompt(QWidget* prompt, bool yes);

// Test seam: called with each add-phone, add-computer or add-pair window as
// it is shown, before its job starts; tests reach the modal window here.
inline std::function<void(QWidget* dialog)> DialogOpened;

} // namespace Ls
