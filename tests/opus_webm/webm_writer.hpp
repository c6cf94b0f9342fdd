/*
 * Encodes a tone and wraps the packets in a hand-written Matroska structure. build_webm drives it:
 * encode_tone makes the packets, one may be overwritten, then the header, info, tracks and one
 * cluster are put together from the inside out, since each element is written after its payload's
 * size is known. The byte helpers in webm_detail append to plain vectors. decode_all is the
 * counterpart that tests compare with: it takes the packets as stored in the result and needs the
 * channel count they were encoded with.
 */
#pragma once
// Builds small WebM files with Opus audio for tests: tones encoded with libopus, with a chosen
// pre-skip, header, lacing, unknown sizes, an extra video track or a corrupt packet.

#include <opus/opus.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qb::testing {

using Bytes = std::vector<std::uint8_t>;

// How several packets share one block. `none` puts each packet in a block of its own.
enum class Lacing { none, xiph, ebml, fixed };

// The fields are independent, so the headers can be made to contradict the packets. The defaults
// give a plain mono file of one tone.
struct WebmSpec {
  int channels = 1;
  std::vector<double> freqs = {440.0};  // one per channel (the last repeats)
  double amplitude = 0.5;
  int duration_ms = 400;
  // In 48 kHz frames: 312 is 6.5 ms. It is written to the header and also lengthens the encoded
  // tone, so the audible part keeps its length.
  int pre_skip = 312;
  int mapping_family = 0;
  int head_channels = 0;         // 0: the real channel count
  std::int16_t output_gain = 0;  // Q7.8 dB
  bool opus_head = true;
  bool track_channels = true;
  bool duration_element = true;
  // Negative means the real `duration_ms` is written. It has no effect without the duration
  // element.
  double duration_override_ms = -1;
  Lacing lacing = Lacing::none;
  // Packets per block, used only with lacing. It must be at least 1, or the cluster loop would not
  // advance, and at most 256, as the count less one is stored in a byte.
  int lace_count = 3;
  bool unknown_sizes = false;
  bool video_track = false;  // track 1 video, audio becomes track 2
  int corrupt_packet = -1;   // index of a packet replaced by garbage
  // Constant bitrate gives packets of equal size, which fixed lacing needs.
  bool cbr = false;
};

struct Webm {
  Bytes bytes;
  // Filled after any corruption, so a direct decode meets the same garbage as a reader of the
  // file.
  std::vector<Bytes> packets;  // audio packets as stored
  int audio_track = 1;
};

namespace webm_detail {
// Matroska IDs carry their own length marker, so they are written as they are, without leading
// zero bytes: 0x4286 becomes 42 86, and 0xAE a single byte.
inline void put_id(Bytes& b, std::uint32_t id) {
  int n = id > 0xFFFFFF ? 4 : id > 0xFFFF ? 3 : id > 0xFF ? 2 : 1;
  for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(id >> (8 * i)));
}
// A first byte of 01 announces seven more bytes of value, so size 5 is 01 00 00 00 00 00 00 05.
// The fixed width spares working out the shortest form.
inline void put_size(Bytes& b, std::uint64_t size) {
  b.push_back(0x01);  // 8-byte form
  for (int i = 6; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
}
// All value bits set is the reserved pattern for an element whose size is not known.
inline void put_unknown(Bytes& b) {
  b.push_back(0x01);
  for (int i = 0; i < 7; ++i) b.push_back(0xFF);
}
inline Bytes el(std::uint32_t id, const Bytes& payload) {
  Bytes b;
  put_id(b, id);
  put_size(b, payload.size());
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}
// Big-endian in a fixed eight bytes; leading zeros are allowed in EBML integers.
inline Bytes uint_el(std::uint32_t id, std::uint64_t v) {
  Bytes p;
  for (int i = 7; i >= 0; --i) p.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return el(id, p);
}
inline Bytes str_el(std::uint32_t id, const std::string& s) { return el(id, Bytes(s.begin(), s.end())); }
inline Bytes float_el(std::uint32_t id, double v) {
  std::uint64_t bits;
  // Copies the bit pattern, so the shifts below can write the double in big-endian order whatever
  // the machine's own order.
  std::memcpy(&bits, &v, 8);
  Bytes p;
  for (int i = 7; i >= 0; --i) p.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  return el(id, p);
}
inline void append(Bytes& a, const Bytes& b) { a.insert(a.end(), b.begin(), b.end()); }
// The `- 1` in the width test keeps clear of the all-ones pattern, which means unknown: 126 fits
// one byte as FE, but 127 takes two, 40 7F.
inline void put_vint(Bytes& b, std::uint64_t v) {  // minimal width, for lace sizes
  int w = 1;
  while (w < 8 && v >= (std::uint64_t{1} << (7 * w)) - 1) ++w;
  std::uint64_t m = v | (std::uint64_t{1} << (7 * w));
  for (int i = w - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(m >> (8 * i)));
}
}  // namespace webm_detail

