// Finding a device: the stored address, the default port, what counts as
// "not found", this program's own server, and the new address stored.

#include <gtest/gtest.h>

#include "sync/SyncThreadTestUtil.h"

namespace Ls::Test {
namespace {

using ConnectPhoneTest = TPhoneFixture;

TEST_F(ConnectPhoneTest, StatusesAndStoredAddress) {
    const int closed = ClosedPort();
    // Where this program's own server listens, as its links know it.
    TLinkTiming own;
    own.OwnPort = TOwnPort::Make();
    struct TRow {
        const char* what;
        std::function<void(TPhone&)> setup; // the device as stored, and the phone's behaviour
        int status;
        bool portStored; // the phone's real port is in the store afterwards
    };
    const TRow rows[] = {
        {"stored address answers", [](TPhone&) {}, LinkOk, true},
        {"stale port, found on the default port",
         [&](TPhone& d) {
             d.port = closed;
             Timing.DefaultPort = Phone->Port();
         },
         LinkOk, true},
        {"nothing stored, nothing advertised",
         [](TPhone& d) {
             d.host.clear();
             d.port = 0;
         },
         LinkNotFound, false},
        {"the device refuses: its code", [&](TPhone&) { Phone->SetRefusal(LinkLocked); },
         LinkLocked, true},
        {"another device answers at the stored address: not found",
         [](TPhone& d) { d.key = TX25519().Public(); }, LinkNotFound, true},
        {"a refusal on the default port does not speak for a device stored elsewhere",
         [&](TPhone& d) {
             d.port = closed;
             Timing.DefaultPort = Phone->Port();
             Phone->SetRefusal(LinkBusy);
         },
         LinkNotFound, false},
        {"a refusal on the default port counts when that is where it was stored",
         [&](TPhone& d) {
             Timing.DefaultPort = Phone->Port();
             d.port = 0;
             Phone->SetRefusal(LinkBusy);
         },
         LinkBusy, false},
        {"this program's own server is never tried",
         [&](TPhone&) { own.OwnPort.Set(Phone->Port()); }, LinkNotFound, true},
    };
    const TX25519 key(Store->ComputerKey());
    for (const TRow& row : rows) {
        Timing.DefaultPort = closed;
        Phone->SetRefusal(0);
        TPhone device = Device();
        row.setup(device);
        ASSERT_TRUE(Store->PutPhone(device));
        const int before = Phone->Handshakes();
        TLink link(own);
        TPhoneHello hello;
        const int status = ConnectPhone(link, *Store, key, device, hello, nullptr, Timing);
        own.OwnPort.Set(0);
        EXPECT_EQ(status, row.status) << row.what;
        EXPECT_EQ(link.IsOpen(), status == LinkOk) << row.what;
        TPhone stored;
        ASSERT_TRUE(Store->FindPhone(device.id, stored));
        EXPECT_EQ(stored.port == Phone->Port(), row.portStored) << row.what;
        if (status == LinkOk) {
            EXPECT_EQ(hello.key, Phone->PublicKey()) << row.what;
            EXPECT_EQ(Phone->Handshakes(), before + 1) << row.what;
            link.Bye();
        }
        if (std::string(row.what).find("own server") != std::string::npos) {
            EXPECT_EQ(Phone->Handshakes(), before) << "connected to itself";
        }
    }
}

// The simulator is reachable here, so only the stop event, set beforehand, can explain the result.
// A stopped search gives the same LinkNotFound as a failed one, and the unchanged handshake count
// shows that no attempt was made.
TEST_F(ConnectPhoneTest, StopEventEndsTheSearchBeforeAnyAttempt) {
    TStopEvent stop;
    stop.Set();
    TLink link;
    TPhoneHello hello;
    const auto started = Phone->Handshakes();
    EXPECT_EQ(
        ConnectPhone(link, *Store, TX25519(Store->ComputerKey()), Device(), hello, &stop, Timing),
        LinkNotFound);
    EXPECT_EQ(Phone->Handshakes(), started);
}

} // namespace
} // namespace Ls::Test
