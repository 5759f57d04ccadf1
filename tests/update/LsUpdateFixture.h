#pragma once
// Common ground of the update tests: a local HTTP server standing in for the
// update server, a private temporary folder as TMPDIR and as the home of
// XDG_CACHE_HOME, no switches.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "LsTestHttpServer.h"
#include "crypto/LsCodec.h"
#include "crypto/LsCrypto.h"
#include "crypto/LsJson.h"
#include "support/LsScopedEnv.h"
#include "update/LsUpdate.h"

namespace Ls::Test {

inline std::string Sha256Hex(const std::string& data) {
    return Ls::Hex(Ls::Sha256(data.data(), data.size()));
}

// Bytes that differ from block to block, so a lost or repeated block shows.
inline std::string Payload(std::size_t size) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        data[i] = static_cast<char>((i * 131 + i / 65536) & 0xFF);
    }
    return data;
}

inline std::string FeedJson(const std::string& version, const std::string& url, std::int64_t size,
                            const std::string& sha256) {
    Ls::TJson feed = {{"version", version},
                      {"build", 412},
                      {"beta", true},
                      {"url", url},
                      {"size", size},
                      {"sha256", sha256},
                      {"notes", "Faster.\nSafer."}};
    return feed.dump();
}

class UpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/ls-update-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        FTemp = pattern;
        FTempVar.emplace("TMPDIR", FTemp);
        FCacheVar.emplace("XDG_CACHE_HOME", FTemp + "/cache");
        FSavedBase = Ls::UpdateServerBase();
        Ls::SetUpdateServerBase(FServer.Base());
    }

    void TearDown() override {
        Ls::SetUpdateServerBase(FSavedBase);
        FCacheVar.reset();
        FTempVar.reset();
        std::error_code ignored;
        std::filesystem::remove_all(FTemp, ignored);
    }

    // Where installers go: the user's own cache folder.
    [[nodiscard]] std::string UpdateFolder() const { return FTemp + "/cache/Larkspan"; }

    [[nodiscard]] std::vector<std::string> FilesLeft() const {
        std::vector<std::string> names;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(UpdateFolder(), ignored)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    // Publishes an installer at /files/<name> and returns its release.
    Ls::TRelease Publish(const std::string& body, const std::string& version = "1.4.12") {
        const std::string path = "/files/setup-" + version;
        TTestAnswer answer;
        answer.body = body;
        FServer.Set(path, answer);
        Ls::TRelease release;
        release.version = version;
        release.url = FServer.Url(path);
        release.size = static_cast<std::int64_t>(body.size());
        release.sha256 = Sha256Hex(body);
        return release;
    }

    TTestHttpServer FServer;
    std::string FTemp;
    std::string FSavedBase;
    std::optional<Ls::Test::TScopedEnv> FTempVar;
    std::optional<Ls::Test::TScopedEnv> FCacheVar;
    // A proxy from the environment must not come between us and loopback.
    Ls::Test::TScopedEnv FNoProxy{"NO_PROXY", "127.0.0.1"};
    Ls::Test::TScopedEnv FNoProxyLower{"no_proxy", "127.0.0.1"};
};

} // namespace Ls::Test
