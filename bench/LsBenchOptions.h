#pragma once
// What every benchmark program reads from its command line (--dir, --repeat,
// --only and its own numbers) and the work folder it runs in.
//
// scripts/bench hands both programs the same arguments, so a program skips
// the numbers that only the other one reads; a name that no program knows,
// a missing value or a value that is not a positive whole number is an
// error, so that a typo never runs an hour-long benchmark with a default.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace LsBench {

// The numbers of all the programs: bench_engine's --files, bench_sync's
// --size-mib and --small.
inline constexpr std::string_view NumberOptions[] = {"--files", "--size-mib", "--small"};

// One number option of the program that reads it.
struct TNumberOption {
    std::string_view name;
    std::int64_t* value;
};

struct TOptions {
    std::string dir;  // --dir: where the work folder is made; "" the system's temporary folder
    int repeat = 1;   // --repeat: runs of each timed step; the median counts
    std::string only; // --only: "" (every part) or one of the program's parts
    std::string work; // the work folder of this run (TWorkDir)
};

namespace Detail {

inline bool ReadNumber(std::string_view name, const char* text, std::int64_t& value) {
    char* end = nullptr;
    errno = 0;
    const long long read = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || read < 1) {
        std::fprintf(stderr, "%.*s wants a whole number above 0, not '%s'\n",
                     static_cast<int>(name.size()), name.data(), text);
        return false;
    }
    value = read;
    return true;
}

inline bool Known(std::string_view name) {
    for (std::string_view number : NumberOptions) {
        if (name == number) return true;
    }
    return false;
}

} // namespace Detail

// Reads the arguments into `options` and the program's own numbers; false,
// with the reason on stderr, for a name no program knows, a missing or bad
// value, or an --only that names none of `parts`.
[[nodiscard]] inline bool ReadOptions(int argc, char** argv, TOptions& options,
                                      std::initializer_list<TNumberOption> own,
                                      std::initializer_list<std::string_view> parts) {
    for (int i = 1; i < argc; i += 2) {
        const std::string_view name = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr, "%s wants a value\n", argv[i]);
            return false;
        }
        const char* value = argv[i + 1];
        std::int64_t number = 0;
        if (name == "--dir") {
            options.dir = value;
        } else if (name == "--only") {
            options.only = value;
        } else if (name == "--repeat") {
            if (!Detail::ReadNumber(name, value, number)) return false;
            options.repeat = static_cast<int>(std::min<std::int64_t>(number, 1000));
        } else if (Detail::Known(name)) {
            if (!Detail::ReadNumber(name, value, number)) return false;
            for (const TNumberOption& option : own) {
                if (option.name == name) *option.value = number;
            }
        } else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return false;
        }
    }
    if (options.only.empty()) return true;
    for (std::string_view part : parts) {
        if (options.only == part) return true;
    }
    std::string names;
    for (std::string_view part : parts) names += (names.empty() ? "" : ", ") + std::string(part);
    std::fprintf(stderr, "--only %s: this program's parts are %s\n", options.only.c_str(),
                 names.c_str());
    return false;
}

// A fresh folder below --dir (or the system's temporary folder) that holds
// everything a run writes, named in options.work and removed with this
// object. --dir itself is never removed: it may be any folder of the user's,
// chosen for the disk it is on.
class TWorkDir {
public:
    TWorkDir(const char* program, TOptions& options) {
        namespace fs = std::filesystem;
        std::error_code error;
        const fs::path below =
            options.dir.empty() ? fs::temp_directory_path(error) : fs::path(options.dir);
        if (!error) fs::create_directories(below, error);
        std::string pattern = (below / "lsbench-XXXXXX").string();
        if (!error && !mkdtemp(pattern.data())) error.assign(errno, std::system_category());
        if (error) {
            std::fprintf(stderr, "%s: no work folder below %s: %s\n", program,
                         below.string().c_str(), error.message().c_str());
            return;
        }
        FPath = pattern;
        options.work = FPath;
    }
    ~TWorkDir() {
        std::error_code ignored;
        if (!FPath.empty()) std::filesystem::remove_all(FPath, ignored);
    }
    TWorkDir(const TWorkDir&) = delete;
    TWorkDir& operator=(const TWorkDir&) = delete;

    // False when the folder could not be made (the reason is on stderr).
    [[nodiscard]] bool Ready() const { return !FPath.empty(); }

private:
    std::string FPath;
};

} // namespace LsBench
