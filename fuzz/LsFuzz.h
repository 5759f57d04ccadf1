#pragma once
// Shared by every fuzz harness. A harness is written once with LS_FUZZ_TARGET
// and built two ways: as a libFuzzer program (clang, scripts/fuzz) and into
// the replay driver of the test suite, which feeds it the seed
// corpora and every crash input kept under fuzz/regressions.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace Ls::Test {

using TEntry = int (*)(const std::uint8_t* data, std::size_t size);
bool Register(const char* name, TEntry entry);

// A broken invariant is a crash like any other: the fuzzer keeps the input,
// the replay test fails.
[[noreturn]] inline void Broken(const char* what, const char* file, int line) {
    std::fprintf(stderr, "fuzz invariant broken: %s (%s:%d)\n", what, file, line);
    std::abort();
}

// Takes bytes off the front of an input to steer a harness; past the end it
// gives zeros and empty strings, so every input is a valid program.
class TInput {
public:
    TInput(const std::uint8_t* data, std::size_t size) : FData(data), FSize(size) {}
    std::uint8_t Byte() { return FPos < FSize ? FData[FPos++] : 0; }
    // High part first, in separate statements: the two operands of one `|`
    // are read in whichever order the compiler likes, and the fuzzer (clang)
    // and the replay (g++) must read an input the same way.
    std::uint16_t U16() {
        const std::uint16_t high = Byte();
        return std::uint16_t(high << 8 | Byte());
    }
    std::uint32_t U32() {
        const std::uint32_t high = U16();
        return high << 16 | U16();
    }
    std::uint64_t U64() {
        const std::uint64_t high = U32();
        return high << 32 | U32();
    }
    bool Bool() { return Byte() & 1; }
    // Up to `largest` bytes, the count taken from the input.
    std::string Bytes(std::size_t largest) {
        // The count is taken before what is left is measured: as two
        // arguments of one call their order would be the compiler's, and
        // g++'s would let the count run one past the end.
        const std::size_t wanted = Byte() % (largest + 1);
        const std::size_t n = std::min(wanted, Left());
        std::string out(reinterpret_cast<const char*>(FData + FPos), n);
        FPos += n;
        return out;
    }
    std::string Take(std::size_t count) {
        const std::size_t n = std::min(count, Left());
        std::string out(reinterpret_cast<const char*>(FData + FPos), n);
        FPos += n;
        return out;
    }
    std::string Rest() {
        std::string out(reinterpret_cast<const char*>(FData + FPos), Left());
        FPos = FSize;
        return out;
    }
    [[nodiscard]] std::size_t Left() const { return FSize - FPos; }

private:
    const std::uint8_t* FData;
    std::size_t FSize;
    std::size_t FPos = 0;
};

} // namespace Ls::Test

#define LS_FUZZ_CHECK(cond)                                                                        \
    do {                                                                                           \
        if (!(cond)) ::Ls::Test::Broken(#cond, __FILE__, __LINE__);                                \
    } while (0)

// Defines a harness and registers it under its name (see LsFuzzMain.cpp and
// LsFuzzReplay.cpp for the two programs that look it up).
#define LS_FUZZ_TARGET(name)                                                                       \
    static int LsFuzzEntry_##name(const std::uint8_t* data, std::size_t size);                     \
    [[maybe_unused]] static const bool LsFuzzRegistered_##name =                                   \
        ::Ls::Test::Register(#name, LsFuzzEntry_##name);                                           \
    static int LsFuzzEntry_##name(const std::uint8_t* data, std::size_t size)
