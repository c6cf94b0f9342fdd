#pragma once
// Which OpenGL driver draws on the desktop's display, so the windows can skip a GPU path that a
// software rasterizer would only emulate on the CPU.

#include <string>
#include <string_view>

namespace qb::app {

// Mesa's software rasterizers: "swrast" (llvmpipe, softpipe) and "kms_swrast" (the same on a KMS
// device without a GPU).
bool is_software_gl_driver(std::string_view driver);

// The EGL driver name of GDK's default display; empty when it cannot be told (no X11 display,
// no EGL, or a driver that does not name itself), which counts as a GPU. After gtk_init.
std::string default_display_gl_driver();

}  // namespace qb::app
