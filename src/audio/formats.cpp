/*
 * Converts single samples between a device's format and floats, by index into an interleaved
 * buffer. Integer formats are scaled by their negative limit, so -1 maps exactly and +1 is clamped
 * to the largest value. A format named `other` has size 0, reads as silence and is never written.
 */
#include "audio/formats.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qb::audio {

StreamFormat make_format(std::uint32_t rate, std::uint16_t channels, SampleFormat f) {
  // Indexed by the enum's value, so the order must follow SampleFormat.
  static constexpr const char* names[] = {"i16", "i32", "u16", "f32", "other"};
  return StreamFormat{rate, channels, f, names[static_cast<int>(f)]};
}

std::size_t sample_bytes(SampleFormat f) {
  switch (f) {
    case SampleFormat::i16:
    case SampleFormat::u16: return 2;
    case SampleFormat::i32:
    case SampleFormat::f32: return 4;
    case SampleFormat::other: return 0;
  }
  return 0;
}

float sample_to_float(SampleFormat f, const void* data, std::size_t i) {
  switch (f) {
    case SampleFormat::i16: return static_cast<float>(static_cast<const std::int16_t*>(data)[i]) / 32768.0f;
    case SampleFormat::i32:
      // Divided as a double, which holds all 32 bits exactly; only the result is rounded to float.
      return static_cast<float>(static_cast<double>(static_cast<const std::int32_t*>(data)[i]) / 2147483648.0);
    case SampleFormat::u16:
      return (static_cast<float>(static_cast<const std::uint16_t*>(data)[i]) - 32768.0f) / 32768.0f;
    case SampleFormat::f32: return static_cast<const float*>(data)[i];
    case SampleFormat::other: return 0.0f;
  }
  return 0.0f;
}

namespace {
std::int16_t to_i16(float v) {
  // 0.5 gives 16384, while 1.0 would give 32768, one too many, and becomes 32767.
  float s = std::clamp(v * 32768.0f, -32768.0f, 32767.0f);
  return static_cast<std::int16_t>(s);  // truncates toward zero
}
}  // namespace

void float_to_sample(SampleFormat f, void* data, std::size_t i, float v) {
  switch (f) {
    case SampleFormat::i16: static_cast<std::int16_t*>(data)[i] = to_i16(v); break;
    case SampleFormat::i32: {
      double s = static_cast<double>(v) * 2147483648.0;
      std::int32_t out;
      // NaN and out-of-range values are settled before the cast, which is undefined for them.
      if (std::isnan(s)) out = 0;
      else if (s >= 2147483647.0) out = 2147483647;
      else if (s <= -2147483648.0) out = -2147483647 - 1;
      else out = static_cast<std::int32_t>(s);
      static_cast<std::int32_t*>(data)[i] = out;
      break;
    }
    case SampleFormat::u16:
      // Flipping the top bit moves the signed range up by 32768: -1 becomes 0, silence 32768 and
      // +1 65535.
      static_cast<std::uint16_t*>(data)[i] =
          static_cast<std::uint16_t>(static_cast<std::uint16_t>(to_i16(v)) ^ 0x8000u);
      break;
    case SampleFormat::f32: static_cast<float*>(data)[i] = v; break;
    case SampleFormat::other: break;
  }
}

}  // namespace qb::audio