// Multi-byte fields are little-endian, unlike the container's: a pre-skip of 312 (0x0138) is
// stored as 38 01. With family 0 the header ends after 19 bytes.
inline Bytes opus_head(int channels, int pre_skip, int family, std::int16_t gain) {
  Bytes h = {'O',
             'p',
             'u',
             's',
             'H',
             'e',
             'a',
             'd',
             1,
             static_cast<std::uint8_t>(channels),
             static_cast<std::uint8_t>(pre_skip & 0xFF),
             static_cast<std::uint8_t>(pre_skip >> 8),
             0x80,
             0xBB,
             0,
             0,  // 48000
             static_cast<std::uint8_t>(gain & 0xFF),
             static_cast<std::uint8_t>((gain >> 8) & 0xFF),
             static_cast<std::uint8_t>(family)};
  // Other families append a mapping table: a stream per channel, no coupled streams, then one
  // index for each channel.
  if (family != 0) {
    h.push_back(static_cast<std::uint8_t>(channels));  // stream count
    h.push_back(0);
    for (int c = 0; c < channels; ++c) h.push_back(static_cast<std::uint8_t>(c));
  }
  return h;
}

// Encodes `spec.duration_ms` of tone as 20 ms Opus packets.
inline std::vector<Bytes> encode_tone(const WebmSpec& spec) {
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(48000, spec.channels, OPUS_APPLICATION_AUDIO, &err);
  if (spec.cbr) opus_encoder_ctl(enc, OPUS_SET_VBR(0));
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(64000));
  const int frame = 960;
  // 48 frames per millisecond at 48 kHz.
  int frames = spec.duration_ms * 48;
  std::vector<Bytes> out;
  std::vector<float> pcm(static_cast<std::size_t>(frame * spec.channels));
  // Runs on past the tone's length by the pre-skip, and the last packet is always full. With the
  // defaults that is 19,200 + 312 frames, so 21 packets.
  for (int start = 0; start < frames + spec.pre_skip; start += frame) {
    for (int i = 0; i < frame; ++i)
      for (int c = 0; c < spec.channels; ++c) {
        double f = spec.freqs[std::min<std::size_t>(c, spec.freqs.size() - 1)];
        // Time counts from the start of the stream, not of the packet, so the sine runs on without
        // a jump at packet borders.
        double t = (start + i) / 48000.0;
        pcm[static_cast<std::size_t>(i * spec.channels + c)] =
            static_cast<float>(spec.amplitude * std::sin(2 * M_PI * f * t));
      }
    unsigned char buf[4000];
    int n = opus_encode_float(enc, pcm.data(), frame, buf, sizeof buf);
    out.emplace_back(buf, buf + n);
  }
  opus_encoder_destroy(enc);
  return out;
}

