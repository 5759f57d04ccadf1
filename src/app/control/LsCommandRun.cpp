// The command server: a request is parsed on the connection's thread, run
// on the view's thread, and its answer lines are carried back to the
// connection, with a sign of life while a command takes long.

#include <condition_variable>
#include <deque>
#include <filesystem>

#include "app/control/LsCommandInternal.h"
#include "app/control/LsCommands.h"
#include "app/control/LsController.h"
#include "app/control/LsLinkJobs.h"
#include "core/LsText.h"
#include "crypto/LsCodec.h"
#include "crypto/LsCrypto.h"
#include "crypto/LsJson.h"
#include "files/LsPaths.h"

namespace Ls {

using namespace CommandText;

// With an empty queue, Post runs work at once on the thread that calls it, so handlers must not
// count on having returned to the event loop in between.
TCommandServer::TCommandServer(TAppController& controller, TQueueWork queue)
    : FController(controller), FQueue(std::move(queue)) {}

TCommandServer::~TCommandServer() {
    *FAlive = false;
    // Job threads hold a pointer to this object, so they have to end before its members go.
    // Nothing here cancels them: that is what Stop does, and without it this waits as long as the
    // jobs take.
    Join();
}

// Hands work to the view's thread. The work holds its own share of the alive flag and checks it
// when it runs, not when it is queued, so what is still queued after the destructor does nothing.
void TCommandServer::Post(std::function<void()> work) {
    auto guarded = [alive = FAlive, work = std::move(work)] {
        if (*alive) work();
    };
    if (FQueue) {
        FQueue(std::move(guarded));
    } else {
        guarded();
    }
}

void TCommandServer::Out(const TCallPtr& call, const std::string& text) {
    std::lock_guard guard(call->Lock);
    // Once a call has ended, further lines are dropped. A handler that finishes after Stop has
    // failed its call therefore adds nothing behind the End line.
    if (call->Ended) return;
    call->Lines.push_back(AnswerLineText({TAnswerLine::TKind::Out, text}));
    call->Changed.notify_all();
}

// In JSON the failure goes out as an ordinary Out line with ok false, so a script reads one
// stream; in plain text it is an Err line. Both end the call with CommandFailed.
void TCommandServer::Fail(const TCallPtr& call, const std::string& text, bool json) {
    if (json) {
        TJson doc = TJson::object();
        doc["ok"] = false;
        doc["error"] = text;
        Out(call, JsonText(doc));
    } else {
        std::lock_guard guard(call->Lock);
        if (call->Ended) return;
        call->Lines.push_back(AnswerLineText({TAnswerLine::TKind::Err, Safe(text, PathChars * 2)}));
        call->Changed.notify_all();
    }
    End(call, CommandFailed);
}

// The first End wins. The End line is queued and Ended is set under one lock, so Serve cannot see
// a call as ended without finding its last line in the queue.
void TCommandServer::End(const TCallPtr& call, int code) {
    std::lock_guard guard(call->Lock);
    if (call->Ended) return;
    call->Lines.push_back(AnswerLineText({TAnswerLine::TKind::End, {}, code}));
    call->Ended = true;
    call->Changed.notify_all();
}

// A command that did something: its line in plain text, or a JSON
// document that says ok with the message and what jsonText adds.
void TCommandServer::Done(const TCallPtr& call, const std::string& text, bool json,
                          const std::string& jsonText) {
    if (json) {
        TJson doc = TJson::object();
        doc["ok"] = true;
        doc["message"] = text;
        if (!jsonText.empty()) {
            if (auto extra = JsonParse(jsonText); extra && extra->is_object()) {
                // Added after ok and message, so a key of the same name in jsonText would replace
                // them. Text that does not parse to an object is left out.
                for (auto& [key, value] : extra->items()) doc[key] = value;
            }
        }
        Out(call, JsonText(doc));
    } else {
        Out(call, Safe(text, PathChars * 2));
    }
    End(call, CommandOk);
}

// Runs on the connection's thread until the call has ended or the other side is gone. The handler
// fills the call's queue from another thread, and this loop alone empties it.
void TCommandServer::Serve(const std::string& request,
                           const std::function<bool(const std::string&)>& send) {
    TCommandRequest parsed;
    // Without a parsed request it is not known whether JSON was wanted, so the answer is plain,
    // and it is sent directly as there is no call yet.
    if (!ParseCommandRequest(request, parsed)) {
        (void)send(AnswerLineText({TAnswerLine::TKind::Err, "The command could not be read."}));
        (void)send(AnswerLineText({TAnswerLine::TKind::End, {}, CommandFailed}));
        return;
    }
    auto call = std::make_shared<TCall>();
    call->Json = parsed.Json;
    {
        std::lock_guard guard(FCallLock);
        // The check and the registration share one lock with Stop: either Stop finds the call in
        // FCalls and ends it, or the call sees FStopped here. None can slip in between and wait
        // for an answer that never comes.
        if (FStopped) {
            Fail(call, StoppingText, parsed.Json);
        } else {
            FCalls.push_back(call);
        }
    }
    if (!call->Ended) {
        Post([this, call, parsed] {
            if (FStopped) return; // Stop ended it
            Run(parsed, call);
        });
    }
    std::unique_lock lock(call->Lock);
    for (;;) {
        if (!call->Lines.empty()) {
            const std::string line = std::move(call->Lines.front());
            call->Lines.pop_front();
            // Sending may block on a slow reader, so the lock is released meanwhile; otherwise the
            // handler would be stuck in Out.
            lock.unlock();
            const bool sent = send(line);
            lock.lock();
            if (!sent) break;
            continue;
        }
        // Looked at only when the queue is empty, so lines queued before the end are still sent.
        if (call->Ended) break;
        if (!call->Changed.wait_for(lock, std::chrono::milliseconds(AliveMs),
                                    [&] { return !call->Lines.empty() || call->Ended; })) {
            lock.unlock();
            // The empty line also tests the connection: while a command is silent, a failed send
            // is the only way to learn here that the asker has left.
            const bool sent = send(AnswerLineText({}));
            lock.lock();
            if (!sent) break;
        }
    }
    const bool gone = !call->Ended;
    lock.unlock();
    {
        std::lock_guard guard(FCallLock);
        std::erase(FCalls, call);
    }
    // Cancel is set at once because the view's thread may be busy, and a running job can see it
    // before CallGone gets its turn there.
    if (gone) {
        call->Cancel = true;
        Post([this, call] { CallGone(call); });
    }
    Bury();
}

void TCommandServer::Stop() {
    std::vector<TCallPtr> calls;
    {
        std::lock_guard guard(FCallLock);
        FStopped = true;
        calls = FCalls;
    }
    // Works on a copy, so FCallLock is not held while calls are failed and their Serve threads
    // wake up to take it.
    for (const TCallPtr& call : calls) {
        call->Cancel = true;
        Fail(call, StoppingText, call->Json);
    }
    std::lock_guard grave(FGraveLock);
    if (FPhoneLinker) {
        FPhoneLinker->Cancel();
        // Only cancelled and set aside here; Bury destroys the linkers later, on a thread that may
        // wait for them.
        FDeadPhone.push_back(std::move(FPhoneLinker));
    }
    if (FComputerLinker) {
        FComputerLinker->Cancel();
        FDeadComputer.push_back(std::move(FComputerLinker));
    }
    FPhoneCall.reset();
    FComputerCall.reset();
}

void TCommandServer::Join() {
    Bury();
    std::vector<TJob> jobs;
    {
        std::lock_guard grave(FGraveLock);
        jobs = std::move(FJobs);
        // A vector that was moved from by assignment has no promised content, so it is emptied
        // explicitly.
        FJobs.clear();
    }
    for (TJob& job : jobs) {
        if (job.Thread.joinable()) job.Thread.join();
    }
}

// Takes the dead linkers and finished jobs out under the lock and lets go of them after it is
// released. Jobs still running stay in FJobs for a later Bury or for Join.
void TCommandServer::Bury() {
    std::vector<std::unique_ptr<TPhoneLinker>> phones;
    std::vector<std::unique_ptr<TComputerLinker>> computers;
    std::vector<TJob> ended;
    {
        std::lock_guard grave(FGraveLock);
        phones = std::move(FDeadPhone);
        computers = std::move(FDeadComputer);
        FDeadPhone.clear();
        FDeadComputer.clear();
        for (auto it = FJobs.begin(); it != FJobs.end();) {
            if (*it->Done) {
                ended.push_back(std::move(*it));
                it = FJobs.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Done is set as the last act of the thread, so these joins hardly wait.
    for (TJob& job : ended) {
        if (job.Thread.joinable()) job.Thread.join();
    }
    // The linkers' destructors wait for their threads, which may be waiting
    // for the view: never called on the view's thread.
}

// Drops a linker only if it belongs to the call that left; one started by another connection goes
// on.
void TCommandServer::CallGone(const TCallPtr& call) {
    std::lock_guard grave(FGraveLock);
    if (FPhoneCall == call && FPhoneLinker) {
        FPhoneLinker->Cancel();
        FDeadPhone.push_back(std::move(FPhoneLinker));
        FPhoneCall.reset();
    }
    if (FComputerCall == call && FComputerLinker) {
        FComputerLinker->Cancel();
        FDeadComputer.push_back(std::move(FComputerLinker));
        FComputerCall.reset();
    }
}

// Every request passes the value check before its handler is chosen. A handler may return with the
// call still open, as Folders does, but then something has to end it later, or Serve keeps sending
// signs of life.
void TCommandServer::Run(const TCommandRequest& request, const TCallPtr& call) {
    const std::string& op = request.Op;
    if (const std::string problem = CommandValueProblem(op, request.Value); !problem.empty()) {
        return Fail(call, problem, request.Json);
    }
    if (op == "status") return Status(request, call);
    if (op == "devices") return Devices(request, call);
    if (op == "pairs") return Pairs(request, call);
    if (op == "activity") return Activity(request, call);
    if (op == "addpair") return AddPair(request, call);
    if (op == "removepair" || op == "allowdeletes" || op == "renameondevice") {
        return PairCommand(request, call);
    }
    if (op == "unlink" || op == "rename") return DeviceCommand(request, call);
    if (op == "syncnow") {
        FController.SyncNow();
        return Done(call, "Syncing now.", request.Json, {});
    }
    if (op == "pause" || op == "resume") return Pause(request, call);
    if (op == "folders") return Folders(request, call);
    if (op == "answer") return Answer(request, call);
    if (op == "name") return Name(request, call);
    if (op == "startatlogin") return StartAtLogin(request, call);
    if (op == "update") return Update(request, call);
    if (op == "addphone") return AddPhone(request, call);
    if (op == "addcomputer") return AddComputer(request, call);
    Fail(call, "Unknown command: /" + op + ".", request.Json);
}

// Runs slow work on a thread of its own so the view stays responsive. The flag is shared by the
// thread and its FJobs entry, which lets Bury tell a finished thread from a running one without
// joining it.
void TCommandServer::StartJob(std::function<void()> job) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([job = std::move(job), done] {
        job();
        *done = true;
    });
    std::lock_guard grave(FGraveLock);
    FJobs.push_back({std::move(thread), done});
}

// Added to suggested commands so that they reach this same instance when it runs with its own data
// folder. It begins with a space and is quoted as one argument: with DataDir /srv/ls it gives
// larkspan /resume=all "/data=/srv/ls".
std::string TCommandServer::DataHint() const {
    const TControlOptions& options = FController.Options();
    return options.DataSwitch ? " \"/data=" + options.DataDir + "\"" : std::string();
}

std::string TCommandServer::QuestionText() const {
    // A computer link whose peer has accepted comes before an open prompt, so only one question is
    // shown at a time.
    if (FComputerLinker && FComputerLinker->PeerAccepted()) {
        return "Confirm linking with the computer that shows the code " + FComputerCode +
               "? -- answer with larkspan /answer=yes:" + FComputerCode + DataHint() +
               " or /answer=no";
    }
    const TPrompt* prompt = FController.Prompts().Open();
    if (!prompt) return {};
    const std::string title = Safe(prompt->Title);
    const std::string code = Safe(prompt->Code);
    // The command names the digits alone: "123 456" would be two arguments.
    return (prompt->Reset ? "Reset passcode? " + title + " asks to reset a Larkspan passcode."
                          : "Link with " + title + "? " + title +
                                " wants to sync folders with this computer.") +
           " Code: " + code + " -- answer with larkspan /answer=yes:" + CodeDigits(prompt->Code) +
           DataHint() + " or /answer=no";
}

} // namespace Ls
