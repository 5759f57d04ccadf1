#pragma once
// Environment variables (HOME, XDG_DATA_HOME, TZ, ...) that a test changes
// for its own lifetime only. The guard restores what was there before, so
// that the next test in the same program starts from the state the program
// had.

#include <cstdlib>
#include <list>
#include <optional>
#include <string>

namespace Ls::Test {

// Sets (or, with nullopt, removes) an environment variable until the guard goes.
class TScopedEnv {
public:
    TScopedEnv(const char* name, const std::optional<std::string>& value) : FName(name) {
        if (const char* old = std::getenv(name)) FOld = old;
        Set(value);
    }
    ~TScopedEnv() { Set(FOld); }
    TScopedEnv(const TScopedEnv&) = delete;
    TScopedEnv& operator=(const TScopedEnv&) = delete;

    // Changes the value again; the destructor still restores the first one.
    void Set(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(FName.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(FName.c_str());
        }
    }

private:
    std::string FName;
    std::optional<std::string> FOld;
};

// Several variables set by one fixture, restored in reverse order.
class TScopedEnvs {
public:
    TScopedEnvs() = default;
    ~TScopedEnvs() {
        while (!FGuards.empty()) FGuards.pop_back();
    }
    TScopedEnvs(const TScopedEnvs&) = delete;
    TScopedEnvs& operator=(const TScopedEnvs&) = delete;

    void Set(const char* name, const std::optional<std::string>& value) {
        FGuards.emplace_back(name, value);
    }

private:
    std::list<TScopedEnv> FGuards;
};

} // namespace Ls::Test
