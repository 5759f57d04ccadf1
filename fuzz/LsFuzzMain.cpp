// libFuzzer's entry for one harness program: the harness named by
// LS_FUZZ_NAME among those its source file registers.

#include <cstring>

#include "LsFuzz.h"

namespace Ls::Test {

static TEntry GEntry = nullptr;

bool Register(const char* name, TEntry entry) {
    if (std::strcmp(name, LS_FUZZ_NAME) == 0) GEntry = entry;
    return true;
}

} // namespace Ls::Test

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return Ls::Test::GEntry(data, size);
}
