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

#include "core/LsUser.h" // HomeFolder

namespace Ls {

// The version the build was made with ("0.0.0" only when none was set).
[[nodiscard]] std::string AppVersion();

// The data folder: the value of the "data" switch when it is not empty
// (made absolute against the working folder, nothing else changed), else "$XDG_DATA_HOME/Larkspan", else "~/.local/share/Larkspan".
[[nodiscard]] std::string DataFolder(std::string_view dataSwitch);

// A folder's path with links, ".", ".." and extra "/" resolved as far as it
// exists (absolute, no trailing "/").
[[nodiscard]] std::string ResolvedFolder(std::string_view folder);
// "Larkspan_SingleInstance" for the default data folder (no switch, or a
// switch that resolves to it), else that name + "_" + the first 16 hex
// digits of SHA-256 of the resolved folder path, compared exactly: every
// spelling of one folder gives one name, and two folders two names. The
// installer waits for the program by this name; the instance itself is
// decided by TInstanceLock.
[[nodiscard]] std::string InstanceMutex(std::string_view dataSwitch);

// The single-instance rule: the first process of a data folder holds a lock
// on the file "instance.lock" inside it and listens on the socket
// "instance.sock" beside it. The lock lives in the file system, so it holds
// across network namespaces and every spelling of the folder; the data
// folder is its user's alone (mode 0700), so no other user can take the
// lock's or the socket's place, and both ends of the socket check the
// other's user id as well. A later start finds the lock held, sends "show"
// through the socket and leaves, or sends a command and prints the answer.
class TInstanceLock {
public:
    // Sends one line of a command's answer (without its line end); false
    // once the asking side is gone.
    using TSendLine = std::function<bool(const std::string& line)>;
    // Serves one command: the request text as the asking side sent it (at
    // most CommandRequestMax bytes); returns when the answer is complete.
    // Runs on a thread of the connection's own.
    using TCommandHandler = std::function<void(const std::string& request, const TSendLine& send)>;

    // dataDir: the data folder, absolute.
    explicit TInstanceLock(std::string dataDir);
    ~TInstanceLock(); // stops listening; the lock is free again
    TInstanceLock(const TInstanceLock&) = delete;
    TInstanceLock& operator=(const TInstanceLock&) = delete;

    // Called on the listening thread each time another start asks this one
    // to show itself. Set it before Acquire.
    std::function<void()> OnShow;

    // Makes the data folder when it is missing (mode 0700), checks that it
    // can hold the program's files and takes the lock. True: this process
    // is the instance (it listens for commands unless the socket could not
    // be made: Listening()). False: OtherRunning() when another process
    // holds the lock (it was sent "show" when show is true), else the
    // folder cannot be used and Error() says why.
    [[nodiscard]] bool Acquire(bool show = true);
    [[nodiscard]] bool Listening() const { return FListen >= 0; }
    [[nodiscard]] bool OtherRunning() const { return FOther; }
    [[nodiscard]] const std::string& Error() const { return FError; }

    // Who serves commands; empty: they are answered that the program is
    // not ready. Setting it waits until no call of the previous one runs,
    // so the caller may let go of what the previous one used.
    void SetCommandHandler(TCommandHandler handler);

    // The asking side: sends request to the instance of dataDir and hands
    // each line of the answer to onLine (which returns false to stop
    // reading). NotRunning when no instance of this user holds the lock
    // there; NoAccess when this user cannot reach the data folder at all.
    enum class TCommandResult {
        Done,
        NotRunning,
        NoAccess,
        Broken
    };
    [[nodiscard]] static TCommandResult
    Command(const std::string& dataDir, const std::string& request,
            const std::function<bool(const std::string&)>& onLine);

private:
    struct TSession;
    [[nodiscard]] bool TakeLock();
    void Listen();
    void Serve();
    void Session(int client, const std::shared_ptr<TSession>& session);
    void Reap(bool all);
    [[nodiscard]] bool SendShow();

    std::string FDataDir;
    std::string FError;
    bool FOther = false;
    int FFolder = -1; // the data folder (O_PATH), which the socket is reached through
    int FLock = -1;   // "instance.lock", locked while this process is the instance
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
