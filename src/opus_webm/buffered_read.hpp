#pragma once
// The read loop of a decoder that produces samples a block at a time: hand out what the block
// holds, then ask for the next one. Shared by the Opus source here and the FFmpeg source of the
// audio module.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

namespace qb::opus_webm {

// Copies up to `n` samples from `block[pos, filled)` to `out`, calling `refill` whenever the
// block is used up; `refill` sets a new block and position (false: the sound has ended). Fewer
// than `n` samples only at the end.
template <class Refill>
std::size_t read_buffered(float* out, std::size_t n, const std::vector<float>& block, std::size_t& pos,
                          std::size_t& filled, Refill&& refill) {
  std::size_t done = 0;
  while (done < n) {
    if (pos == filled && !refill()) break;
    std::size_t take = std::min(n - done, filled - pos);
    std::memcpy(out + done, block.data() + pos, take * sizeof(float));
    pos += take;
    done += take;
  }
  return done;
}

}  // namespace qb::opus_webm
