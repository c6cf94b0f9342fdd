#pragma once
// A private X server (Xvfb) for tests that need a display; DISPLAY points at it while it lives.

#include <sys/types.h>

#include <optional>
#include <string>

#include "testing/temp.hpp"

namespace qb::testing {

bool have_program(const char* name);

class Xvfb {
 public:
  // Starts the server; check ok() (false when Xvfb is not installed or did not start).
  Xvfb();
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  bool ok() const { return ok_; }
  const std::string& display() const { return display_; }

 private:
  std::string display_;
  pid_t pid_ = -1;
  bool ok_ = false;
  std::optional<ScopedEnv> env_;
};

}  // namespace qb::testing
