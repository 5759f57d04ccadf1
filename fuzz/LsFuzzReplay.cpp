// The fuzz harnesses without libFuzzer: runs one harness (or all) over its
// seed corpus and its kept crash inputs, so that the ordinary test suite
// proves every input that ever crashed a harness still passes.
//
//   ls-fuzz-replay [NAME] [FILE|DIR...]
//
// Without files it reads fuzz/corpus/NAME and fuzz/regressions/NAME of the
// source tree. A crash or a broken invariant aborts, naming the input first.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "LsFuzz.h"

namespace fs = std::filesystem;

namespace Ls::Test {

static std::map<std::string, TEntry>& Registry() {
    static std::map<std::string, TEntry> registry;
    return registry;
}

bool Register(const char* name, TEntry entry) {
    Registry()[name] = entry;
    return true;
}

namespace {

void AddInputs(const fs::path& path, std::vector<fs::path>& out) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        for (const auto& entry : fs::directory_iterator(path, ec)) {
            if (entry.is_regular_file()) out.push_back(entry.path());
        }
    } else if (fs::is_regular_file(path, ec)) {
        out.push_back(path);
    }
}

int Replay(const std::string& name, TEntry entry, std::vector<fs::path> inputs) {
    std::sort(inputs.begin(), inputs.end());
    for (const fs::path& input : inputs) {
        std::ifstream file(input, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(file)),
                                std::istreambuf_iterator<char>());
        if (!file.good() && !file.eof()) {
            std::fprintf(stderr, "%s: cannot read %s\n", name.c_str(), input.c_str());
            return 1;
        }
        std::fprintf(stderr, "%s: %s\n", name.c_str(), input.c_str());
        entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    std::printf("%s: %zu inputs replayed\n", name.c_str(), inputs.size());
    return 0;
}

} // namespace
} // namespace Ls::Test

int main(int argc, char** argv) {
    const auto& registry = Ls::Test::Registry();
    if (argc > 1 && registry.find(argv[1]) == registry.end()) {
        std::fprintf(stderr, "no harness named %s; there are:", argv[1]);
        for (const auto& [name, entry] : registry) std::fprintf(stderr, " %s", name.c_str());
        std::fprintf(stderr, "\n");
        return 2;
    }
    const fs::path source = fs::path(LS_SOURCE_DIR) / "fuzz";
    int status = 0;
    for (const auto& [name, entry] : registry) {
        if (argc > 1 && name != argv[1]) continue;
        std::vector<fs::path> inputs;
        if (argc > 2) {
            for (int i = 2; i < argc; ++i) Ls::Test::AddInputs(argv[i], inputs);
        } else {
            Ls::Test::AddInputs(source / "corpus" / name, inputs);
            Ls::Test::AddInputs(source / "regressions" / name, inputs);
            if (inputs.empty()) {
                std::fprintf(stderr, "%s: no seed corpus\n", name.c_str());
                status = 1;
                continue;
            }
        }
        status |= Ls::Test::Replay(name, entry, std::move(inputs));
    }
    return status;
}
