#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "core/LsMemory.h"

namespace Ls::Test {
namespace {

std::int64_t ResidentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) return std::stoll(line.substr(6)) * 1024;
    }
    return -1;
}

// The engine's large blocks come and go with every run. Once glibc has seen
// one freed it would keep the next ones in its heap after they are freed;
// they must go back to the system every time.
TEST(LargeBlocks, AFreedLargeBlockGoesBackEveryTime) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator holds freed blocks back on purpose";
#endif
    MapLargeBlocks();
    constexpr std::size_t Size = 8 << 20;
    const std::int64_t before = ResidentBytes();
    ASSERT_GT(before, 0);
    for (int round = 0; round < 4; ++round) {
        char* block = static_cast<char*>(std::malloc(Size));
        ASSERT_NE(block, nullptr);
        std::memset(block, round + 1, Size);
        asm volatile("" : : "r"(block) : "memory"); // the block is really made and written
        std::free(block);
    }
    EXPECT_LT(ResidentBytes() - before, static_cast<std::int64_t>(Size / 2));
}

} // namespace
} // namespace Ls::Test
