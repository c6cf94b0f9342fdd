// The parser, the skipping reader and the writers agree on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/json.hpp"

using namespace qb::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = parse(text);

  TextReader skipper(text);
  bool skipped = skipper.skip_value() && skipper.finish();
  // Skipping has no depth limit, so it accepts everything the parser does.
  if (value && !skipped) std::abort();

  TextReader buffer_reader(text);
  auto content = Content::read(buffer_reader);
  if (content && buffer_reader.finish()) {
    if (!value || content->to_value() != *value) std::abort();
  }

  if (value) {
    auto again = parse(to_compact(*value));
    if (!again || *again != *value) std::abort();
    auto pretty = parse(to_pretty(*value));
    if (!pretty || *pretty != *value) std::abort();
  } else {
    // Every failure carries a position inside the text.
    const auto& e = value.error();
    if (!e.position || e.message.empty()) std::abort();
  }
  return 0;
}
