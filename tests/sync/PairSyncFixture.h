#pragma once
// Real pair runs against the phone simulator over loopback, on temporary
// folders: the phone's folder "Docs" below the simulator's root, the pair's
// local folder, a store in its own data folder, and a Trash under a
// temporary HOME. Every socket wait is cut to a few seconds.
//
// Not covered here: computers as peers (the peer server answers those).

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "SyncTestUtil.h"
#include "core/LsStore.h"
#include "crypto/LsJson.h"
#include "link/LsLink.h"
#include "link/LsLinkConst.h"
#include "phonesim/LsPhoneSim.h"
#include "support/LsFaultFs.h"
#include "support/LsScopedEnv.h"
#include "sync/LsPairSync.h"

namespace Ls::Test {

struct TRunResult {
    bool ok = false;
    bool changedLocal = false;
    TPairState state;
    std::vector<TEvent> events;
    std::vector<TPairProgress> progress;
    std::vector<TJson> requests; // what the phone received during this run

    [[nodiscard]] bool HasEvent(const std::string& text) const {
        for (const TEvent& event : events) {
            if (event.text == text) return true;
        }
        return false;
    }
    [[nodiscard]] int Count(const std::string& op) const {
        int count = 0;
        for (const TJson& request : requests) {
            if (JsonStr(&request, "op") == op) ++count;
        }
        return count;
    }
    [[nodiscard]] std::string Texts() const {
        std::string all;
        for (const TEvent& event : events) {
            all += "[" + std::to_string(event.kind) + "] " + event.text + "\n";
        }
        return all;
    }
};

class PairSyncFixture : public ::testing::Test {
protected:
    void SetUp() override {
        Env.Set("HOME", Temp / "home");
        Env.Set("XDG_DATA_HOME", Temp / "home/.local/share");
        std::filesystem::create_directories(Temp / "home/.local/share");
        std::filesystem::create_directories(Temp / "phone/Docs");
        std::filesystem::create_directories(Temp / "local");
        TPhoneSimOptions options;
        options.Root = Temp / "phone";
        options.StateDir = Temp / "phonestate";
        options.Name = "Anna: iPhone";
        options.LinkTiming = LinkTiming;
        Phone = std::make_unique<TPhoneSim>(options);
        ASSERT_TRUE(Phone->Start()) << Phone->Error();
        Phone->AddComputer(Computer.Public(), "Desk");
        Store = std::make_unique<TStore>(Temp / "data");
        Device.id = Phone->Id();
        Device.name = "Anna: iPhone";
        Device.model = "iPhone14,2";
        Device.key = Phone->PublicKey();
        ASSERT_TRUE(Store->PutPhone(Device));
        TPair pair;
        pair.id = "{0E0E0E0E-1111-2222-3333-444455556666}";
        pair.phone = Device.id;
        pair.phonePath = "Docs";
        pair.local = Temp / "local";
        pair.phoneFolder = FileIdOf(Temp / "phone/Docs");
        ASSERT_TRUE(Store->PutPair(pair));
        PairId = pair.id;
    }

    void TearDown() override { Phone->Stop(); }

    static std::int64_t FileIdOf(const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_ino) : 0;
    }

    [[nodiscard]] TPair CurrentPair() const {
        for (const TPair& pair : Store->Pairs()) {
            if (pair.id == PairId) return pair;
        }
        return {};
    }

    // One run over a fresh, authenticated link.
    TRunResult Sync(bool rescan = true) {
        TRunResult result;
        TLink link(LinkTiming);
        if (!link.Connect("127.0.0.1", Phone->Port(), 2000)) {
            ADD_FAILURE() << "connect: " << link.LastError;
            return result;
        }
        TPhoneHello hello;
        const int status =
            link.Handshake(Computer, "Desk", TLinkMode::Known, {}, Phone->PublicKey(), hello);
        if (status != 0) {
            ADD_FAILURE() << "handshake " << status << " " << link.LastError;
            return result;
        }
        const std::size_t before = Phone->Received().size();
        TPairSyncOptions options;
        options.fs = Disk;
        if (FixedNow != 0) options.clock = [this] { return FixedNow; };
        if (Ticks) options.ticks = Ticks;
        Fs.SetFreeSpace(LocalFreeBytes ? std::optional(LocalFreeBytes(CurrentPair().local))
                                       : std::nullopt);
        TPairSync sync(
            link, *Store, Device, CurrentPair(),
            [&result](const TEvent& event) { result.events.push_back(event); },
            [&result](const TPairProgress& progress) { result.progress.push_back(progress); },
            options);
        result.ok = sync.Run(result.state, Cache, rescan, result.changedLocal);
        const std::vector<TJson> all = Phone->Received();
        result.requests.assign(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        if (link.IsOpen()) link.Bye();
        return result;
    }

    [[nodiscard]] std::string PhoneFile(const std::string& rel) const {
        return Temp / ("phone/Docs/" + rel);
    }
    [[nodiscard]] std::string LocalFile(const std::string& rel) const {
        return Temp / ("local/" + rel);
    }
    void PutPhone(const std::string& rel, const std::string& text, std::int64_t mtime) {
        WriteText(PhoneFile(rel), text);
        SetMtime(PhoneFile(rel), mtime);
    }
    void PutLocal(const std::string& rel, const std::string& text, std::int64_t mtime) {
        WriteText(LocalFile(rel), text);
        SetMtime(LocalFile(rel), mtime);
    }
    [[nodiscard]] bool PhoneHas(const std::string& rel) const {
        return std::filesystem::exists(PhoneFile(rel));
    }
    [[nodiscard]] bool LocalHas(const std::string& rel) const {
        return std::filesystem::exists(LocalFile(rel));
    }
    // Files (not folders) below a folder, relative paths, sorted.
    [[nodiscard]] static std::vector<std::string> FilesBelow(const std::string& root) {
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            if (entry.is_regular_file()) {
                files.push_back(std::filesystem::relative(entry.path(), root).string());
            }
        }
        std::sort(files.begin(), files.end());
        return files;
    }

    // The links of a test, the phone's too, give up after 5 s, not 60 s;
    // HOME is the test's own.
    static TLinkTiming ShortLinks() {
        TLinkTiming timing;
        timing.SocketTimeoutMs = 5000;
        return timing;
    }
    const TLinkTiming LinkTiming = ShortLinks();
    Ls::Test::TScopedEnvs Env;
    TTempDir Temp;
    TX25519 Computer;
    std::unique_ptr<TPhoneSim> Phone;
    std::unique_ptr<TStore> Store;
    TPhone Device;
    std::string PairId;
    TListing Cache;
    std::int64_t FixedNow = 0;
    std::function<std::int64_t(const std::string&)> LocalFreeBytes;
    std::function<std::int64_t()> Ticks;
    // What every run works on: the real file system unless a test sets rules
    // or gives another.
    TFaultFs Fs;
    TLocalFs* Disk = &Fs;
};

// A time well in the past with whole seconds, so every file system keeps it.
inline constexpr std::int64_t T0 = 1700000000000;

} // namespace Ls::Test
