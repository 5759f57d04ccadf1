// Where another computer reaches this one: the interfaces that count, and
// what the add-computer window and the terminal say of them.

#include <gtest/gtest.h>

#include "app/control/LsOwnAddress.h"

namespace Ls::Test {
namespace {

TEST(OwnAddress, OnlyInterfacesThatAreUpAndNotTheLoopbackCountOnce) {
    const std::vector<TInterfaceAddress> interfaces = {
        {"lo", "127.0.0.1", true, true},
        {"eth0", "192.0.2.5", true, false},
        {"wlan0", "10.0.0.3", false, false},  // down
        {"docker0", "127.0.1.1", true, false}, // this computer's own range
        {"eth0", "192.0.2.5", true, false},    // an alias listed twice
        {"br0", "198.51.100.9", true, false},
    };
    EXPECT_EQ(ReachableAddresses(interfaces),
              (std::vector<std::string>{"192.0.2.5", "198.51.100.9"}));
    EXPECT_TRUE(ReachableAddresses({{"lo", "127.0.0.1", true, true}}).empty());
    // The system's own list holds the loopback at least, which never counts.
    for (const std::string& address : ReachableAddresses(InterfaceAddresses())) {
        EXPECT_FALSE(address.starts_with("127.")) << address;
    }
}

TEST(OwnAddress, WhatTheWindowSaysOfThem) {
    EXPECT_EQ(OwnAddressText({"192.0.2.5", "10.0.0.3"}, 52612),
              "This computer: 192.0.2.5, 10.0.0.3, port 52612.");
    EXPECT_EQ(OwnAddressText({}, 52611),
              "This computer has no network address now (its port is 52611).");
    EXPECT_EQ(OwnAddressText({"192.0.2.5"}, 0),
              "This computer's server does not listen: the ports 52611 to 52630 are taken.");
}

} // namespace
} // namespace Ls::Test
