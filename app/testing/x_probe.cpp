/*
 * Observes windows from outside over its own xcb connection. The constructor finds the first
 * screen's root, interns the ping atoms, checks for XFIXES and creates an unmapped
 * override-redirect cover window. ping sends a stamped _NET_WM_PING and drains events until the
 * matching answer comes or the deadline passes. uncoverAndWaitForPaint maps the cover, unmaps it
 * and samples the root's pixels until the cover colour is gone. sync, a round trip, makes sure
 * each step comes after the server has handled the requests before it.
 */
#include "app/testing/x_probe.h"

#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace cardwharf::testing {
namespace {

using Clock = std::chrono::steady_clock;

// xcb hands back each reply and event in memory from malloc, which the caller must free; Reply
// puts that free into a unique_ptr.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// Passing 0 as only_if_exists creates the atom when the server lacks it; no reply means an error,
// reported by exception.
std::uint32_t internAtom(xcb_connection_t* c, const char* name) {
  Reply<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr));
  if (!reply) throw std::runtime_error(std::string("x-probe: no atom ") + name);
  return reply->atom;
}

}  // namespace

XProbe::XProbe() {
  connection_ = xcb_connect(nullptr, nullptr);
  if (connection_ == nullptr || xcb_connection_has_error(connection_) != 0) {
    if (connection_ != nullptr) xcb_disconnect(connection_);
    throw std::runtime_error("x-probe: cannot reach the X server");
  }
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
  root_ = screen->root;
  protocolsAtom_ = internAtom(connection_, "WM_PROTOCOLS");
  pingAtom_ = internAtom(connection_, "_NET_WM_PING");

  // A window answers a ping by sending it back to the root window for
  // those who watch the root's structure.
  const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);

  Reply<xcb_xfixes_query_version_reply_t> version(xcb_xfixes_query_version_reply(
      connection_, xcb_xfixes_query_version(connection_, 4, 0), nullptr));
  if (!version) {
    // A constructor that throws runs no destructor, so the connection is closed here by hand.
    xcb_disconnect(connection_);
    throw std::runtime_error("x-probe: the X server has no XFIXES");
  }

  // The cover: magenta, which none of the program's pictures or styles use.
  Reply<xcb_alloc_color_reply_t> colour(xcb_alloc_color_reply(
      connection_, xcb_alloc_color(connection_, screen->default_colormap, 0xffff, 0, 0xffff),
      nullptr));
  // When the colour cannot be allocated, the cover falls back to the screen's white pixel.
  coverPixel_ = colour ? colour->pixel : screen->white_pixel;
  cover_ = xcb_generate_id(connection_);
  // Values go in the order of the mask bits: the background pixel, then override-redirect.
  // Override-redirect keeps the window manager from framing or placing the 1 by 1 cover, which
  // stays unmapped until it is needed.
  const std::uint32_t values[] = {coverPixel_, 1};
  xcb_create_window(connection_, XCB_COPY_FROM_PARENT, cover_, root_, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  sync();
}

XProbe::~XProbe() {
  xcb_destroy_window(connection_, cover_);
  xcb_flush(connection_);
  xcb_disconnect(connection_);
}

// GetInputFocus is a cheap request with a reply; once its reply arrives, the server has handled
// every request sent before it. The reply is freed at once.
void XProbe::sync() {
  std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

std::optional<XProbe::Duration> XProbe::ping(std::uint32_t window, Duration limit) {
  // A fresh stamp for each ping tells this ping's answer apart from a late answer to an earlier
  // one; stamp_ starts at 1, so the first ping carries 2.
  const std::uint32_t stamp = ++stamp_;
  xcb_client_message_event_t event;
  std::memset(&event, 0, sizeof event);
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = protocolsAtom_;
  event.data.data32[0] = pingAtom_;
  event.data.data32[1] = stamp;
  event.data.data32[2] = window;
  Clock::time_point start = Clock::now();
  xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT,
                 reinterpret_cast<const char*>(&event));
  xcb_flush(connection_);

  const Clock::time_point deadline = start + limit;
  for (;;) {
    while (xcb_generic_event_t* raw = xcb_poll_for_event(connection_)) {
      Reply<xcb_generic_event_t> got(raw);
      // The high bit of response_type marks an event that came by SendEvent, as the window's
      // answer does; masking with 0x7f keeps only the type. Other events are dropped.
      if ((got->response_type & 0x7f) != XCB_CLIENT_MESSAGE) continue;
      const auto* answer = reinterpret_cast<const xcb_client_message_event_t*>(got.get());
      if (answer->type == protocolsAtom_ && answer->data.data32[0] == pingAtom_ &&
          answer->data.data32[1] == stamp) {
        return Clock::now() - start;
      }
    }
    if (xcb_connection_has_error(connection_) != 0) return std::nullopt;
    Clock::time_point now = Clock::now();
    if (now >= deadline) return std::nullopt;
    pollfd fd{xcb_get_file_descriptor(connection_), POLLIN, 0};
    // One extra millisecond keeps the rounding down from waking the poll early: with 0.4 ms left
    // the cast gives 0, and poll would return at once and spin.
    int wait = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1);
    ::poll(&fd, 1, wait);
  }
}

