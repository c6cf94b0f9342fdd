#pragma once
// A private D-Bus session bus (dbus-daemon) for tests that talk to desktop services; the
// environment's DBUS_SESSION_BUS_ADDRESS points at it while it lives.

#include <sys/types.h>

#include <optional>
#include <string>

#include "testing/temp.hpp"

namespace qb::testing {

class SessionBus {
 public:
  // Starts the daemon; check ok() (false when dbus-daemon is missing or did not start).
  SessionBus();
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;
  bool ok() const { return !address_.empty(); }
  const std::string& address() const { return address_; }

 private:
  TempDir dir_{"qb-bus"};
  std::string address_;
  pid_t pid_ = -1;
  std::optional<ScopedEnv> env_;
};

}  // namespace qb::testing
