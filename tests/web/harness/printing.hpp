#pragma once
// What both browser-test harnesses print: one JSON line at a time on standard output, and a sink
// that prints every event the back end emits as {"event":name,"payload":...}.

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "json/write.hpp"
#include "status/event_sink.hpp"

namespace qb::web_harness {

inline void print_line(const std::string& line) {
  static std::mutex mu;  // events come from several threads
  std::lock_guard g(mu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

inline std::string json_string(std::string_view s) {
  std::string out;
  json::append_string(out, s);
  return out;
}

// Payloads are already JSON.
class PrintingSink final : public status::EventSink {
 public:
  Result<void> emit(std::string_view event, std::string payload) override {
    print_line("{\"event\":" + json_string(event) + ",\"payload\":" + payload + "}");
    return {};
  }
  Result<void> emit_to(std::string_view, std::string_view event, std::string payload) override {
    return emit(event, std::move(payload));
  }
};

}  // namespace qb::web_harness
