// Measuring a plain PCM or float WAV file straight from its bytes: the samples come out exactly
// as the general decoder and its converter give them, without the decoder's start-up cost, which
// dominates for the short sounds streamers import by the hundred.

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "audio/probe_detail.hpp"
#include "files/files.hpp"

namespace qb::audio::detail {
namespace {

enum class Encoding { u8, s16, s24, s32, f32, f64 };

struct Format {
  Encoding encoding;
  std::uint16_t channels;
  std::uint32_t rate;
  std::uint32_t frame_bytes;
};

std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The format of a "fmt " chunk that the native path reads exactly like the general decoder:
// integer PCM of 8, 16, 24 or 32 bits and floats of 32 or 64, mono or stereo, in their plain
// form or the extensible one with the default speaker layout. Anything else is the decoder's.
std::optional<Format> plain_format(const unsigned char* f, std::uint32_t size) {
  if (size < 16) return std::nullopt;
  std::uint16_t tag = le16(f);
  const std::uint16_t channels = le16(f + 2);
  const std::uint32_t rate = le32(f + 4);
  const std::uint16_t align = le16(f + 12);
  const std::uint16_t bits = le16(f + 14);
  if (tag == 0xFFFE) {
    if (size < 40 || le16(f + 16) < 22) return std::nullopt;
    const std::uint16_t valid_bits = le16(f + 18);
    const std::uint32_t mask = le32(f + 20);
    static constexpr unsigned char kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                    0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    if (std::memcmp(f + 26, kGuidTail, sizeof kGuidTail) != 0 || valid_bits != bits) return std::nullopt;
    const std::uint32_t default_mask = channels == 1 ? 0x4 : 0x3;
    if (mask != 0 && mask != default_mask) return std::nullopt;
    tag = le16(f + 24);
  }
  if (channels < 1 || channels > 2 || rate == 0) return std::nullopt;
  std::optional<Encoding> e;
  if (tag == 1) {
    switch (bits) {
      case 8: e = Encoding::u8; break;
      case 16: e = Encoding::s16; break;
      case 24: e = Encoding::s24; break;
      case 32: e = Encoding::s32; break;
      default: break;
    }
  } else if (tag == 3) {
    if (bits == 32) e = Encoding::f32;
    if (bits == 64) e = Encoding::f64;
  }
  if (!e || align != channels * (bits / 8)) return std::nullopt;
  return Format{*e, channels, rate, align};
}

float sample_at(Encoding e, const unsigned char* p) {
  switch (e) {
    case Encoding::u8: return static_cast<float>(p[0] - 0x80) * (1.0f / (1 << 7));
    case Encoding::s16: return static_cast<float>(static_cast<std::int16_t>(le16(p))) * (1.0f / (1 << 15));
    case Encoding::s24: {
      auto v =
          static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) << 8 | static_cast<std::uint32_t>(p[1]) << 16 |
                                    static_cast<std::uint32_t>(p[2]) << 24);
      return static_cast<float>(v) * (1.0f / 2147483648.0f);
    }
    case Encoding::s32: return static_cast<float>(static_cast<std::int32_t>(le32(p))) * (1.0f / 2147483648.0f);
    case Encoding::f32: {
      float v;
      std::memcpy(&v, p, 4);
      return v;
    }
    case Encoding::f64: {
      double v;
      std::memcpy(&v, p, 8);
      return static_cast<float>(v);
    }
  }
  return 0;
}

}  // namespace

std::optional<Levels> measure_plain_wav(const std::filesystem::path& path) {
  files::Fd fd = files::open_for_reading(path);
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) return std::nullopt;
  const auto file_size = static_cast<std::uint64_t>(st.st_size);
  unsigned char head[12];
  if (!files::read_at(fd.get(), head, sizeof head, 0) || std::memcmp(head, "RIFF", 4) != 0 ||
      std::memcmp(head + 8, "WAVE", 4) != 0)
    return std::nullopt;

  // The chunks up to "data"; a "fmt " must come first among the two.
  std::optional<Format> format;
  std::uint64_t at = 12, data_begin = 0, data_end = 0;
  bool cut_off = false;
  for (;;) {
    unsigned char chunk[8];
    if (!files::read_at(fd.get(), chunk, sizeof chunk, at)) return std::nullopt;
    const std::uint32_t size = le32(chunk + 4);
    at += 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (format || size > 256) return std::nullopt;
      unsigned char f[256];
      if (!files::read_at(fd.get(), f, size, at)) return std::nullopt;
      format = plain_format(f, size);
      if (!format) return std::nullopt;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      // A data size of 0 or 0xFFFFFFFF is a streamed file's placeholder; the decoder has its
      // own rules for those.
      if (!format || size == 0 || size == 0xFFFFFFFFu) return std::nullopt;
      data_begin = at;
      data_end = std::min<std::uint64_t>(at + size, file_size);
      cut_off = at + size > file_size;
      break;
    }
    at += size + (size & 1);
    if (at >= file_size) return std::nullopt;
  }

  Levels levels;
  levels.channels = format->channels;
  levels.rate = format->rate;
  const std::uint64_t cap = levels.channels * levels.rate * 600;
  const std::uint32_t sample_bytes = format->frame_bytes / format->channels;
  // Whole frames only: the decoder drops a partial last one.
  const std::uint64_t frames = (data_end - data_begin) / format->frame_bytes;
  const std::uint64_t total = std::min<std::uint64_t>(frames * levels.channels, cap);

  std::vector<unsigned char> buf(std::size_t{1} << 16);
  const std::size_t per_read = buf.size() / sample_bytes;
  while (levels.samples < total) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(per_read, total - levels.samples));
    if (!files::read_at(fd.get(), buf.data(), want * sample_bytes, data_begin + levels.samples * sample_bytes)) break;
    for (std::size_t i = 0; i < want; ++i) levels.add(sample_at(format->encoding, buf.data() + i * sample_bytes));
    levels.samples += want;
  }
  levels.cut_off = cut_off;
  return levels;
}

}  // namespace qb::audio::detail
