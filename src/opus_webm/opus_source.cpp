/*
 * Decodes the first Opus track of a WebM/Matroska input into interleaved floats. The open calls
 * choose the track, read its header bytes and set up the decoder. After that, next and read drain
 * buffer_ from pos_ up to filled_, and refill decodes another packet once the two meet. The end of
 * the packets, or a read error, sets ended_ for good.
 */
#include "opus_webm/opus_source.hpp"

#include <opus/opus.h>

#include <algorithm>
#include <utility>

#include "opus_webm/buffered_read.hpp"

namespace qb::opus_webm {

Result<OpusSource> OpusSource::open(const std::filesystem::path& path) {
  auto in = open_file_input(path);
  if (!in) return fail(in.error());
  return open(std::move(*in));
}

Result<OpusSource> OpusSource::open(std::unique_ptr<Input> input) {
  auto reader = MatroskaReader::open(std::move(input));
  if (!reader) return fail(reader.error().context("not a WebM/Matroska file"));

  const Track* track = nullptr;
  for (const auto& t : reader->tracks())
    if (t.codec_id == "A_OPUS") {
      track = &t;
      break;
    }
  if (!track) return fail("no Opus audio track");

  // These stand when the track has neither a usable OpusHead nor a channel count: stereo, nothing
  // skipped, no gain.
  std::uint16_t channels = 2;
  std::uint64_t pre_skip = 0;
  std::int16_t gain = 0;
  const auto& head = track->codec_private;
  // The fixed part of OpusHead is 19 bytes. Its multi-byte numbers are little-endian, so bytes
  // 0x38 0x01 at offset 10 give a pre-skip of 312 frames.
  if (head.size() >= 19 && std::memcmp(head.data(), "OpusHead", 8) == 0) {
    if (head[18] != 0 || (head[9] != 1 && head[9] != 2)) return fail("multichannel Opus is not supported");
    channels = head[9];
    pre_skip = static_cast<std::uint64_t>(head[10]) | (static_cast<std::uint64_t>(head[11]) << 8);
    gain = static_cast<std::int16_t>(static_cast<std::uint16_t>(head[16] | (head[17] << 8)));
  } else if (track->channels) {
    if (*track->channels != 1 && *track->channels != 2) return fail("multichannel Opus is not supported");
    channels = static_cast<std::uint16_t>(*track->channels);
  }

  OpusSource s;
  if (track->frame_count) {
    std::uint64_t n = *track->frame_count;
    // The stated length includes the pre-skip: 480312 frames less 312 leave 480000, or 10000000
    // microseconds. The 128-bit product keeps a huge stated length from overflowing before the
    // division.
    std::uint64_t frames = n < pre_skip ? 0 : n - pre_skip;
    s.total_duration_ = std::chrono::microseconds(
        static_cast<std::int64_t>(static_cast<unsigned __int128>(frames) * 1'000'000 / kOpusRate));
  }
  int err = 0;
  s.decoder_ = opus_decoder_create(static_cast<opus_int32>(kOpusRate), channels, &err);
  if (!s.decoder_ || err != OPUS_OK) {
    if (s.decoder_) opus_decoder_destroy(s.decoder_);
    s.decoder_ = nullptr;
    return fail("libopus decoder init failed (" + std::to_string(err) + ")");
  }
  // Files carry a playback gain that players must apply; libopus scales its output by it.
  if (gain != 0) opus_decoder_ctl(s.decoder_, OPUS_SET_GAIN(static_cast<opus_int32>(gain)));
  s.output_gain_ = gain;
  s.track_id_ = track->number;
  s.channels_ = channels;
  // Counted in samples, not frames, to match pos_ and filled_: 312 stereo frames are 624.
  s.pre_skip_left_ = pre_skip * channels;
  s.buffer_.assign(static_cast<std::size_t>(channels) * kMaxFrameSamples, 0.0f);
  s.reader_ = std::make_unique<MatroskaReader>(std::move(*reader));
  return s;
}

// decoder_ starts null by its member initializer, so the assignment finds nothing to destroy.
OpusSource::OpusSource(OpusSource&& o) noexcept { *this = std::move(o); }

OpusSource& OpusSource::operator=(OpusSource&& o) noexcept {
  if (this == &o) return *this;
  if (decoder_) opus_decoder_destroy(decoder_);
  reader_ = std::move(o.reader_);
  buffer_ = std::move(o.buffer_);
  total_duration_ = o.total_duration_;
  // Nulling the source leaves one owner, so its destructor does not free the decoder again.
  decoder_ = std::exchange(o.decoder_, nullptr);
  pre_skip_left_ = o.pre_skip_left_;
  pos_ = o.pos_;
  filled_ = o.filled_;
  track_id_ = o.track_id_;
  channels_ = o.channels_;
  output_gain_ = o.output_gain_;
  ended_ = o.ended_;
  return *this;
}

OpusSource::~OpusSource() {
  if (decoder_) opus_decoder_destroy(decoder_);
}

bool OpusSource::refill() {
  while (!ended_) {
    auto packet = reader_->next_packet();
    if (!packet || !*packet) {
      ended_ = true;
      break;
    }
    if ((*packet)->track != track_id_) continue;
    const auto& data = (*packet)->data;
    int n = opus_decode_float(decoder_, data.data(), static_cast<opus_int32>(data.size()), buffer_.data(),
                              static_cast<int>(kMaxFrameSamples), 0);
    if (n < 0) continue;  // a corrupt packet is skipped
    std::size_t k = static_cast<std::size_t>(n) * channels_;
    // A stereo packet of 960 frames has k = 1920; with 624 still to skip, reading starts at 624
    // and 1296 samples remain.
    std::size_t drop = static_cast<std::size_t>(std::min<std::uint64_t>(k, pre_skip_left_));
    pre_skip_left_ -= drop;
    // This also passes over a packet that decoded to nothing, so true always means at least one
    // sample is ready.
    if (drop == k) continue;
    pos_ = drop;
    filled_ = k;
    return true;
  }
  return false;
}

std::optional<float> OpusSource::next() {
  if (pos_ == filled_ && !refill()) return std::nullopt;
  return buffer_[pos_++];
}

std::size_t OpusSource::read(float* out, std::size_t n) {
  return read_buffered(out, n, buffer_, pos_, filled_, [this] { return refill(); });
}

}  // namespace qb::opus_webm
