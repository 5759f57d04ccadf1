// The one HTTP GET of the update subsystem, on libcurl: FetchUrl is the
// platform's (the system HTTP stack on another platform).

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string_view>

#include "core/LsApp.h"
#include "update/LsUpdate.h"
#include "update/LsUpdateConst.h"
#include "update/LsUpdateInternal.h"

namespace Ls {
namespace {

namespace C = UpdateConst;

using TClock = std::chrono::steady_clock;

struct TFetchState {
    CURL* curl = nullptr;
    int* status = nullptr;
    std::int64_t* length = nullptr;
    const TFetchSink* sink = nullptr;
    // The headers of the final answer are complete: a failure from here on
    // interrupts the body rather than the opening of the address.
    bool opened = false;
    bool locationSeen = false; // in the header block being read
    bool sinkRefused = false;
    const std::atomic<bool>* cancel = nullptr; // set: the caller gave up
    // The stall rule: no byte sent or received for this long ends the request.
    std::chrono::milliseconds stallLimit{0};
    TClock::time_point lastMove = TClock::now();
    curl_off_t lastDown = 0;
    curl_off_t lastUp = 0;
    bool stalled = false;
};

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    return std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [](char a, char b) { return (a | 0x20) == (b | 0x20); });
}

void MarkOpened(TFetchState& state) {
    long code = 0;
    curl_off_t length = -1;
    curl_easy_getinfo(state.curl, CURLINFO_RESPONSE_CODE, &code);
    curl_easy_getinfo(state.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    *state.status = static_cast<int>(code);
    *state.length = length >= 0 ? static_cast<std::int64_t>(length) : -1;
    state.opened = true;
}

// Interim answers (1xx) and redirects that curl follows are not the answer.
std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& state = *static_cast<TFetchState*>(user);
    const std::string_view line(data, size * count);
    if (StartsWithNoCase(line, "HTTP/")) {
        state.locationSeen = false;
    } else if (StartsWithNoCase(line, "location:")) {
        state.locationSeen = true;
    } else if (line == "\r\n" || line == "\n") {
        long code = 0;
        curl_easy_getinfo(state.curl, CURLINFO_RESPONSE_CODE, &code);
        const bool interim = code < 200;
        const bool redirect = code >= 300 && code < 400 && state.locationSeen;
        if (!interim && !redirect) MarkOpened(state);
    }
    return size * count;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& state = *static_cast<TFetchState*>(user);
    if (!state.opened) MarkOpened(state);
    const std::size_t total = size * count;
    for (std::size_t done = 0; done < total;) {
        const std::size_t block = std::min(total - done, C::BlockSize);
        if (*state.sink &&
            !(*state.sink)(reinterpret_cast<const std::uint8_t*>(data + done), block)) {
            state.sinkRefused = true;
            return 0; // curl ends the transfer with a write error
        }
        done += block;
    }
    return total;
}

// curl calls this while data moves and about once a second while none does.
int OnProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    auto& state = *static_cast<TFetchState*>(user);
    if (state.cancel && state.cancel->load()) {
        state.sinkRefused = true; // reported as "Cancelled."
        return 1;
    }
    const TClock::time_point now = TClock::now();
    if (down != state.lastDown || up != state.lastUp) {
        state.lastDown = down;
        state.lastUp = up;
        state.lastMove = now;
        return 0;
    }
    if (now - state.lastMove < state.stallLimit) return 0;
    state.stalled = true;
    return 1; // curl ends the transfer as aborted
}

void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string UserAgent() {
    return std::string(C::UserAgentPrefix) + AppVersion() + std::string(C::UserAgentSuffix);
}

void SetOptions(CURL* curl, const std::string& address, const std::string& agent,
                curl_slist* headers, long connectMs, TFetchState& state) {
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Like the system HTTP stacks, never step down from https on a redirect.
    const bool secure = StartsWithNoCase(address, "https:");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, C::MaxRedirects);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
    // A stall ends the request; a slow but moving transfer never does, and
    // there is no cap on the whole transfer. curl's own low-speed rule
    // averages over several seconds, so it is not used.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &state);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(C::BlockSize));
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
}

std::string FailureText(CURLcode code, const TFetchState& state) {
    if (state.sinkRefused) return std::string(C::ErrCancelled);
    if (state.opened) return std::string(C::ErrInterrupted);
    if (code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_CONNECT ||
        code == CURLE_OPERATION_TIMEDOUT || state.stalled) {
        return std::string(C::ErrNoConnectionPrefix) + UpdateDetail::UpdateServerHost() + ".";
    }
    return std::string(C::ErrConnectionPrefix) + std::to_string(static_cast<int>(code)) + ".";
}

} // namespace

bool FetchUrl(const std::string& address, int& status, std::int64_t& length, const TFetchSink& sink,
              std::string& error, const TUpdateTimeouts& timeouts,
              const std::atomic<bool>* cancel) {
    status = 0;
    length = -1;
    InitCurlOnce();
    CURL* curl = curl_easy_init();
    if (!curl) {
        error = curl_easy_strerror(CURLE_FAILED_INIT);
        return false;
    }
    // There is no cache to bypass here, but a proxy may have one.
    curl_slist* headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
    headers = curl_slist_append(headers, "Pragma: no-cache");
    const std::string agent = UserAgent();
    TFetchState state{curl, &status, &length, &sink};
    state.stallLimit = std::chrono::milliseconds(timeouts.stallMs);
    state.cancel = cancel;
    SetOptions(curl, address, agent, headers, timeouts.connectMs, state);
    const CURLcode code = curl_easy_perform(curl);
    if (code == CURLE_OK && !state.opened) MarkOpened(state);
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    if (code != CURLE_OK) {
        error = FailureText(code, state);
        return false;
    }
    return true;
}

} // namespace Ls