inline Webm build_webm(const WebmSpec& spec) {
  using namespace webm_detail;
  Webm w;
  w.packets = encode_tone(spec);
  // An index out of range, such as the default -1, corrupts nothing. The garbage claims 63 frames
  // of 20 ms, beyond the 120 ms a packet may hold, so libopus rejects it.
  if (spec.corrupt_packet >= 0 && spec.corrupt_packet < static_cast<int>(w.packets.size()))
    w.packets[static_cast<std::size_t>(spec.corrupt_packet)] = Bytes(40, 0xFF);  // code 3, bad count
  w.audio_track = spec.video_track ? 2 : 1;

  Bytes ebml;
  append(ebml, uint_el(0x4286, 1));
  append(ebml, str_el(0x4282, "webm"));
  append(ebml, uint_el(0x4287, 4));
  append(w.bytes, el(0x1A45DFA3, ebml));

  Bytes info;
  // Nanoseconds per tick: one million makes a tick a millisecond, the unit of the duration below.
  append(info, uint_el(0x2AD7B1, 1'000'000));
  if (spec.duration_element) {
    double ms = spec.duration_override_ms >= 0 ? spec.duration_override_ms : spec.duration_ms;
    append(info, float_el(0x4489, ms));
  }
  Bytes seg;
  append(seg, el(0x1549A966, info));

  Bytes tracks;
  // The video track comes first, so a reader that just takes the first track would miss the audio.
  if (spec.video_track) {
    Bytes v;
    append(v, uint_el(0xD7, 1));
    append(v, uint_el(0x83, 1));
    append(v, str_el(0x86, "V_VP8"));
    append(tracks, el(0xAE, v));
  }
  Bytes a;
  append(a, uint_el(0xD7, static_cast<std::uint64_t>(w.audio_track)));
  append(a, uint_el(0x83, 2));
  append(a, str_el(0x86, "A_OPUS"));
  if (spec.opus_head) {
    // The stated count can differ from the encoded one; the track's channel element below follows
    // the same rule, so the two agree.
    int hc = spec.head_channels ? spec.head_channels : spec.channels;
    append(a, el(0x63A2, opus_head(hc, spec.pre_skip, spec.mapping_family, spec.output_gain)));
  }
  if (spec.track_channels) {
    Bytes audio;
    append(audio, uint_el(0x9F, static_cast<std::uint64_t>(spec.head_channels ? spec.head_channels : spec.channels)));
    append(a, el(0xE1, audio));
  }
  append(tracks, el(0xAE, a));
  append(seg, el(0x1654AE6B, tracks));

  // Builds one block: track number, a two-byte timestamp left at 0, flags, then lace sizes and the
  // frames. The track number is a one-byte vint with its marker bit set, enough for the 1 and 2
  // used here.
  auto block = [&](int track, const std::vector<Bytes>& frames, Lacing lacing) {
    Bytes b;
    b.push_back(static_cast<std::uint8_t>(0x80 | track));
    b.push_back(0);
    b.push_back(0);
    std::uint8_t flags = 0x80;
    // Two bits name the lacing. A lone frame leaves them clear, so a group of one is stored as a
    // plain block.
    if (frames.size() > 1) flags |= lacing == Lacing::xiph ? 0x02 : lacing == Lacing::fixed ? 0x04 : 0x06;
    b.push_back(flags);
    if (frames.size() > 1) {
      b.push_back(static_cast<std::uint8_t>(frames.size() - 1));
      // The last frame's size is never written, as it is what remains of the block. Fixed lacing
      // writes no sizes at all: the reader divides the rest evenly.
      for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
        std::uint64_t s = frames[i].size();
        if (lacing == Lacing::xiph) {
          // Xiph sizes are a sum of bytes ended by one below 255: 600 is 255 255 90, and exactly
          // 255 is 255 0.
          while (s >= 255) {
            b.push_back(255);
            s -= 255;
          }
          b.push_back(static_cast<std::uint8_t>(s));
        } else if (lacing == Lacing::ebml) {
          if (i == 0) {
            put_vint(b, s);
          } else {
            // EBML lacing stores the first size whole and later ones as differences. A difference
            // of -10 gives 8181, stored with its marker as 5F F5.
            std::int64_t diff = static_cast<std::int64_t>(s) - static_cast<std::int64_t>(frames[i - 1].size());
            // two-byte signed form: bias 8191
            std::uint64_t v = static_cast<std::uint64_t>(diff + 8191) | 0x4000;
            b.push_back(static_cast<std::uint8_t>(v >> 8));
            b.push_back(static_cast<std::uint8_t>(v));
          }
        }
      }
    }
    for (auto& f : frames) append(b, f);
    return el(0xA3, b);
  };

  Bytes cluster;
  append(cluster, uint_el(0xE7, 0));
  std::size_t step = spec.lacing == Lacing::none ? 1 : static_cast<std::size_t>(spec.lace_count);
  for (std::size_t i = 0; i < w.packets.size(); i += step) {
    std::vector<Bytes> group(w.packets.begin() + static_cast<std::ptrdiff_t>(i),
                             w.packets.begin() + static_cast<std::ptrdiff_t>(std::min(i + step, w.packets.size())));
    if (spec.video_track) append(cluster, block(1, {Bytes{0x9D, 0x01, 0x2A, 0x00}}, Lacing::none));
    // Fixed lacing cannot express unequal sizes, so such a group is written as separate plain
    // blocks, in the same order.
    if (spec.lacing == Lacing::fixed && group.size() > 1) {
      bool equal = true;
      for (auto& g : group) equal = equal && g.size() == group[0].size();
      if (!equal) {
        for (auto& g : group) append(cluster, block(w.audio_track, {g}, Lacing::none));
        continue;
      }
    }
    append(cluster, block(w.audio_track, group, spec.lacing));
  }
  // Both the segment and the cluster get the open-ended size, so a reader must find their ends
  // from what follows.
  if (spec.unknown_sizes) {
    Bytes c;
    put_id(c, 0x1F43B675);
    put_unknown(c);
    append(c, cluster);
    append(seg, c);
    // a second top-level element after an unknown-size cluster must end it
    append(seg, el(0x1254C367, Bytes{}));
    put_id(w.bytes, 0x18538067);
    put_unknown(w.bytes);
    append(w.bytes, seg);
  } else {
    append(seg, el(0x1F43B675, cluster));
    append(w.bytes, el(0x18538067, seg));
  }
  return w;
}

inline void write_bytes(const std::filesystem::path& p, const Bytes& b) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// The samples libopus gives for `packets`, without any pre-skip.
inline std::vector<float> decode_all(const std::vector<Bytes>& packets, int channels) {
  int err = 0;
  OpusDecoder* d = opus_decoder_create(48000, channels, &err);
  // 5760 frames is 120 ms at 48 kHz, the longest an Opus packet can be.
  std::vector<float> out, buf(static_cast<std::size_t>(5760 * channels));
  for (auto& p : packets) {
    int n = opus_decode_float(d, p.data(), static_cast<opus_int32>(p.size()), buf.data(), 5760, 0);
    // `n` counts frames per channel and is negative on an error, so a packet that fails to decode
    // adds nothing and the next one follows directly.
    if (n > 0) out.insert(out.end(), buf.begin(), buf.begin() + n * channels);
  }
  opus_decoder_destroy(d);
  return out;
}

}  // namespace qb::testing
