/*
 * Keeps generated sounds as WAV files that are built once. A request first checks the file at the
 * path, and only when that fails are the samples made, encoded and moved into place through a
 * temporary file. The encoder and the check share one header builder, so changing the header makes
 * files written earlier count as foreign and be rebuilt.
 */
#include "audio/wav.hpp"

#include <algorithm>
#include <cstring>

#include "files/files.hpp"
#include "ids/ids.hpp"

namespace qb::audio {
namespace {

// Lowest byte first, as WAV requires, whatever the byte order of the machine.
void put32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put16(std::string& s, std::uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}

std::string header(std::uint32_t data_bytes) {
  std::string h;
  h += "RIFF";
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the data.
  put32(h, 36 + data_bytes);
  h += "WAVEfmt ";
  put32(h, 16);
  put16(h, 1);
  put16(h, 1);
  put32(h, kWavRate);
  put32(h, kWavRate * 2);
  put16(h, 2);
  put16(h, 16);
  h += "data";
  put32(h, data_bytes);
  return h;
}

}  // namespace

std::vector<std::int16_t> to_pcm16(std::span<const float> samples) {
  std::vector<std::int16_t> out;
  out.reserve(samples.size());
  // Limiting comes first because converting a float outside the 16-bit range is undefined.
  for (float s : samples) out.push_back(static_cast<std::int16_t>(std::clamp(s, -1.0f, 1.0f) * 32767.0f));
  return out;
}

std::string encode_wav_mono16(std::span<const std::int16_t> samples) {
  std::string out = header(static_cast<std::uint32_t>(samples.size() * 2));
  out.reserve(kWavHeaderBytes + samples.size() * 2);
  for (auto s : samples) put16(out, static_cast<std::uint16_t>(s));
  return out;
}

std::optional<std::uint32_t> wav_mono16_samples(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  auto size = std::filesystem::file_size(path, ec);
  // The upper bound lets the size fit the header's 32-bit fields, so the cast below loses nothing.
  if (ec || size < kWavHeaderBytes || size > 0xFFFFFFFFull) return std::nullopt;
  auto got = files::read_optional(path, kWavHeaderBytes);
  if (!got || !*got || (*got)->size() != kWavHeaderBytes) return std::nullopt;
  auto data = static_cast<std::uint32_t>(size - kWavHeaderBytes);
  if (data % 2) return std::nullopt;
  // The expected header is built from the file's real length, so a truncated file fails too: 100
  // bytes must declare 56 data bytes, which is 28 samples.
  if (std::memcmp((*got)->data(), header(data).data(), kWavHeaderBytes) != 0) return std::nullopt;
  return data / 2;
}

Status write_file_atomically(const std::filesystem::path& target, const std::string& bytes) {
  // A name of its own: two callers may make the same file at once.
  auto tmp = target;
  tmp += ".tmp-" + ids::random_token(8);
  // The check below compares the message text exactly, so it depends on the wording used by
  // replace_file; other failures go back unchanged.
  auto r = files::replace_file(target, tmp, bytes, 0644);
  // A failed rename is named after the file the caller asked for.
  if (!r && r.error().message() == "replacing " + target.string() && !r.error().causes().empty())
    return fail(Error(r.error().causes().front()).context(writing(target)));
  return r;
}

Result<std::uint32_t> ensure_wav(const std::filesystem::path& path,
                                 const std::function<std::vector<std::int16_t>()>& make) {
  // A valid file returns here, so make is not called for it.
  if (auto n = wav_mono16_samples(path)) return *n;
  auto samples = make();
  if (auto st = write_file_atomically(path, encode_wav_mono16(samples)); !st) return fail(st.error());
  return static_cast<std::uint32_t>(samples.size());
}

}  // namespace qb::audio
