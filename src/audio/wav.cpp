#include "audio/wav.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "ids/ids.hpp"

namespace qb::audio {
namespace {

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
  if (ec || size < kWavHeaderBytes || size > 0xFFFFFFFFull) return std::nullopt;
  std::ifstream f(path, std::ios::binary);
  char got[kWavHeaderBytes];
  if (!f.read(got, sizeof got)) return std::nullopt;
  auto data = static_cast<std::uint32_t>(size - kWavHeaderBytes);
  if (data % 2) return std::nullopt;
  if (std::memcmp(got, header(data).data(), kWavHeaderBytes) != 0) return std::nullopt;
  return data / 2;
}

Status write_file_atomically(const std::filesystem::path& target, const std::string& bytes) {
  auto tmp = target;
  tmp += ".tmp-" + ids::random_token(8);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(os_error(errno).context(writing(tmp)));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return fail(os_error(e).context(writing(tmp)));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return fail(os_error(e).context(writing(tmp)));
  }
  if (std::rename(tmp.c_str(), target.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return fail(os_error(e).context(writing(target)));
  }
  return {};
}

Result<std::uint32_t> ensure_wav(const std::filesystem::path& path,
                                 const std::function<std::vector<std::int16_t>()>& make) {
  if (auto n = wav_mono16_samples(path)) return *n;
  auto samples = make();
  if (auto st = write_file_atomically(path, encode_wav_mono16(samples)); !st) return fail(st.error());
  return static_cast<std::uint32_t>(samples.size());
}

}  // namespace qb::audio
