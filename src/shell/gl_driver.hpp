#pragma once
// Which OpenGL driver draws on the desktop's display, so the windows can skip a GPU path that a
// software rasterizer would only emulate on the CPU.

#include <string>
#include <string_view>

namespace qb::shell {

// Mesa's software rasterizers: "swrast" (llvmpipe, softpipe) and "kms_swrast" (the same on a KMS
// device without a GPU).
bool is_software_gl_driver(std::string_view driver);

// The EGL display of GDK's default X11 display, on a connection of its own, open while it lives.
// Keep it until the windows are made: WebKit loads the same driver for them, and ending this
// display first would unload the driver only for WebKit to load it again. After gtk_init.
class DisplayGl {
 public:
  DisplayGl();
  ~DisplayGl();
  DisplayGl(const DisplayGl&) = delete;
  DisplayGl& operator=(const DisplayGl&) = delete;

  // The driver's name; empty when it cannot be told (no X11 display, no EGL, or a driver that
  // does not name itself), which counts as a GPU.
  const std::string& driver() const { return driver_; }

 private:
  void* x_ = nullptr;
  void* egl_ = nullptr;
  std::string driver_;
};

}  // namespace qb::shell
