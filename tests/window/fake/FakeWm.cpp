// ls-fake-wm: a window manager that is still starting when the first window
// asks to be mapped. It takes the root window's substructure redirect (so
// that every client's map request comes to it), drops the first map request
// as a window manager busy setting up may, and maps every later one itself.
// Prints "ready" once it holds the redirect and "dropped WINDOW" / "mapped
// WINDOW" per request. Runs until it loses its display.
//
// Does not support: frames, configure requests (clients keep their own
// geometry), focus, or anything else a real window manager does.

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>

int main() {
    xcb_connection_t* x = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(x)) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
    xcb_generic_error_t* error = xcb_request_check(
        x, xcb_change_window_attributes_checked(x, screen->root, XCB_CW_EVENT_MASK, &mask));
    if (error) {
        std::fprintf(stderr, "another window manager runs\n");
        std::free(error);
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    bool first = true;
    while (xcb_generic_event_t* event = xcb_wait_for_event(x)) {
        if ((event->response_type & 0x7F) == XCB_MAP_REQUEST) {
            const auto* request = reinterpret_cast<xcb_map_request_event_t*>(event);
            if (first) {
                first = false;
                std::printf("dropped %u\n", request->window);
            } else {
                xcb_map_window(x, request->window);
                xcb_flush(x);
                std::printf("mapped %u\n", request->window);
            }
            std::fflush(stdout);
        }
        std::free(event);
    }
    return 0;
}
