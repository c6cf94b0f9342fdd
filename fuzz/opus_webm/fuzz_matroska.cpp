// libFuzzer target: the Matroska/WebM reader over arbitrary bytes, through the tracks and every
// packet, as the Opus source would read them.

#include <cstddef>
#include <cstdint>

#include "opus_webm/matroska.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto reader = qb::opus_webm::MatroskaReader::open(qb::opus_webm::memory_input({data, size}));
  if (!reader) return 0;
  std::size_t bytes = 0;
  for (const auto& t : reader->tracks()) bytes += t.codec_private.size() + t.codec_id.size();
  for (int i = 0; i < 100000; ++i) {
    auto p = reader->next_packet();
    if (!p || !*p) break;
    bytes += (*p)->data.size();
  }
  return bytes == 0xFFFFFFFF ? 1 : 0;
}
