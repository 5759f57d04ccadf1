/*
 * Sets up what the sync tests run against: a store, a phone simulator on loopback and their
 * folders, all inside one temporary directory. SetUp starts the simulator and makes it know the
 * store's key; Device and AddPair then turn the running simulator into records the store accepts.
 * TReports collects what the sync thread reports, and its lock is shared by the callbacks and the
 * reading methods, since they may run on different threads.
 */
#include "sync/SyncThreadTestUtil.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "crypto/LsJson.h"
#include "sync/LsThreadConst.h"

namespace Ls::Test {

// Port 0 lets the system choose a free port, whose number is read back before the socket is
// closed. The socket never listens, so a connection to that port is refused. If bind or
// getsockname fails, the result is 0.
int ClosedPort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(s);
    return port;
}

// The callbacks keep a pointer to this object, so it has to outlive the reporting; tests therefore
// stop the thread and wait for it before leaving.
void TReports::Wire(TSyncThread& sync) {
    sync.OnEvent = [this](const TEvent& event) {
        std::lock_guard guard(lock);
        events.push_back(event);
    };
    sync.OnPhoneState = [this](const std::string& id, const std::string& text) {
        std::lock_guard guard(lock);
        phoneStates.emplace_back(id, text);
    };
    sync.OnPairState = [this](const std::string& id, const TPairState& state) {
        std::lock_guard guard(lock);
        pairStates.emplace_back(id, state);
    };
}

// Counts exact matches of the whole text, so a test can tell "shown once" from "shown again".
int TReports::CountEvents(const std::string& text) {
    std::lock_guard guard(lock);
    int n = 0;
    for (const TEvent& event : events) n += event.text == text ? 1 : 0;
    return n;
}

int TReports::CountPairStates() {
    std::lock_guard guard(lock);
    return int(pairStates.size());
}

// Returns a copy made under the lock, which the caller can search while new states arrive.
std::vector<std::string> TReports::PhoneTexts() {
    std::lock_guard guard(lock);
    std::vector<std::string> texts;
    for (const auto& state : phoneStates) texts.push_back(state.second);
    return texts;
}

// The waits are cut to fractions of a second so that several cycles fit into a short test. A test
// that needs other values changes Timing before it builds its TSyncThread.
void TPhoneFixture::SetUp() {
    Timing.CycleWaitMs = 100;
    Timing.QuietMs = 50;
    Timing.QuietStepMs = 10;
    Timing.AttentionBrowseMs = 200;
    Timing.ConnectBrowseMs = 300;
    // The default port is where a phone answers when its stored port is
    // stale; on a shared machine 52611 may belong to another test's server.
    Timing.DefaultPort = ClosedPort();
    ASSERT_FALSE(Dir.Path.empty());
    PhoneRoot = Dir / "phone";
    Local = Dir / "local";
    std::filesystem::create_directories(PhoneRoot + "/Photos");
    std::filesystem::create_directories(Dir / "phonestate");
    std::filesystem::create_directories(Local);
    Store = std::make_unique<TStore>(Dir / "data");
    TPhoneSimOptions options;
    options.Root = PhoneRoot;
    options.StateDir = Dir / "phonestate";
    Phone = std::make_unique<TPhoneSim>(options);
    ASSERT_TRUE(Phone->Start()) << Phone->Error();
    // Needs both the store, which supplies the key, and the running simulator. Without this step
    // the simulator would not know the computer that connects.
    Phone->AddComputer(TX25519(Store->ComputerKey()).Public(), "Test computer");
}

void TPhoneFixture::TearDown() {
    // TearDown also runs when an ASSERT in SetUp failed, and then the simulator may not have been
    // created.
    if (Phone) Phone->Stop();
}

// Takes id, key and port from the running simulator, so the record is a correct address until a
// test changes it.
TPhone TPhoneFixture::Device(bool isComputer) const {
    TPhone device;
    device.id = Phone->Id();
    device.name = "Phone Simulator";
    device.model = "iPhone14,2";
    device.key = Phone->PublicKey();
    device.host = "127.0.0.1";
    device.port = Phone->Port();
    device.isComputer = isComputer;
    return device;
}

TPair TPhoneFixture::AddPair(const TPhone& device, const std::string& phoneFolder) {
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(Store->PutPhone(device));
    TPair pair;
    // The id is fixed, so this helper is meant for one pair per test.
    pair.id = "{00000000-0000-4000-8000-000000000001}";
    pair.phone = device.id;
    pair.phonePath = phoneFolder;
    pair.local = Local;
    EXPECT_TRUE(Store->PutPair(pair));
    return pair;
}

// Picks the requests with this "op" in the order the simulator lists them; a request without "op"
// counts as an empty name.
std::vector<TJson> TPhoneFixture::Received(const std::string& op) const {
    std::vector<TJson> found;
    for (const TJson& request : Phone->Received()) {
        if (request.value("op", "") == op) found.push_back(request);
    }
    return found;
}

} // namespace Ls::Test
