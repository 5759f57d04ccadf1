#pragma once
// Commands for a running instance from another start of the program in a
// terminal ("larkspan /status", "/addpair=..."), served by the same
// controller that the window and the headless view use. The asking start
// sends one request; the instance answers with lines: text to print,
// errors, and at last the exit code. /addphone and /addcomputer keep the
// connection open and report their steps as they come.
//
// Threads: Serve is called on a thread of the connection's own and blocks
// until the answer is complete. The command itself runs on the view's
// thread (through the queue seam, as every other piece of view work), and
// so do the On... hooks and Stop. Device conversations (a device's folders,
// linking) run on threads of their own and report back the same way.
//
// A view wires it to the instance lock: SetCommandHandler with Serve once
// the controller runs; at the end of the run Stop (on the view's thread),
// then SetCommandHandler({}) and Join (off it), and only then the
// controller's StopSync, as the folder jobs use the sync thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/control/LsAppModel.h"
#include "app/control/LsFolderLoad.h"
#include "crypto/LsJsonFwd.h"
#include "core/LsStore.h"
#include "server/LsServerConst.h"
#include "sync/LsTools.h"

namespace Ls {

class TAppController;
struct TPauseTarget;
class TPhoneLinker;
class TComputerLinker;
struct TPhoneLinkStep;
struct TComputerLinkStep;
struct TFoundComputer;

// What the asking start sends: the command's switch name without "/", its
// value, whether it wants JSON, and for /addphone the file that receives
// the pairing address (/testlink=).
struct TCommandRequest {
    std::string Op;
    std::string Value;
    bool Json = false;
    std::string TestLink;
    std::string Cwd; // where the asking start runs: relative folders are taken from there
    bool Yes = false; // /yes: what the command would drop is dropped (/unlink)
};

// The command switches, in the order the help lists them.
[[nodiscard]] const std::vector<std::string>& CommandNames();
// The request as it travels, and back; false for a request that is not one.
[[nodiscard]] std::string CommandRequestText(const TCommandRequest& request);
[[nodiscard]] bool ParseCommandRequest(const std::string& text, TCommandRequest& request);

// Why a command's value cannot be taken, as the line that says so; empty
// when the command may be sent (what needs the instance's state, such as a
// device's name, is checked there).
[[nodiscard]] std::string CommandValueProblem(const std::string& op, const std::string& value);
// "/answer=yes:CODE", "/answer=no" or "/answer=no:CODE": yes, and the code
// named (digits only, empty when none). False for anything else.
[[nodiscard]] bool ParseAnswerValue(const std::string& value, bool& yes, std::string& code);
// The digits of a code as it is shown or typed ("123 456": "123456").
[[nodiscard]] std::string CodeDigits(const std::string& code);
// "HOST[:PORT]": a name or IPv4 address, or an IPv6 address in brackets
// ("[::1]:PORT"), and a port of 1 to 65535, DefaultComputerPort when none
// is given.
[[nodiscard]] bool ParseHostPort(const std::string& value, std::string& host, int& port);
inline constexpr int DefaultComputerPort = ServerFirstPort; // the first port a server tries
// A computer id as /addcomputer takes it: 4 to 64 hex digits, lower-cased.
[[nodiscard]] bool ParseIdPrefix(const std::string& value, std::string& id);
// Hex digits only: /addcomputer takes such a value for an id, never for a
// host name ("cafe:52611" names a host).
[[nodiscard]] bool IsIdPrefixLike(const std::string& value);
// Why a name cannot be this computer's name; empty when it can.
[[nodiscard]] std::string ComputerNameProblem(const std::string& name);
// The fewest characters of an id that name a device or a pair.
inline constexpr std::size_t IdPrefixMin = 4;

// One line of an answer.
struct TAnswerLine {
    enum class TKind {
        Out,
        Err,
        End,
        Alive
    };
    TKind Kind = TKind::Alive;
    std::string Text; // Out, Err: printed as it stands, with a line end
    int Code = 0;     // End: the asking start's exit code
};
[[nodiscard]] std::string AnswerLineText(const TAnswerLine& line);
[[nodiscard]] std::optional<TAnswerLine> ParseAnswerLine(const std::string& text);

// Exit codes of the asking start.
inline constexpr int CommandOk = 0;
inline constexpr int CommandFailed = 1;     // bad input, unknown device or pair, refused
inline constexpr int CommandNotRunning = 2; // no instance of this data folder runs

// The device a text names: its id, a unique beginning of it of at least
// IdPrefixMin characters (letter case ignored), or its shown title. Else
// false and the error says why.
[[nodiscard]] bool FindDevice(const std::vector<TPhone>& devices, const std::string& text,
                              TPhone& device, std::string& error);
// The pair a text names: its id, a unique beginning of it of at least
// IdPrefixMin hex digits (with or without the brace, letter case ignored),
// or its local folder (a trailing "/" and letter case ignored).
[[nodiscard]] bool FindPair(const std::vector<TPair>& pairs, const std::string& text, TPair& pair,
                            std::string& error);
// What is paused on its own (devices by title, pairs by short id and
// folder), comma-separated; empty when nothing is.
[[nodiscard]] std::string PausedListText(const TPauses& pauses, const std::vector<TPhone>& devices,
                                         const std::vector<TPair>& pairs);
// The short form of a pair id that the plain output shows: its first 8 hex digits.
[[nodiscard]] std::string ShortPairId(const std::string& id);
// "hh:nn" of a local date-time.
[[nodiscard]] std::string ClockText(TDateTime time);
// Pads text with blanks to width characters (UTF-8 aware).
[[nodiscard]] std::string PadText(const std::string& text, std::size_t width);

class TCommandServer {
public:
    // What a view adds to the controller's facts. All on the view's thread.
    // The view's own open question (a terminal's confirmation): answers it
    // when the code names it (a yes must name it).
    enum class TAnswered {
        NoQuestion,    // none is open
        OtherQuestion, // one is open, but the code named is not its own
        Answered
    };
    std::function<TAnswered(bool yes, const std::string& code)> OnAnswer;
    // A device was linked by a command (the event is in the model already).
    std::function<void(const TEvent& linked)> OnLinked;
    // Devices or pairs changed by a command; the view refreshes.
    std::function<void()> OnChanged;
    // Whether DNS-SD answers (unknown until the view learned it).
    std::optional<bool> Discovery;

