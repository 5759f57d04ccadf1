#pragma once
// A stand-in for the phone app: it listens on a TCP port, answers the
// handshake as responder (mode 2 for computers it knows, mode 1 for the one
// computer of a scanned QR pairing address) and answers the phone's share of
// the operation catalogue on a local folder, its "root".
//
// Phone paths are root-relative ("Photos/2024/a.jpg", "" for the root itself
// where a folder is asked for). A path with an empty, "." or ".." component,
// a backslash, a NUL, or one that crosses a symbolic link is refused with
// "badPath": nothing outside the root is ever touched through a request.
// Deleted items go to a "Recently Deleted" folder outside the root.
//
// With Advertise set it announces itself by DNS-SD as the phone app does:
// TXT "id", "p" (the pairing token while a QR link waits) and "r" = "1"
// (while it asks for a passcode reset).
//
// Not supported: mode 3 (phones never link by code),
// several roots or the phone's own user interface. Connections are served
// concurrently, each on its own thread; the phone never answers "busy" unless
// told to refuse with code 1.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "crypto/LsCrypto.h"
#include "crypto/LsJsonFwd.h"
#include "discovery/LsDiscovery.h"
#include "files/LsLocalFs.h"
#include "link/LsLink.h"
#include "link/LsResponder.h"

namespace Ls {

struct TPhoneSimOptions {
    std::string Root;     // the phone's files; must exist
    std::string StateDir; // "phone.key", "computers.json", partial writes, "Recently Deleted"
    std::string Name = "Phone Simulator";
    std::string Model = "iPhone14,2";
    std::string App = "1.0";
    std::string Listen = "127.0.0.1"; // IPv4 address to listen on
    int Port = 0;                     // 0: any free port
    bool Advertise = false;           // announce itself by DNS-SD
    TLinkTiming LinkTiming;           // of every connection it serves
    TLocalFs* Fs = nullptr;           // what it serves the root from; null: the real one
};

class TPhoneSim {
public:
    // Called after every data part of a "read" or "write" with the path and
    // the bytes moved so far in this transfer; tests change the file here.
    std::function<void(const std::string& op, const std::string& path, std::int64_t done)>
        OnTransfer;
    // Called with every "tree" answer before it is sent; tests make it hostile here.
    std::function<void(TJson& answer)> OnTree;

    explicit TPhoneSim(TPhoneSimOptions options);
    ~TPhoneSim();
    TPhoneSim(const TPhoneSim&) = delete;
    TPhoneSim& operator=(const TPhoneSim&) = delete;

    // Loads or makes the key, loads the known computers, listens and serves.
    // False with Error() set when any of that fails.
    [[nodiscard]] bool Start();
    // Stops listening and ends every connection; returns when all threads ended.
    void Stop();
    [[nodiscard]] int Port() const;
    [[nodiscard]] std::string Error() const;
    [[nodiscard]] TBytes PublicKey() const;
    [[nodiscard]] std::string Id() const; // 64 hex characters

    // --- Whom it knows ---
    void AddComputer(const TBytes& publicKey, const std::string& name = {});
    void ForgetComputer(const TBytes& publicKey);
    [[nodiscard]] std::vector<TBytes> Computers() const;
    // A scanned QR pairing address: one mode-1 link from the computer whose
    // key it carries, which is then remembered. False for a malformed address.
    [[nodiscard]] bool SetPairingAddress(const std::string& address);
    [[nodiscard]] std::string PairingToken() const; // "p" while waiting; empty otherwise

    // --- Behaviour ---
    void SetRefusal(int code);                  // 0: accept; else reply with this code
    void SetRecovery(bool ask, bool folder);    // "recovery", "recoveryTarget" in the welcome
    void SetRecoverReady(std::int64_t seconds); // "ready" of a confirmed "recover"

    // --- Test seams ---
    // Answers every request whose "path" (or, without one, whose "op") equals
    // the key with this error word, until cleared.
    void InjectError(const std::string& pathOrOp, const std::string& word);
    void ClearErrors();
    // The next "read" or "write" (of that path, or of any when empty) drops
    // the connection after this many file bytes.
    void DropAfterBytes(std::int64_t bytes, const std::string& path = {});
    // Free space reported in "tree" and used for "noSpace"; nullopt: the real one.
    void SetFreeSpace(std::optional<std::int64_t> bytes);
    void SetPartSize(std::size_t bytes); // data part size of "read" (default 1 MiB)
    // "read" answers announce this size (-1: the true one) and still send the whole file.
    void AnnounceSize(std::int64_t bytes);

    // --- What happened ---
    [[nodiscard]] std::vector<TJson> Received() const; // every request, in order
    [[nodiscard]] std::string LastRecoveryCode() const;
    [[nodiscard]] int Handshakes() const; // completed handshakes

    // Used by the operation handlers (LsPhoneSimOps.cpp).
    struct TSeams {
        std::map<std::string, std::string> errors;
        std::int64_t dropAfter = -1;
        std::string dropPath;
        std::optional<std::int64_t> freeSpace;
        std::size_t partSize = 1048576;
        std::int64_t announcedSize = -1;
        std::int64_t recoverReady = 0;
    };

private:
    [[nodiscard]] bool Listen(); // under FMutex
    void AcceptLoop();
    void Serve(TSocket socket);
    void ServeLink(TLink& link);
    [[nodiscard]] int Admit(const TFirstFrame& first, TBytes& second, TBytes& knownKey,
                            bool& viaQr);
    void Session(TLink& link);
    [[nodiscard]] bool Handle(TLink& link, const TJson& request);
    [[nodiscard]] bool LoadKey();
    void LoadComputers();
    void SaveComputers() const; // under FMutex
    // Publishes the TXT entries that match the current state (or withdraws
    // them after Stop); never called under FMutex, as publishing waits for
    // the daemon.
    void Readvertise();

    TPhoneSimOptions FOptions;
    std::unique_ptr<TX25519> FKey;
    TBytes FPublic;

    mutable std::mutex FMutex; // guards everything below
    std::string FErrorText;
    int FListenSocket = -1;
    int FListenPort = 0;
    bool FRunning = false;
    std::thread FAcceptThread;
    int FServing = 0;              // connection threads still running
    std::condition_variable FIdle; // signalled when one ends
    std::vector<TLink*> FLinks;
    std::map<std::string, std::pair<TBytes, std::string>> FKnown; // id -> key, name
    std::optional<TScannedAddress> FScanned;
    int FRefusal = 0;
    bool FRecovery = false;
    bool FRecoveryFolder = false;
    TSeams FSeams;
    std::vector<TJson> FRequests;
    std::string FRecoveryCodeText;
    int FHandshakeCount = 0;

    std::mutex FAdvertiseMutex; // guards the two below; taken before FMutex
    TAdvertisementHandle FAdvertisement;
    std::map<std::string, std::string> FAdvertisedTxt;
};

} // namespace Ls
