// Change tracking: one watch per shared folder, the echo records of what each
// computer's own operations touched, and the loop that tells computers about
// changes once they have settled and no session with them is running.

#include <map>
#include <set>

#include "crypto/LsJson.h"
#include "files/LsPaths.h"
#include "files/LsWatch.h"
#include "link/LsMessages.h"
#include "server/LsServer.h"
#include "server/LsServerPaths.h"

namespace Ls {

namespace {

// The connection of a notice when no finder is installed: the computer's
// stored address and port, as a linked computer.
TLinkStatus DirectConnect(TLink& link, TStore& store, const TX25519& key, const TPhone& device,
                          TPhoneHello& hello) {
    if (device.host.empty() || device.port <= 0) return LinkNotFound;
    if (!link.Connect(device.host, device.port, 1500)) return LinkNotFound;
    return link.Handshake(key, store.ComputerName(), TLinkMode::Known, {}, device.key, hello);
}

} // namespace

void TSyncServer::UpdateWatches() {
    std::map<std::string, std::set<std::string>> wanted;
    std::map<std::string, std::string> display;
    for (const auto& phone : Store.Phones()) {
        if (!phone.isComputer) continue;
        for (const auto& shared : phone.shared) {
            std::string path = NormalPath(WireToLocal(shared.path));
            if (path.empty()) continue;
            std::string key = PathKey(path);
            wanted[key].insert(phone.id);
            display[key] = path;
        }
    }
    std::vector<std::unique_ptr<TFolderWatch>> dropped;
    std::vector<std::string> added;
    {
        std::lock_guard lock(FMutex);
        for (auto watch = FWatches.begin(); watch != FWatches.end();) {
            // A watch that stopped working (its folder was missing or went
            // away) is made anew, so a folder created later is watched.
            if (!wanted.count(watch->first) || !watch->second->running.load()) {
                dropped.push_back(std::move(watch->second));
                watch = FWatches.erase(watch);
            } else {
                ++watch;
            }
        }
        for (const auto& [key, ids] : wanted) {
            if (!FWatches.count(key)) added.push_back(key);
        }
        FBook.Watchers = wanted;
    }
    dropped.clear(); // waits for the watch threads, outside the lock
    for (const auto& key : added) {
        if (FStopped.load()) return;
        std::string path = display[key];
        auto watch = std::make_unique<TFolderWatch>(
            path, TFolderWatch::TDetailedCallback(
                      [this, key, path](const std::vector<std::string>& names, bool incomplete) {
                          FolderChanged(key, path, names, incomplete);
                      }));
        std::unique_ptr<TFolderWatch> replaced;
        {
            std::lock_guard lock(FMutex);
            replaced = std::move(FWatches[key]);
            FWatches[key] = std::move(watch);
        }
        // NOTE: destroyed outside the lock: its thread may be waiting for
        // the lock in FolderChanged, and destruction joins that thread.
        replaced.reset();
    }
}

void TSyncServer::Touch(const TPhone& requester, const std::string& path) {
    std::lock_guard lock(FMutex);
    FBook.Touch(requester.id, path);
}

void TSyncServer::FolderChanged(const std::string& key, const std::string& displayPath,
                                const std::vector<std::string>& names, bool overflow) {
    bool due = false;
    {
        std::lock_guard lock(FMutex);
        due = FBook.FolderChanged(key, displayPath, names, overflow, ServerTick(),
                                  Timing.echoWindowMs);
    }
    if (due) Wake();
}

void TSyncServer::Wake() {
    {
        std::lock_guard lock(FMutex);
        FWakeSignal = true;
    }
    FWakeChanged.notify_all();
}

void TSyncServer::NotifyLoop() {
    while (!FStopped.load()) {
        {
            std::unique_lock lock(FMutex);
            FWakeChanged.wait_for(lock, std::chrono::milliseconds(Timing.notifyWaitMs),
                                  [this] { return FWakeSignal || FStopped.load(); });
            FWakeSignal = false;
        }
        if (FStopped.load()) break;
        std::vector<std::string> ids;
        {
            std::lock_guard lock(FMutex);
            ids = FBook.TakeDue(ServerTick(), Timing.quietMs);
        }
        for (const auto& id : ids) {
            if (FStopped.load()) break;
            Notify(id);
        }
    }
}

void TSyncServer::Notify(const std::string& deviceId) {
    TPhone device;
    if (!Store.FindPhone(deviceId, device) || !device.isComputer || device.shared.empty()) return;
    auto link = std::make_unique<TLink>(OwnLinkTiming());
    AddLink(link.get());
    if (!FStopped.load()) {
        TX25519 key(Store.ComputerKey());
        TPhoneHello hello;
        const TLinkStatus status = Connect ? Connect(*link, key, device, hello, &FStopEvent)
                                           : DirectConnect(*link, Store, key, device, hello);
        if (status == LinkOk) {
            std::vector<std::string> folders;
            for (const auto& shared : device.shared) folders.push_back(shared.path);
            (void)link->Request(ChangedRequest(folders));
            link->Bye();
        }
    }
    RemoveLink(link.get());
}

} // namespace Ls
