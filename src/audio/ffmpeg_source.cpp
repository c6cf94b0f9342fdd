// The general decoder over FFmpeg. Only the codecs the application supports are decoded; Opus
// is refused here because the own WebM reader handles it.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "audio/sources.hpp"
#include "opus_webm/buffered_read.hpp"

namespace qb::audio {
namespace {

std::string av_text(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

// Opus is numbered beyond AMR_NB, so it falls through to the range test and is refused there.
bool codec_allowed(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_ALAC:
    case AV_CODEC_ID_FLAC:
    case AV_CODEC_ID_VORBIS: return true;
    default:
      // FFmpeg numbers every PCM codec from PCM_S16LE and every ADPCM codec from ADPCM_IMA_QT
      // up to AMR_NB.
      return id >= AV_CODEC_ID_PCM_S16LE && id < AV_CODEC_ID_AMR_NB;
  }
}

// Gives the extension without its dot, with ASCII capitals lowered: "Song.MP3" gives "mp3", a name
// without an extension gives an empty string.
std::string lower_extension(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

// Tests the fixed parts of an MPEG audio header: eleven set sync bits, then a layer, bitrate index
// and rate index that are not the reserved values. FF FB 90 passes (layer bits 01, bitrate index
// 9, rate index 0); an AAC frame starting FF F1 has layer bits 00 and fails. The caller must
// supply at least three bytes.
bool mpeg_audio_frame(const unsigned char* b) {
  return b[0] == 0xFF && (b[1] & 0xE0) == 0xE0 && ((b[1] >> 1) & 3) != 0 && (b[2] >> 4) != 0xF &&
         ((b[2] >> 2) & 3) != 3;
}

// The container to open the file as, from its extension, when its first bytes agree; none sends
// the file through the decoder's own format probe, so a misnamed file is read as before.
const AVInputFormat* told_format(const std::filesystem::path& path) {
  const std::string ext = lower_extension(path);
  unsigned char b[16] = {};
  {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    ssize_t n = ::pread(fd, b, sizeof b, 0);
    // An ID3 tag before MPEG audio: its size is four 7-bit bytes, the frame follows it.
    if (n == sizeof b && ext == "mp3" && std::memcmp(b, "ID3", 3) == 0) {
      // The 10 is the tag's own header, which its size leaves out. Size bytes 00 00 02 01 mean 2 *
      // 128 + 1 = 257, so the frame is looked for at offset 267.
      off_t skip = 10 + ((b[6] & 0x7F) << 21 | (b[7] & 0x7F) << 14 | (b[8] & 0x7F) << 7 | (b[9] & 0x7F));
      if (b[5] & 0x10) skip += 10;  // a footer
      // Only four bytes are replaced, which is enough for the mp3 test below; n is set to the full
      // size so that the shared length check passes, or to 0 when the tag runs to the end of the
      // file.
      n = ::pread(fd, b, 4, skip) == 4 ? static_cast<ssize_t>(sizeof b) : 0;
    }
    ::close(fd);
    if (n != sizeof b) return nullptr;
  }
  const char* name = nullptr;
  if (ext == "mp3" && mpeg_audio_frame(b)) name = "mp3";
  else if (ext == "aac" && b[0] == 0xFF && (b[1] & 0xF6) == 0xF0) name = "aac";
  else if (ext == "flac" && std::memcmp(b, "fLaC", 4) == 0) name = "flac";
  else if ((ext == "ogg" || ext == "oga" || ext == "opus") && std::memcmp(b, "OggS", 4) == 0) name = "ogg";
  else if ((ext == "m4a" || ext == "mp4" || ext == "mov" || ext == "m4v") && std::memcmp(b + 4, "ftyp", 4) == 0)
    name = "mov";
  else if (ext == "webm" && std::memcmp(b, "\x1A\x45\xDF\xA3", 4) == 0) name = "matroska";
  else if (ext == "wav" && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WAVE", 4) == 0) name = "wav";
  return name ? av_find_input_format(name) : nullptr;
}

// Decodes one audio stream to interleaved floats at a fixed channel count and rate. After a
// successful open(), read() takes samples from buf_ and calls refill() for more, which moves
// packets through the decoder and each frame through the resampler. The source runs forward only,
// once.
class FfmpegSource final : public SampleSource {
 public:
  // Each of these calls accepts a null pointer, so an open() that failed halfway is cleaned up
  // here too and can simply return.
  ~FfmpegSource() override {
    swr_free(&swr_);
    av_channel_layout_uninit(&in_layout_);
    av_frame_free(&frame_);
    av_packet_free(&pkt_);
    avcodec_free_context(&dec_);
    avformat_close_input(&fmt_);
  }

  Status open(const std::filesystem::path& path) {
    // Sound files are untrusted: only the supported containers may read them, and only from
    // the local file (a playlist demuxer would otherwise fetch whatever a file names).
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "format_whitelist", "mp3,aac,flac,ogg,mov,matroska,wav,caf", 0);
    av_dict_set(&opts, "protocol_whitelist", "file", 0);
    // FFmpeg replaces opts with the entries it did not use, so the dictionary is freed whether or
    // not the open succeeded.
    int rc = avformat_open_input(&fmt_, path.c_str(), told_format(path), &opts);
    av_dict_free(&opts);
    if (rc < 0) return fail(av_text(rc));
    if ((rc = avformat_find_stream_info(fmt_, nullptr)) < 0) return fail(av_text(rc));
    // The file may hold other streams, such as cover art; refill() drops their packets by this
    // index.
    stream_ = av_find_best_stream(fmt_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (stream_ < 0) return fail("no audio stream");
    AVStream* st = fmt_->streams[stream_];
    AVCodecID id = st->codecpar->codec_id;
    if (!codec_allowed(id)) return fail(std::string("unsupported codec ") + avcodec_get_name(id));
    const AVCodec* codec = avcodec_find_decoder(id);
    if (!codec) return fail(std::string("no decoder for ") + avcodec_get_name(id));
    dec_ = avcodec_alloc_context3(codec);
    if (!dec_) return fail("out of memory");
    if ((rc = avcodec_parameters_to_context(dec_, st->codecpar)) < 0) return fail(av_text(rc));
    if ((rc = avcodec_open2(dec_, codec, nullptr)) < 0) return fail(av_text(rc));
    // Channels and rate are settled here for the life of the source. A frame that later arrives in
    // another shape is converted to these, so what callers were told stays true.
    channels_ = static_cast<std::uint16_t>(dec_->ch_layout.nb_channels);
    rate_ = static_cast<std::uint32_t>(dec_->sample_rate);
    if (channels_ == 0 || rate_ == 0) return fail("audio stream without channels or rate");
    // The container's length is preferred, then the stream's, counted in its own time base: 441000
    // ticks of 1/44100 s become 10,000,000 microseconds. With neither known, the duration stays
    // empty.
    if (fmt_->duration != AV_NOPTS_VALUE && fmt_->duration > 0)
      duration_ = std::chrono::microseconds(fmt_->duration * 1'000'000 / AV_TIME_BASE);
    else if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
      duration_ = std::chrono::microseconds(av_rescale_q(st->duration, st->time_base, AVRational{1, 1'000'000}));
    pkt_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    if (!pkt_ || !frame_) return fail("out of memory");
    return {};
  }

  std::size_t read(float* out, std::size_t n) override {
    return opus_webm::read_buffered(out, n, buf_, pos_, filled_, [this] { return refill(); });
  }
  std::uint16_t channels() const override { return channels_; }
  std::uint32_t sample_rate() const override { return rate_; }
  std::optional<std::chrono::microseconds> total_duration() const override { return duration_; }
  Status try_seek(std::chrono::microseconds) override { return fail("seeking is not supported by this source"); }

 private:
  // Converts one decoded frame to the source's layout, format and rate.
  bool convert(const AVFrame* f) {
    // The resampler is built on the first frame and again whenever the input's sample format, rate
    // or layout changes mid-stream.
    if (!swr_ || f->format != in_format_ || f->sample_rate != in_rate_ ||
        av_channel_layout_compare(&f->ch_layout, &in_layout_) != 0) {
      swr_free(&swr_);
      AVChannelLayout out_layout, in_layout;
      av_channel_layout_default(&out_layout, channels_);
      // Some files give only a number of channels; the default layout for that number stands in,
      // so two channels are taken as stereo.
      if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&in_layout, f->ch_layout.nb_channels);
      else av_channel_layout_copy(&in_layout, &f->ch_layout);
      int rc = swr_alloc_set_opts2(&swr_, &out_layout, AV_SAMPLE_FMT_FLT, static_cast<int>(rate_), &in_layout,
                                   static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
      av_channel_layout_uninit(&in_layout);
      if (rc < 0 || swr_init(swr_) < 0) return false;
      in_format_ = f->format;
      in_rate_ = f->sample_rate;
      // Keeps the frame's own layout, not the one that stood in for it, so that the next frame
      // with the same layout compares equal and the resampler is kept.
      av_channel_layout_uninit(&in_layout_);
      av_channel_layout_copy(&in_layout_, &f->ch_layout);
    }
    // An upper bound in frames per channel, counting what the resampler still holds. The buffer
    // needs that times the channels: room for 1024 stereo frames is 2048 floats.
    int room = swr_get_out_samples(swr_, f ? f->nb_samples : 0);
    if (room <= 0) return false;
    buf_.resize(static_cast<std::size_t>(room) * channels_);
    // AV_SAMPLE_FMT_FLT is interleaved, so a single plane pointer serves for all channels.
    auto* outp = reinterpret_cast<std::uint8_t*>(buf_.data());
    int got = swr_convert(swr_, &outp, room, const_cast<const std::uint8_t**>(f->extended_data), f->nb_samples);
    // Zero is no error: the resampler may keep a short input for later. False makes refill() go on
    // to the next frame.
    if (got <= 0) return false;
    pos_ = 0;
    filled_ = static_cast<std::size_t>(got) * channels_;
    return true;
  }

  // Fetches the tail the resampler held back while changing rates; without it the last moment of a
  // sound would be cut. Null input tells it that nothing more follows. False when no frame ever
  // reached a resampler or nothing is left.
  bool drain_resampler() {
    if (!swr_) return false;
    int room = swr_get_out_samples(swr_, 0);
    if (room <= 0) return false;
    buf_.resize(static_cast<std::size_t>(room) * channels_);
    auto* outp = reinterpret_cast<std::uint8_t*>(buf_.data());
    int got = swr_convert(swr_, &outp, room, nullptr, 0);
    if (got <= 0) return false;
    pos_ = 0;
    filled_ = static_cast<std::size_t>(got) * channels_;
    return true;
  }

  // Replaces the contents of buf_ with the next converted samples, or returns false at the end.
  // Frames are taken until the decoder asks for input, and only then is a packet read, so the
  // decoder is ready to accept it.
  bool refill() {
    while (true) {
      if (done_) return false;
      int rc = avcodec_receive_frame(dec_, frame_);
      if (rc == 0) {
        bool ok = frame_->nb_samples > 0 && convert(frame_);
        av_frame_unref(frame_);
        if (ok) return true;
        // A frame that gave no samples must not look like the end of the sound, so the loop goes
        // on.
        continue;
      }
      if (rc == AVERROR_EOF) {
        // Set before draining: the tail is handed out once, and the next call ends the source.
        done_ = true;
        return drain_resampler();
      }
      if (rc != AVERROR(EAGAIN)) {  // a broken stream ends the sound
        done_ = true;
        return false;
      }
      // A decoder that still asks for input after the flush would otherwise keep this loop
      // turning, since each further read fails again.
      if (flushed_) {
        done_ = true;
        return drain_resampler();
      }
      rc = av_read_frame(fmt_, pkt_);
      if (rc < 0) {
        // End of file and a read error are treated alike. The null packet puts the decoder into
        // draining, so the frames it still holds come out in the next rounds.
        avcodec_send_packet(dec_, nullptr);
        flushed_ = true;
        continue;
      }
      if (pkt_->stream_index == stream_) (void)avcodec_send_packet(dec_, pkt_);  // a bad packet is skipped
      // Releases the packet's data for skipped streams as well, before the next read reuses pkt_.
      av_packet_unref(pkt_);
    }
  }

  AVFormatContext* fmt_ = nullptr;
  AVCodecContext* dec_ = nullptr;
  SwrContext* swr_ = nullptr;
  AVPacket* pkt_ = nullptr;
  AVFrame* frame_ = nullptr;
  int stream_ = -1;
  // The input shape the current resampler was built for, compared with each frame in convert().
  int in_format_ = -1;
  int in_rate_ = 0;
  AVChannelLayout in_layout_{};
  std::vector<float> buf_;
  // Both count single floats, not frames: the next one to hand out and the end of the valid ones.
  // buf_ may be larger than filled_.
  std::size_t pos_ = 0, filled_ = 0;
  // flushed_: the decoder was told that no packets follow. done_: refill() has nothing more to
  // give.
  bool flushed_ = false, done_ = false;
  std::uint16_t channels_ = 0;
  std::uint32_t rate_ = 0;
  std::optional<std::chrono::microseconds> duration_;
};

}  // namespace

Result<SourcePtr> open_ffmpeg_source(const std::filesystem::path& path) {
  // This level holds for the whole process, not just this source; failures are reported through
  // the returned error instead.
  av_log_set_level(AV_LOG_QUIET);
  auto s = std::make_unique<FfmpegSource>();
  if (auto st = s->open(path); !st) return fail(st.error());
  return SourcePtr(std::move(s));
}

}  // namespace qb::audio
