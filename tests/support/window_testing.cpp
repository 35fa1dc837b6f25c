/*
 * Talks to the X server directly through Xlib: reads a window's pixels into a packed RGB image,
 * asks a window to close, or destroys it. Each function opens its own connection and closes it
 * before returning, so calls share no display state. Window ids arrive as decimal text, and
 * std::stoul throws if the text holds no number.
 */
#include "tests/support/window_testing.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstring>

namespace window_testing {

Image grab(const std::string& display, const std::string& id) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (dpy == nullptr) return {};
  // A window that vanishes mid-way makes Xlib report an error: keep it from ending the test.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  const Window window = std::stoul(id);
  XWindowAttributes attributes{};
  Image image;
  // Zero means the window is gone; the image then keeps width 0, which screenshot() tests for.
  if (XGetWindowAttributes(dpy, window, &attributes) != 0) {
    if (XImage* x = XGetImage(dpy, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap)) {
      image.width = attributes.width;
      image.height = attributes.height;
      image.rgb.reserve(static_cast<std::size_t>(image.width) * image.height * 3);
      const bool direct = x->bits_per_pixel == 32 && x->red_mask == 0xFF0000 &&
                          x->green_mask == 0xFF00 && x->blue_mask == 0xFF;
      for (int y = 0; y < image.height; ++y)
        for (int x0 = 0; x0 < image.width; ++x0) {
          // Read the common 32-bit layout straight from memory: a grab must stay quick,
          // since the tests watch the screen with it.
          unsigned long pixel = 0;
          if (direct) {
            std::uint32_t word = 0;
            // Rows are stepped by bytes_per_line, since the server may pad them beyond width * 4.
            std::memcpy(&word, x->data + static_cast<std::size_t>(y) * x->bytes_per_line + x0 * 4, 4);
            pixel = word;
          } else {
            pixel = XGetPixel(x, x0, y);
          }
          // Red, green, blue order, as Image::at() indexes it: 0xFFFF55 is stored as FF, FF, 55.
          image.rgb.push_back(static_cast<unsigned char>(pixel >> 16 & 0xFF));
          image.rgb.push_back(static_cast<unsigned char>(pixel >> 8 & 0xFF));
          image.rgb.push_back(static_cast<unsigned char>(pixel & 0xFF));
        }
      XDestroyImage(x);
    }
  }
  XCloseDisplay(dpy);
  return image;
}


// True says only that the display opened and the request was sent, not that the program closed its
// window.
bool request_close(const std::string& display, const std::string& id) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (dpy == nullptr) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = std::stoul(id);
  event.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window.
  XSendEvent(dpy, event.xclient.window, False, NoEventMask, &event);
  XFlush(dpy);
  XCloseDisplay(dpy);
  return true;
}

bool destroy_window(const std::string& display, const std::string& id) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (dpy == nullptr) return false;
  XDestroyWindow(dpy, std::stoul(id));
  // Waits until the server has handled the destroy request, so the window's fate is settled before
  // returning.
  XSync(dpy, False);
  XCloseDisplay(dpy);
  return true;
}

}  // namespace window_testing
