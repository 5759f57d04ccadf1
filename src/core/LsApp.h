#pragma once
// Process-level facts: the program's version, its data folder and the name
// that keeps one process per user and data folder.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace Ls {

// The version the build was made with ("0.0.0" only when none was set).
[[nodiscard]] std::string AppVersion();

// The data folder: the value of the "data" switch taken unchanged when it
// is not empty, else "$XDG_DATA_HOME/Larkspan", else "~/.local/share/Larkspan".
[[nodiscard]] std::string DataFolder(std::string_view dataSwitch);

// A folder's path with links, ".", ".." and extra "/" resolved as far as it
// exists (absolute, no trailing "/").
[[nodiscard]] std::string ResolvedFolder(std::string_view folder);
// "Larkspan_SingleInstance" for the default data folder (no switch, or a
// switch that resolves to it), else that name + "_" + the first 16 hex
// digits of SHA-256 of the resolved folder path, compared exactly: every
// spelling of one folder gives one name, and two folders two names.
[[nodiscard]] std::string InstanceMutex(std::string_view dataSwitch);

// The single-instance rule: the first process of a user and data folder
// listens on an abstract Unix socket named after InstanceMutex(); a later
// start finds it there, sends "show" and leaves, or sends a command and
// prints the answer. Only processes of the same user are listened to or
// spoken to.
class TInstanceLock {
public:
    // Sends one line of a command's answer (without its line end); false
    // once the asking side is gone.
    using TSendLine = std::function<bool(const std::string& line)>;
    // Serves one command: the request text as the asking side sent it (at
    // most CommandRequestMax bytes); returns when the answer is complete.
    // Runs on a thread of the connection's own.
    using TCommandHandler = std::function<void(const std::string& request, const TSendLine& send)>;

    explicit TInstanceLock(std::string name);
    ~TInstanceLock(); // stops listening; the name is free again
    TInstanceLock(const TInstanceLock&) = delete;
    TInstanceLock& operator=(const TInstanceLock&) = delete;

    // Called on the listening thread each time another start asks this one
    // to show itself. Set it before Acquire.
    std::function<void()> OnShow;

    // True: this process is the instance (also when the socket could not be
    // set up for any reason other than a running instance). False: another
    // process of this user runs with the same name and was sent "show"; the
    // caller exits with code 0.
    [[nodiscard]] bool Acquire();
    [[nodiscard]] bool Listening() const { return FListen >= 0; }

    // Who serves commands; empty: they are answered that the program is
    // not ready. Setting it waits until no call of the previous one runs,
    // so the caller may let go of what the previous one used.
    void SetCommandHandler(TCommandHandler handler);

    // The asking side: sends request to the instance called name and hands
    // each line of the answer to onLine (which returns false to stop
    // reading). NotRunning when no instance of this user listens.
    enum class TCommandResult {
        Done,
        NotRunning,
        Broken
    };
    [[nodiscard]] static TCommandResult
    Command(const std::string& name, const std::string& request,
            const std::function<bool(const std::string&)>& onLine);

private:
    struct TSession;
    void Serve();
    void Session(int client, const std::shared_ptr<TSession>& session);
    void Reap(bool all);
    [[nodiscard]] bool SendShow();

    std::string FName;
    int FListen = -1;
    int FWake[2] = {-1, -1};
    std::thread FThread;
    std::mutex FSessionLock; // guards FSessions
    std::vector<std::shared_ptr<TSession>> FSessions;
    std::mutex FHandlerLock; // guards FHandler and FCalls
    std::condition_variable FHandlerIdle;
    TCommandHandler FHandler;
    int FCalls = 0;
};

} // namespace Ls
