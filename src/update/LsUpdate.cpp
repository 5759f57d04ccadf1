// Versions, the feed and the verified download.

#include <charconv>
#include <map>
#include <mutex>
#include <vector>

#include "crypto/LsCodec.h"
#include "crypto/LsJson.h"
#include "update/LsUpdate.h"
#include "update/LsUpdateConst.h"
#include "update/LsUpdateInternal.h"

namespace Ls {
namespace {

namespace C = UpdateConst;
using namespace UpdateDetail;

// Blanks in the widest sense: every control character and the space.
std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
    return text;
}

// A 32-bit decimal number with an optional sign, or 0 for anything else.
int VersionPart(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    int value = 0;
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (failure != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
    return value;
}

std::vector<int> VersionParts(std::string_view text) {
    std::vector<int> parts;
    text = TrimBlanks(text);
    while (!text.empty()) {
        const std::size_t dot = text.find('.');
        parts.push_back(VersionPart(text.substr(0, dot)));
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return parts;
}

std::string ServerAnswered(int status) {
    return std::string(C::ErrServerAnsweredPrefix) + std::to_string(status) + ".";
}

TRelease ReadRelease(const TJson* object) {
    TRelease release;
    release.version = JsonStr(object, "version");
    release.build = JsonInt(object, "build");
    release.beta = JsonBool(object, "beta");
    release.url = JsonStr(object, "url");
    release.size = JsonInt(object, "size");
    release.sha256 = LowerCase(JsonStr(object, "sha256"));
    release.notes = JsonStr(object, "notes");
    return release;
}

bool Acceptable(const TRelease& release, bool feedOverridden) {
    if (release.version.empty() || release.url.empty() || release.size <= 0) return false;
    if (Utf16(release.sha256).size() != C::Sha256HexLength) return false;
    // The version names the installer file on disk.
    if (InstallerFileName(release.version).empty()) return false;
    return feedOverridden || release.url.starts_with(UpdateServerBase());
}

std::mutex GServerLock;
std::string GServerBase(C::ServerBase);

std::mutex GVerifiedLock;
std::map<std::string, std::string> GVerified;

} // namespace

namespace UpdateDetail {

std::string InstallerFileName(const std::string& version) {
    for (const char c : version) {
        if (static_cast<unsigned char>(c) < ' ' || c == '/' || c == '\\' || c == 0x7F) return {};
    }
    if (version.empty()) return {};
    return std::string(C::InstallerPrefix) + version + std::string(C::InstallerSuffix);
}

std::string UpdateServerHost() {
    const std::string base = UpdateServerBase();
    std::string_view host = base;
    if (const std::size_t scheme = host.find("://"); scheme != std::string_view::npos) {
        host.remove_prefix(scheme + 3);
    }
    host = host.substr(0, host.find('/'));
    // A bracketed IPv6 address keeps its colons; a port is dropped.
    const std::size_t port = host.rfind(':');
    if (port != std::string_view::npos && host.find(']', port) == std::string_view::npos) {
        host = host.substr(0, port);
    }
    return std::string(host);
}

void RememberVerified(const std::string& path, const std::string& sha256Hex) {
    const std::lock_guard lock(GVerifiedLock);
    GVerified[path] = sha256Hex;
}

std::optional<std::string> VerifiedDigest(const std::string& path) {
    const std::lock_guard lock(GVerifiedLock);
    const auto found = GVerified.find(path);
    if (found == GVerified.end()) return std::nullopt;
    return found->second;
}

} // namespace UpdateDetail

int CompareVersions(std::string_view a, std::string_view b) {
    const std::vector<int> left = VersionParts(a);
    const std::vector<int> right = VersionParts(b);
    for (std::size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
        const int x = i < left.size() ? left[i] : 0;
        const int y = i < right.size() ? right[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

std::string UpdateServerBase() {
    const std::lock_guard lock(GServerLock);
    return GServerBase;
}

void SetUpdateServerBase(const std::string& base) {
    const std::lock_guard lock(GServerLock);
    GServerBase = base;
}

std::string UpdateFeedAddress(const std::string& feedSwitch) {
    if (!feedSwitch.empty()) return feedSwitch;
    return UpdateServerBase() + std::string(C::FeedPath);
}

std::string DownloadPageAddress() { return UpdateServerBase() + std::string(C::DownloadPagePath); }

bool CheckForUpdate(const std::string& feedSwitch, TRelease& release, std::string& error,
                    const std::atomic<bool>* cancel) {
    release = {};
    const bool overridden = !feedSwitch.empty();
    std::string body;
    const TFetchSink collect = [&body](const std::uint8_t* data, std::size_t count) {
        if (body.size() + count > C::MaxFeedBytes) return false;
        body.append(reinterpret_cast<const char*>(data), count);
        return true;
    };
    int status = 0;
    std::int64_t length = -1;
    if (!FetchUrl(UpdateFeedAddress(feedSwitch), status, length, collect, error, {}, cancel)) {
        return false;
    }
    if (status == C::HttpNotFound) return true;
    if (status != C::HttpOk) {
        error = ServerAnswered(status);
        return false;
    }
    const std::optional<TJson> parsed = JsonParse(FromUtf8(body.data(), body.size()));
    const TJson* object = parsed && parsed->is_object() ? &*parsed : nullptr;
    TRelease offered = ReadRelease(object);
    if (!Acceptable(offered, overridden)) {
        error = C::ErrUnexpectedAnswer;
        return false;
    }
    release = std::move(offered);
    return true;
}

} // namespace Ls
