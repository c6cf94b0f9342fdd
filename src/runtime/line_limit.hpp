#pragma once
// One log line per interval for an event that outside peers can repeat at will: the first event
// of an interval is told at once, the later ones are counted and go with the next line told.
//
//   if (auto line = lag_lines.admit(missed))
//     log::warn("server", "... {} times, {} messages", line->events, line->amount);

#include <cstdint>
#include <mutex>
#include <optional>

#include "runtime/clock.hpp"

namespace qb::rt {

class LineLimit {
 public:
  LineLimit(const Clock& clock, Duration interval) : clock_(clock), interval_(interval) {}

  struct Line {
    std::uint64_t events = 0;  // this one and those held back since the last line
    std::uint64_t amount = 0;  // the sum of their amounts
  };
  // The line to write now, or none while the interval of the last one runs.
  std::optional<Line> admit(std::uint64_t amount = 0) {
    std::lock_guard g(mu_);
    held_.events += 1;
    held_.amount += amount;
    Instant now = clock_.now();
    if (told_ && now < *told_ + interval_) return std::nullopt;
    told_ = now;
    Line line = held_;
    held_ = {};
    return line;
  }

 private:
  const Clock& clock_;
  Duration interval_;
  std::mutex mu_;
  std::optional<Instant> told_;
  Line held_;
};

}  // namespace qb::rt
