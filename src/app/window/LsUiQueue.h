#pragma once
// The queue seam of the window: work that a background thread hands over
// runs on the UI thread, in the order it was handed over, as a queued call
// to a receiver that lives there. Once closed (the window goes), work handed
// over later is dropped; a detached job that ends after the window is gone
// cannot reach it.

#include <functional>
#include <memory>
#include <mutex>

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QObject>

#include "sync/LsTools.h"

namespace Ls {

class TUiQueue {
public:
    explicit TUiQueue(QObject* receiver) : FState(std::make_shared<TState>()) {
        FState->Receiver = receiver;
    }

    // The seam for the controller and the jobs; callable from any thread.
    [[nodiscard]] TQueueWork Work() const {
        return [state = FState](std::function<void()> work) {
            std::lock_guard guard(state->Lock);
            if (state->Receiver) {
                QMetaObject::invokeMethod(state->Receiver, std::move(work), Qt::QueuedConnection);
            }
        };
    }
    // UI thread: runs the work queued so far, and nothing else.
    void Pump() const {
        QObject* receiver = nullptr;
        {
            std::lock_guard guard(FState->Lock);
            receiver = FState->Receiver;
        }
        if (receiver) QCoreApplication::sendPostedEvents(receiver, QEvent::MetaCall);
    }
    // UI thread: nothing reaches the receiver from now on.
    void Close() {
        std::lock_guard guard(FState->Lock);
        FState->Receiver = nullptr;
    }

private:
    struct TState {
        std::mutex Lock;
        QObject* Receiver = nullptr;
    };
    std::shared_ptr<TState> FState;
};

} // namespace Ls
