#include "lib/gl_driver.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <gdk/gdkx.h>

namespace qb::app {

bool is_software_gl_driver(std::string_view driver) { return driver == "swrast" || driver == "kms_swrast"; }

std::string default_display_gl_driver() {
  GdkDisplay* gdk = gdk_display_get_default();
  if (!gdk || !GDK_IS_X11_DISPLAY(gdk)) return {};
  // Mesa's own query; other vendors' EGL does not offer it.
  auto driver_name = reinterpret_cast<const char* (*)(EGLDisplay)>(eglGetProcAddress("eglGetDisplayDriverName"));
  if (!driver_name) return {};
  // A connection of its own: EGL keeps one display per connection, and ending GDK's (which
  // WebKit may share) would end it for them too.
  Display* x = XOpenDisplay(DisplayString(gdk_x11_display_get_xdisplay(gdk)));
  if (!x) return {};
  std::string out;
  EGLDisplay display = eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, x, nullptr);
  if (display != EGL_NO_DISPLAY && eglInitialize(display, nullptr, nullptr)) {
    if (const char* name = driver_name(display)) out = name;
    eglTerminate(display);
  }
  XCloseDisplay(x);
  return out;
}

}  // namespace qb::app