// Reads the area from the root, all planes, then looks at four bytes per pixel and compares their
// low 24 bits with the cover's pixel. A missing reply or a depth below 24 sets *failed and returns
// false, so callers must check both; *failed is never cleared here.
bool XProbe::anyCoverColourIn(const XArea& area, bool* failed) {
  Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(
      connection_,
      xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_,
                    static_cast<std::int16_t>(area.x), static_cast<std::int16_t>(area.y),
                    static_cast<std::uint16_t>(area.width), static_cast<std::uint16_t>(area.height),
                    ~0u),
      nullptr));
  if (!image || image->depth < 24) {
    *failed = true;
    return false;
  }
  const std::uint8_t* data = xcb_get_image_data(image.get());
  int length = xcb_get_image_data_length(image.get());
  for (int i = 0; i + 3 < length; i += 4) {
    std::uint32_t pixel;
    std::memcpy(&pixel, data + i, 4);
    if ((pixel & 0xffffff) == (coverPixel_ & 0xffffff)) return true;
  }
  return false;
}

std::optional<XProbe::Duration> XProbe::uncoverAndWaitForPaint(const XArea& area, Duration limit) {
  const std::uint32_t place[] = {static_cast<std::uint32_t>(area.x),
                                 static_cast<std::uint32_t>(area.y),
                                 static_cast<std::uint32_t>(area.width),
                                 static_cast<std::uint32_t>(area.height), XCB_STACK_MODE_ABOVE};
  xcb_configure_window(connection_, cover_,
                       XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                           XCB_CONFIG_WINDOW_HEIGHT | XCB_CONFIG_WINDOW_STACK_MODE,
                       place);
  xcb_map_window(connection_, cover_);
  sync();
  bool failed = false;
  // This check shows whether the cover really appeared; without it, an area that was never covered
  // would read as repainted at once.
  if (!anyCoverColourIn(area, &failed) || failed) {
    xcb_unmap_window(connection_, cover_);
    xcb_flush(connection_);
    return std::nullopt;  // the cover did not show: nothing to measure
  }
  Clock::time_point start = Clock::now();
  xcb_unmap_window(connection_, cover_);
  sync();
  for (;;) {
    // Each look is a round trip. The limit is checked only after a look, so at least one look is
    // always made, with 2 ms sleeps between looks.
    if (!anyCoverColourIn(area, &failed))
      return failed ? std::nullopt : std::optional(Clock::now() - start);
    if (Clock::now() - start >= limit) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Warps to absolute root coordinates with no source window to restrict the move, then syncs so the
// pointer has moved before the caller reads the cursor.
void XProbe::movePointer(int x, int y) {
  xcb_warp_pointer(connection_, XCB_NONE, root_, 0, 0, 0, 0, static_cast<std::int16_t>(x),
                   static_cast<std::int16_t>(y));
  sync();
}

CursorImage XProbe::cursor() {
  Reply<xcb_xfixes_get_cursor_image_reply_t> reply(xcb_xfixes_get_cursor_image_reply(
      connection_, xcb_xfixes_get_cursor_image(connection_), nullptr));
  CursorImage image;
  if (!reply) return image;
  image.width = reply->width;
  image.height = reply->height;
  image.xHot = reply->xhot;
  image.yHot = reply->yhot;
  const std::uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(reply.get());
  int count = xcb_xfixes_get_cursor_image_cursor_image_length(reply.get());
  image.pixels.assign(pixels, pixels + count);
  return image;
}

}  // namespace cardwharf::testing
