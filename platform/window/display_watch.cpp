#include "platform/window/display_watch.h"

#include <X11/Xlib.h>

#include <cassert>

namespace platform::window {
namespace {

// Xlib's error handlers are process-wide and take no argument of ours, so what they find
// is kept here. They run on the program's thread, inside an Xlib call it made; only the
// one live watch reads these.
struct Record {
  bool alive = false;
  Display* display = nullptr;
  std::string name;
  std::optional<std::string> failure;
  bool connection_lost = false;
  XErrorHandler previous_error = nullptr;
  XIOErrorHandler previous_io = nullptr;
};
Record record;

extern "C" int on_protocol_error(Display* display, XErrorEvent* event) {
  if (display != record.display || record.failure) return 0;
  char text[128] = "";
  XGetErrorText(display, event->error_code, text, sizeof text);
  record.failure = "the X display " + record.name + " refused a request of the window (" + text +
                   ", request " + std::to_string(event->request_code) + ")";
  return 0;
}

extern "C" int on_io_error(Display* display) {
  if (display == record.display && !record.connection_lost) {
    record.connection_lost = true;
    // Xlib cannot tell a server that ended from a client killed by xkill: both close the
    // connection.
    record.failure = "the X display " + record.name +
                     " went away (its server ended, or the window was killed)";
  }
  // Back into Xlib, which calls the display's exit handler next.
  return 0;
}

extern "C" void on_io_exit(Display*, void*) {
  // Returning is the point: Xlib marks the display dead and the call that found the fault
  // returns to the host, which ends the run in order.
}

}  // namespace

void hold_refusals() { XSetErrorHandler(on_protocol_error); }

DisplayWatch::DisplayWatch(Display* display, std::string name) {
  assert(!record.alive && "only one DisplayWatch may live at a time");
  record = Record{};
  record.alive = true;
  record.display = display;
  record.name = std::move(name);
  record.previous_error = XSetErrorHandler(on_protocol_error);
  record.previous_io = XSetIOErrorHandler(on_io_error);
  XSetIOErrorExitHandler(display, on_io_exit, nullptr);
}

DisplayWatch::~DisplayWatch() {
  // The display's own exit handler stays: the display is never used again after the watch,
  // and a dead one must not exit the process from a last call.
  XSetErrorHandler(record.previous_error);
  XSetIOErrorHandler(record.previous_io);
  record = Record{};
}

std::optional<std::string> DisplayWatch::failure() const { return record.failure; }

bool DisplayWatch::connection_lost() const { return record.connection_lost; }

void DisplayWatch::settle() {
  if (!record.connection_lost) XSync(record.display, False);
}

}  // namespace platform::window
