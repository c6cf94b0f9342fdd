// The record readers over arbitrary text: never crash, the routes agree on what they both
// accept, what they accept writes and reads back, and a list of records reads alike with and
// without the quick pass.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/model.hpp"

using namespace qb::json;
using namespace qb::json::testing;

namespace {

template <class T>
void check(std::string_view text) {
  auto from_text = read_text<T>(text);
  auto value = parse(text);
  if (value) {
    auto from_value = read_value<T>(*value);
    // The text route is the stricter one (repeated keys), so what it accepts the value
    // route reads the same way.
    if (from_text && (!from_value || !(*from_value == *from_text))) std::abort();
    if (from_value) {
      auto moved = read_value<T>(Value(*value));
      if (!moved || !(*moved == *from_value)) std::abort();
    }
  }
  if (from_text) {
    auto back = read_text<T>(write_compact(*from_text));
    if (!back || !(*back == *from_text)) std::abort();
    auto pretty = read_text<T>(write_pretty(*from_text));
    if (!pretty || !(*pretty == *from_text)) std::abort();
    auto as_value = read_value<T>(to_value(*from_text));
    if (!as_value || !(*as_value == *from_text)) std::abort();
  } else if (!from_text.error().position) {
    std::abort();
  }
}

// The same cards or the same error, position included.
template <class T>
void check_quick(std::string_view text) {
  Expected<T> got[2];
  for (bool quick : {false, true}) {
    TextReader r(text);
    r.set_quick_pass(quick);
    got[quick] = read_text<T>(r);
    if (got[quick]) {
      if (auto f = r.finish(); !f) got[quick] = unexpected(f.error());
    }
  }
  if (bool(got[0]) != bool(got[1])) std::abort();
  if (got[0] ? !(*got[0] == *got[1]) : !(got[0].error() == got[1].error())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the record so that one corpus covers all of them.
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      check<Card>(text);
      check_quick<std::vector<Card>>(text);
      check_quick<std::vector<Card>>("[" + std::string(text) + "]");
      break;
    case 1: check<Prefs>(text); break;
    case 2: check<std::vector<Trigger>>(text); break;
    default: check<std::map<std::string, Look>>(text); break;
  }
  return 0;
}
