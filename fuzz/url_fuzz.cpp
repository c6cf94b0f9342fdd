// The URL reader over arbitrary text: it never crashes, and what it reads it writes back in a
// form that reads again to the same address.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "url/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto url = qb::url::parse_url(text);
  if (!url) return 0;
  auto href = url->href();
  auto again = qb::url::parse_url(href);
  if (!again || again->href() != href) std::abort();
  return 0;
}
