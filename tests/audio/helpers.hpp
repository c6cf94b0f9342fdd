#pragma once
// Shared bits of the audio tests: tone files and end-callback counters.

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <set>
#include <thread>

#include "audio/audio_thread.hpp"
#include "audio/wav.hpp"
#include "runtime/channels.hpp"

namespace qb::audio::test {

// A 44.1 kHz mono WAV of `ms` milliseconds at `freq` Hz and `amp` peak.
inline std::filesystem::path write_tone(const std::filesystem::path& path, double freq, int ms, double amp = 0.5) {
  std::vector<float> f(static_cast<std::size_t>(ms) * 441 / 10);
  for (std::size_t i = 0; i < f.size(); ++i)
    f[i] = static_cast<float>(amp * std::sin(2 * std::numbers::pi * freq * i / 44100.0));
  std::string bytes = encode_wav_mono16(to_pcm16(f));
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Counts end callbacks; each callback reports its thread's name.
class Ends {
 public:
  Ends() {
    auto [tx, rx] = rt::unbounded<std::string>();
    tx_ = std::make_shared<rt::QueueSender<std::string>>(std::move(tx));
    rx_ = std::make_shared<rt::QueueReceiver<std::string>>(std::move(rx));
  }
  EndCallback make(std::string tag) {
    return [tx = tx_, tag] {
      std::ifstream comm("/proc/thread-self/comm");
      std::string name;
      std::getline(comm, name);
      (void)tx->send(tag + "@" + name);
    };
  }
  // The next callback's "tag@thread", or "" when none came within the limit.
  std::string next(std::chrono::milliseconds limit = std::chrono::seconds(3)) {
    auto r = rx_->recv(limit);
    if (auto* s = std::get_if<std::string>(&r)) return *s;
    return "";
  }

 private:
  std::shared_ptr<rt::QueueSender<std::string>> tx_;
  std::shared_ptr<rt::QueueReceiver<std::string>> rx_;
};

inline double goertzel(const std::vector<float>& x, std::size_t stride, std::size_t offset, double rate, double freq) {
  double w = 2 * std::numbers::pi * freq / rate, c = 2 * std::cos(w), s1 = 0, s2 = 0;
  std::size_t n = 0;
  for (std::size_t i = offset; i < x.size(); i += stride, ++n) {
    double s = x[i] + c * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  double power = s1 * s1 + s2 * s2 - c * s1 * s2;
  return n ? 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(n) : 0;  // amplitude of that frequency
}

}  // namespace qb::audio::test
