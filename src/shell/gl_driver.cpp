#include "shell/gl_driver.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <gdk/gdkx.h>

namespace qb::shell {

bool is_software_gl_driver(std::string_view driver) { return driver == "swrast" || driver == "kms_swrast"; }

DisplayGl::DisplayGl() {
  GdkDisplay* gdk = gdk_display_get_default();
  if (!gdk || !GDK_IS_X11_DISPLAY(gdk)) return;
  // Mesa's own query; other vendors' EGL does not offer it.
  auto driver_name = reinterpret_cast<const char* (*)(EGLDisplay)>(eglGetProcAddress("eglGetDisplayDriverName"));
  if (!driver_name) return;
  // A connection of its own: EGL keeps one display per connection, and ending GDK's (which
  // WebKit may share) would end it for them too.
  Display* x = XOpenDisplay(DisplayString(gdk_x11_display_get_xdisplay(gdk)));
  if (!x) return;
  x_ = x;
  EGLDisplay egl = eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, x, nullptr);
  if (egl == EGL_NO_DISPLAY || !eglInitialize(egl, nullptr, nullptr)) return;
  egl_ = egl;
  if (const char* name = driver_name(egl)) driver_ = name;
}

DisplayGl::~DisplayGl() {
  if (egl_) eglTerminate(static_cast<EGLDisplay>(egl_));
  if (x_) XCloseDisplay(static_cast<Display*>(x_));
}

}  // namespace qb::shell