    TCommandServer(TAppController& controller, TQueueWork queue);
    // Joins the device conversations; call Stop on the view's thread first.
    ~TCommandServer();
    TCommandServer(const TCommandServer&) = delete;
    TCommandServer& operator=(const TCommandServer&) = delete;

    // On the connection's thread, never the view's: runs one request and
    // hands each answer line to send. Returns when the answer is complete,
    // the asking start went away or Stop was called.
    void Serve(const std::string& request, const std::function<bool(const std::string&)>& send);

    // View thread: every command still running ends with "Larkspan is
    // stopping."; later requests are answered so. The linking and folder
    // jobs are cancelled.
    void Stop();
    // Not on the view's thread (its jobs report through it): waits for the
    // jobs that Stop cancelled.
    void Join();

    // Test seam: the interval of the signs of life during a long command,
    // and how long a device's folders wait for a running sync.
    std::int64_t AliveMs = 10000;
    std::int64_t FolderLockWaitMs = 60000;

private:
    struct TCall;
    using TCallPtr = std::shared_ptr<TCall>;

    void Run(const TCommandRequest& request, const TCallPtr& call);
    void Post(std::function<void()> work);
    // View thread: the answer's lines.
    static void Out(const TCallPtr& call, const std::string& text);
    static void Fail(const TCallPtr& call, const std::string& text, bool json);
    static void End(const TCallPtr& call, int code);
    void Done(const TCallPtr& call, const std::string& text, bool json,
              const std::string& jsonText);

