#pragma once
// Device sample formats and the conversions between them and floats in [-1, 1].

#include <cstddef>
#include <cstdint>
#include <string>

namespace qb::audio {

// The four formats streams are built with; any other format a device reports is `other`,
// carried with its short name ("i24", "u8").
enum class SampleFormat { i16, i32, u16, f32, other };

struct StreamFormat {
  std::uint32_t rate = 48000;
  std::uint16_t channels = 2;
  SampleFormat format = SampleFormat::f32;
  std::string name = "f32";  // the short name of the format
  bool operator==(const StreamFormat&) const = default;
};

StreamFormat make_format(std::uint32_t rate, std::uint16_t channels, SampleFormat f);
std::size_t sample_bytes(SampleFormat f);

float sample_to_float(SampleFormat f, const void* data, std::size_t index);
void float_to_sample(SampleFormat f, void* data, std::size_t index, float v);

}  // namespace qb::audio
