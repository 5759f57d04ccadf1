// The link's frame buffers: growing keeps what they hold and their page
// alignment, a size no memory can hold is refused with the
// buffer left as it was, and a moved buffer hands its memory over.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>

#include "link/LsIoBuffer.h"

namespace Ls::Test {

namespace {

bool Aligned(const std::uint8_t* data) {
    return reinterpret_cast<std::uintptr_t>(data) % IoAlignment == 0;
}

} // namespace

TEST(IoBuffer, GrowingKeepsTheBytesAndTheAlignment) {
    TIoBuffer buffer;
    EXPECT_EQ(buffer.Capacity(), 0U);
    std::size_t filled = 0;
    // Steps as a frame arriving in socket chunks makes them, and a few odd ones.
    for (const std::size_t count :
         {std::size_t(100), std::size_t(4096), std::size_t(4097), std::size_t(1) << 20,
          (std::size_t(7) << 20) + 3, std::size_t(9) << 20}) {
        ASSERT_TRUE(buffer.Reserve(count, filled));
        ASSERT_GE(buffer.Capacity(), count);
        EXPECT_TRUE(Aligned(buffer.Data())) << count;
        for (std::size_t i = 0; i < filled; ++i) {
            ASSERT_EQ(buffer.Data()[i], std::uint8_t(i * 31 + (i >> 13))) << "byte " << i;
        }
        for (std::size_t i = filled; i < count; ++i)
            buffer.Data()[i] = std::uint8_t(i * 31 + (i >> 13));
        filled = count;
    }
    const std::uint8_t* before = buffer.Data();
    const std::size_t capacity = buffer.Capacity();
    ASSERT_TRUE(buffer.Reserve(capacity / 2, filled));
    EXPECT_EQ(buffer.Data(), before) << "a smaller reserve moves nothing";
    buffer.Release();
    EXPECT_EQ(buffer.Data(), nullptr);
    EXPECT_EQ(buffer.Capacity(), 0U);
}

TEST(IoBuffer, ASizeNoMemoryCanHoldIsRefusedAndTheBufferKept) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer stops the program at a request this large, by design";
#endif
    TIoBuffer buffer;
    ASSERT_TRUE(buffer.Reserve(8192));
    std::memset(buffer.Data(), 0x5A, 8192);
    const std::uint8_t* before = buffer.Data();
    EXPECT_FALSE(buffer.Reserve(std::numeric_limits<std::size_t>::max() / 2, 8192));
    ASSERT_EQ(buffer.Data(), before);
    EXPECT_EQ(buffer.Capacity(), 8192U);
    EXPECT_EQ(buffer.Data()[8191], 0x5A);
}

TEST(IoBuffer, AMovedBufferHandsItsMemoryOver) {
    TIoBuffer first;
    ASSERT_TRUE(first.Reserve(65536));
    first.Data()[65535] = 7;
    TIoBuffer second(std::move(first));
    EXPECT_EQ(first.Data(), nullptr);
    EXPECT_EQ(second.Data()[65535], 7);
    TIoBuffer third;
    ASSERT_TRUE(third.Reserve(4096));
    third = std::move(second);
    EXPECT_EQ(third.Capacity(), 65536U);
    EXPECT_EQ(third.Data()[65535], 7);
}

} // namespace Ls::Test