    // The commands.
    struct TView;
    void Status(const TCommandRequest& request, const TCallPtr& call);
    void Devices(const TCommandRequest& request, const TCallPtr& call);
    void Pairs(const TCommandRequest& request, const TCallPtr& call);
    void SendView(const TCommandRequest& request, const TCallPtr& call, const TView& view);
    void AddHeader(TView& view);
    void AddDevices(TView& view);
    void AddPairs(TView& view);
    void AddPairRow(const TPair& pair, const TPhone& device, TJson& list,
                    std::vector<std::vector<std::string>>& rows, std::vector<std::string>& notes);
    void AddSharedRow(const TPhone& device, const TShared& shared, TJson& list,
                      std::vector<std::vector<std::string>>& rows);
    void Activity(const TCommandRequest& request, const TCallPtr& call);
    void AddPair(const TCommandRequest& request, const TCallPtr& call);
    void AddFoundPair(const TCommandRequest& request, const TCallPtr& call, const TPhone& device,
                      const std::string& local, const TFolderFind& find);
    void RemovePair(const TCommandRequest& request, const TCallPtr& call, const TPair& pair,
                    const TPhone& device);
    void Unlink(const TCommandRequest& request, const TCallPtr& call, const TPhone& device);
    void Name(const TCommandRequest& request, const TCallPtr& call);
    [[nodiscard]] TAnswered AnswerLinker(bool yes, const std::string& code);
    [[nodiscard]] TAnswered AnswerPrompt(bool yes, const std::string& code);
    // Runs job on a thread of its own, joined once it ended.
    void StartJob(std::function<void()> job);
    [[nodiscard]] std::string DataHint() const; // " /data=..." for a hint, when not the default
    void PairCommand(const TCommandRequest& request, const TCallPtr& call);
    void DeviceCommand(const TCommandRequest& request, const TCallPtr& call);
    void Folders(const TCommandRequest& request, const TCallPtr& call);
    void FoldersLoaded(const TCommandRequest& request, const TCallPtr& call, const TPhone& device,
                       const TFolderLoad& load);
    void Answer(const TCommandRequest& request, const TCallPtr& call);
    void StartAtLogin(const TCommandRequest& request, const TCallPtr& call);
    // /pause=, /resume= (LsCommandPause.cpp).
    void Pause(const TCommandRequest& request, const TCallPtr& call);
    [[nodiscard]] bool PauseTargetOf(const TCommandRequest& request, TPauseTarget& target,
                                     std::string& error);
    [[nodiscard]] std::string TargetName(const TPauseTarget& target);
    [[nodiscard]] std::string PauseText(const TPauseTarget& target, const TPauses& before);
    [[nodiscard]] std::string ResumeText(const TPauseTarget& target, const TPauses& before,
                                         std::string& error);
    void Update(const TCommandRequest& request, const TCallPtr& call);
    void AddPhone(const TCommandRequest& request, const TCallPtr& call);
    void PhoneStep(const TCallPtr& call, const TPhoneLinkStep& step);
    void AddComputer(const TCommandRequest& request, const TCallPtr& call);
    void ComputerStep(const TCallPtr& call, const TComputerLinkStep& step);
    void ComputersFound(const TCallPtr& call, const std::vector<TFoundComputer>& computers);
    void FailComputer(const TCallPtr& call, const std::string& text);
    void Linked(const TCallPtr& call, const std::string& id, const std::string& title);
    void CallGone(const TCallPtr& call); // view thread: its jobs end
    void Bury();                         // not on the view thread: ends what was laid aside
    [[nodiscard]] std::string QuestionText() const;

    TAppController& FController;
    TQueueWork FQueue;
    std::shared_ptr<std::atomic<bool>> FAlive = std::make_shared<std::atomic<bool>>(true);
    std::atomic<bool> FStopped{false};
    std::mutex FCallLock; // guards FCalls: the calls being served
    std::vector<TCallPtr> FCalls;
    // View thread only.
    std::unique_ptr<TPhoneLinker> FPhoneLinker;
    TCallPtr FPhoneCall;
    std::unique_ptr<TComputerLinker> FComputerLinker;
    TCallPtr FComputerCall;
    std::string FComputerTarget;
    std::string FComputerCode; // the code of the attempt in course
    bool FComputerTried = false;
    std::int64_t FComputerGiveUpAt = 0;
    // Jobs and linkers that ended, ended outside the view's thread.
    std::mutex FGraveLock;
    struct TJob {
        std::thread Thread;
        std::shared_ptr<std::atomic<bool>> Done;
    };
    std::vector<TJob> FJobs;
    std::vector<std::unique_ptr<TPhoneLinker>> FDeadPhone;
    std::vector<std::unique_ptr<TComputerLinker>> FDeadComputer;
};

} // namespace Ls
