#include "app/window/LsDisplay.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "core/LsText.h"

namespace Ls {

namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// libxcb is opened at run time: it is what the toolkit's X platform uses, so
// a system without it has no X display for the window either.
bool XServerAnswers(const std::string& display) {
    void* xcb = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!xcb) return false;
    using TConnect = void* (*)(const char*, int*);
    using THasError = int (*)(void*);
    using TDisconnect = void (*)(void*);
    const auto connect = reinterpret_cast<TConnect>(dlsym(xcb, "xcb_connect"));
    const auto hasError = reinterpret_cast<THasError>(dlsym(xcb, "xcb_connection_has_error"));
    const auto disconnect = reinterpret_cast<TDisconnect>(dlsym(xcb, "xcb_disconnect"));
    bool answers = false;
    if (connect && hasError && disconnect) {
        // NOTE: xcb_connect never gives null; a failed connection is an
        // error object that must be disconnected all the same.
        void* connection = connect(display.c_str(), nullptr);
        answers = hasError(connection) == 0;
        disconnect(connection);
    }
    dlclose(xcb);
    return answers;
}

bool WaylandAnswers(const std::string& name) {
    const std::string path =
        name.starts_with('/') ? name : Env("XDG_RUNTIME_DIR") + "/" + name;
    sockaddr_un address{};
    if (Env("XDG_RUNTIME_DIR").empty() && !name.starts_with('/')) return false;
    if (path.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool answers = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return answers;
}

} // namespace

TDisplayCheck CheckDisplay() {
    const std::string x = Env("DISPLAY");
    const std::string wayland = Env("WAYLAND_DISPLAY");
    if (x.empty() && wayland.empty()) {
        return {false, "No display (DISPLAY and WAYLAND_DISPLAY are unset): running headless."};
    }
    if ((!x.empty() && XServerAnswers(x)) || (!wayland.empty() && WaylandAnswers(wayland))) {
        return {true, {}};
    }
    std::string named = x.empty() ? "" : "DISPLAY=" + TerminalText(x, 80);
    if (!wayland.empty()) {
        named += (named.empty() ? "" : ", ") + ("WAYLAND_DISPLAY=" + TerminalText(wayland, 80));
    }
    return {false, "No display answers (" + named + "): running headless."};
}

} // namespace Ls
