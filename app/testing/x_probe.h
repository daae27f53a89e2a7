// XProbe: looks at the program's windows from outside, as the window manager
// and the X server see them, over a connection of its own to $DISPLAY. It
// asks a window the window manager's "are you alive" question (_NET_WM_PING)
// and times the answer; it covers part of a window, takes the cover away and
// times how long the window takes to paint itself again; it moves the
// pointer and reads which cursor the server shows. For tests only.
//
// One probe belongs to one thread at a time; it may run on a thread other
// than the program's own, which it never touches. Construction throws
// std::runtime_error when the display cannot be reached or lacks the XFIXES
// extension; the other calls report a failure in their result.

#ifndef CARDWHARF_APP_TESTING_X_PROBE_H_
#define CARDWHARF_APP_TESTING_X_PROBE_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

struct xcb_connection_t;

namespace cardwharf::testing {

struct XArea {
  int x = 0, y = 0, width = 0, height = 0;  // in screen coordinates
};

struct CursorImage {
  int width = 0, height = 0, xHot = 0, yHot = 0;
  std::vector<std::uint32_t> pixels;  // ARGB, row by row
  bool operator==(const CursorImage&) const = default;
};

class XProbe {
 public:
  using Duration = std::chrono::steady_clock::duration;

  XProbe();
  XProbe(const XProbe&) = delete;
  XProbe& operator=(const XProbe&) = delete;
  ~XProbe();

  // Sends `window` a _NET_WM_PING and waits up to `limit` for its answer.
  // Gives the time to the answer; nothing when none came in time.
  [[nodiscard]] std::optional<Duration> ping(std::uint32_t window, Duration limit);

  // Covers `area` with a window of a colour the program never paints, takes
  // it away again and waits up to `limit` until no pixel of that colour is
  // left there. Gives the time from the uncovering to the last pixel
  // painted over; nothing when the window did not paint itself in time.
  [[nodiscard]] std::optional<Duration> uncoverAndWaitForPaint(const XArea& area, Duration limit);

  // Moves the pointer to (x, y) on the screen.
  void movePointer(int x, int y);

  // The cursor that the server shows now.
  [[nodiscard]] CursorImage cursor();

 private:
  bool anyCoverColourIn(const XArea& area, bool* failed);
  void sync();

  xcb_connection_t* connection_ = nullptr;
  std::uint32_t root_ = 0;
  std::uint32_t protocolsAtom_ = 0;
  std::uint32_t pingAtom_ = 0;
  std::uint32_t cover_ = 0;
  std::uint32_t coverPixel_ = 0;
  std::uint32_t stamp_ = 1;
};

}  // namespace cardwharf::testing

#endif  // CARDWHARF_APP_TESTING_X_PROBE_H_
