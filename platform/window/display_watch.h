// The X display under the window, watched for going away. Xlib's own handlers print their
// message and exit with status 1 from inside whatever call found the fault; while a
// DisplayWatch lives, the fault is recorded instead and the call returns, so the host ends
// the run in order with one line of its own. Only one watch lives at a time.
//
// A broken connection (the X server ended, or the window's client was killed with xkill)
// cannot be recovered: Xlib's I/O error handler must not return, so the watch lets it
// return only into Xlib's exit handler for the display, which records the loss and returns
// too. Xlib then marks the display dead and its later calls give up at once. Nothing may
// wait on that display afterwards: tearing the window down would wait forever for the
// server's answer, so the host leaves it to the end of the process. After a refused request
// the host leaves it too: the window it asked about may be gone, and SDL's teardown would
// ask about it again.
#pragma once

#include <optional>
#include <string>

typedef struct _XDisplay Display;

namespace platform::window {

/// Makes the watch's handler of refused requests the process's own, to be called before SDL
/// opens its display. SDL's teardown puts back the handler it found before it closes its
/// connections, and a refusal still on its way then (SDL's wake-up sent on a connection of
/// its own to the window just destroyed) would otherwise meet Xlib's, which exits the
/// process with status 1 after a run that ended well. Outside a watch, and on connections
/// other than the watched one, a refusal is let pass.
void hold_refusals();

class DisplayWatch {
 public:
  /// Watches `display`, named `name` in messages (":0").
  DisplayWatch(Display* display, std::string name);
  ~DisplayWatch();
  DisplayWatch(const DisplayWatch&) = delete;
  DisplayWatch& operator=(const DisplayWatch&) = delete;

  /// Why the display failed, once it has: the connection is gone, or it refused a request
  /// (a BadWindow, say). One line, for the run's end.
  std::optional<std::string> failure() const;
  /// True once the connection itself is gone: nothing may be asked of the display again.
  bool connection_lost() const;
  /// Waits for the display to answer everything asked so far, so that a fault still on its
  /// way is recorded now; does nothing once the connection is lost.
  void settle();
};

}  // namespace platform::window
