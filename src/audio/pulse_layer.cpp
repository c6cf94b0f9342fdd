// PulseAudio device layer over the threaded main loop. A device's name is the sink or source
// description the user sees (its server name when it has none), with the descriptions it bore
// earlier in the run; streams connect by the internal name and never move, so a stream on a
// vanished device fails instead of jumping to the speakers.

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "audio/device_layer.hpp"
#include "audio/pulse_core.hpp"
#include "log/log.hpp"

namespace qb::audio {
namespace {

StreamFormat format_of(const pa_sample_spec& ss) {
  StreamFormat f;
  f.rate = ss.rate;
  f.channels = ss.channels;
  switch (ss.format) {
    case PA_SAMPLE_S16NE:
      f.format = SampleFormat::i16;
      f.name = "i16";
      break;
    case PA_SAMPLE_S32NE:
      f.format = SampleFormat::i32;
      f.name = "i32";
      break;
    case PA_SAMPLE_FLOAT32NE:
      f.format = SampleFormat::f32;
      f.name = "f32";
      break;
    case PA_SAMPLE_S24NE:
    case PA_SAMPLE_S24_32NE:
      f.format = SampleFormat::other;
      f.name = "i24";
      break;
    case PA_SAMPLE_U8:
      f.format = SampleFormat::other;
      f.name = "u8";
      break;
    default:
      f.format = SampleFormat::other;
      f.name = pa_sample_format_to_string(ss.format) ? pa_sample_format_to_string(ss.format) : "unknown";
  }
  return f;
}

// A device without a description is told apart from others by its server name.
std::string shown_name(const char* name, const char* description) {
  return description && *description ? description : name;
}

pa_sample_format_t pa_format(SampleFormat f) {
  switch (f) {
    case SampleFormat::i16: return PA_SAMPLE_S16NE;
    case SampleFormat::i32: return PA_SAMPLE_S32NE;
    case SampleFormat::f32: return PA_SAMPLE_FLOAT32NE;
    default: return PA_SAMPLE_INVALID;
  }
}

class PulseStream final : public Stream {
 public:
  PulseStream(std::shared_ptr<PulseCore> core, RenderFn render, CaptureFn capture, StreamErrorFn err)
      : core_(std::move(core)), render_(std::move(render)), capture_(std::move(capture)), on_error_(std::move(err)) {}

  ~PulseStream() override {
    Lock l(core_->loop());
    if (s_) {
      pa_stream_set_write_callback(s_, nullptr, nullptr);
      pa_stream_set_read_callback(s_, nullptr, nullptr);
      if (own_ctx_) {
        // Its own connection: dropping it below ends the stream on the server in any state.
        pa_stream_set_state_callback(s_, nullptr, nullptr);
        if (pa_stream_get_state(s_) == PA_STREAM_READY) pa_stream_disconnect(s_);
        pa_stream_unref(s_);
      } else if (pa_stream_get_state(s_) == PA_STREAM_CREATING) {
        // A server that did not answer in time still makes the stream once it gets to it; left
        // alone, that stream would live unowned for the connection's life (a microphone's sound
        // arriving for nothing). It cannot be disconnected before it is made: it is then.
        pa_stream_set_state_callback(s_, &PulseStream::end_when_made, nullptr);
      } else {
        pa_stream_set_state_callback(s_, nullptr, nullptr);
        pa_stream_disconnect(s_);
        pa_stream_unref(s_);
      }
    }
    ctx_.reset();  // with the lock: it may be the context's last reference
  }

  // Lock held by the caller.
  // `own`: the context is the stream's alone (see PulseCore::own_context).
  Status connect(PulseCore::ContextRef ctx, const DeviceInfo& dev, const StreamFormat& f, bool playback,
                 bool own = false) {
    own_ctx_ = own;
    pa_sample_spec ss{pa_format(f.format), f.rate, static_cast<std::uint8_t>(f.channels)};
    if (ss.format == PA_SAMPLE_INVALID || !pa_sample_spec_valid(&ss))
      return fail("unsupported stream format " + f.name);
    pa_channel_map map;
    if (!pa_channel_map_init_auto(&map, ss.channels, PA_CHANNEL_MAP_DEFAULT)) return fail("unsupported channel count");
    frame_bytes_ = pa_frame_size(&ss);
    sample_bytes_ = pa_sample_size(&ss);
    ctx_ = std::move(ctx);
    s_ = pa_stream_new(ctx_.get(), playback ? "Quibbet playback" : "Quibbet capture", &ss, &map);
    if (!s_) return fail(core_->error_text());
    pa_stream_set_state_callback(s_, &PulseStream::on_state, this);
    auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kOutputBufferMs * 1000, &ss));
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(10 * 1000, &ss));
    int rc;
    if (playback) {
      pa_stream_set_write_callback(s_, &PulseStream::on_write, this);
      rc = pa_stream_connect_playback(s_, dev.id.c_str(), &attr, flags, nullptr, nullptr);
    } else {
      pa_stream_set_read_callback(s_, &PulseStream::on_read, this);
      rc = pa_stream_connect_record(s_, dev.id.c_str(), &attr, flags);
    }
    if (rc < 0) return fail(core_->error_text());
    pa_stream* s = s_;
    auto settled = [s] { return pa_stream_get_state(s) != PA_STREAM_CREATING; };
    if (!core_->wait_until(settled, core_->deadline())) return fail(core_->unanswered());
    if (pa_stream_get_state(s_) != PA_STREAM_READY) return fail(core_->error_text());
    ready_ = true;
    return {};
  }

  Status start() override { return cork(false); }
  // A corked stream asks for nothing, so the server may let its device sleep.
  Status pause() override { return cork(true); }

 private:
  Status cork(bool corked) {
    Lock l(core_->loop());
    if (!s_ || !PA_STREAM_IS_GOOD(pa_stream_get_state(s_)))
      return fail("stream failed: " +
                  PulseCore::ended_text(ctx_.get(), s_ && pa_stream_get_state(s_) == PA_STREAM_TERMINATED));
    if (corked) {
      // What waits in the buffer would otherwise be the first thing heard at the next play.
      if (auto* op = pa_stream_flush(s_, nullptr, nullptr)) pa_operation_unref(op);
    }
    bool answered = core_->wait(pa_stream_cork(
        s_, corked ? 1 : 0,
        [](pa_stream*, int, void* ml) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(ml), 0); },
        core_->loop()));
    if (pa_stream_get_state(s_) != PA_STREAM_READY)
      return fail("stream failed: " +
                  PulseCore::ended_text(ctx_.get(), pa_stream_get_state(s_) == PA_STREAM_TERMINATED));
    if (!answered) return fail(core_->unanswered());
    return {};
  }

  static void on_state(pa_stream* s, void* user) {
    auto* self = static_cast<PulseStream*>(user);
    pa_threaded_mainloop_signal(self->core_->loop(), 0);
    auto st = pa_stream_get_state(s);
    if ((st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED) && self->ready_ && !self->reported_) {
      self->reported_ = true;
      // Quitting disconnects every stream: the end the app asked for is no failure.
      if (self->core_->closed()) return;
      if (self->on_error_)
        self->on_error_("stream failed: " + PulseCore::ended_text(self->ctx_.get(), st == PA_STREAM_TERMINATED));
    }
  }
  // Owns the reference of a stream given up while it was being made, until it has ended.
  static void end_when_made(pa_stream* s, void*) {
    switch (pa_stream_get_state(s)) {
      case PA_STREAM_READY: pa_stream_disconnect(s); break;
      case PA_STREAM_FAILED:
      case PA_STREAM_TERMINATED:
        pa_stream_set_state_callback(s, nullptr, nullptr);
        pa_stream_unref(s);
        break;
      default: break;
    }
  }
  static void on_write(pa_stream* s, std::size_t nbytes, void* user) {
    auto* self = static_cast<PulseStream*>(user);
    while (nbytes >= self->frame_bytes_) {
      void* data = nullptr;
      std::size_t len = nbytes;
      if (pa_stream_begin_write(s, &data, &len) < 0 || !data) return;
      len = std::min(len, nbytes);
      len -= len % self->frame_bytes_;
      if (len == 0) {
        pa_stream_cancel_write(s);
        return;
      }
      self->render_(data, len / self->sample_bytes_);
      if (pa_stream_write(s, data, len, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
      nbytes -= len;
    }
  }
  static void on_read(pa_stream* s, std::size_t, void* user) {
    auto* self = static_cast<PulseStream*>(user);
    const void* data = nullptr;
    std::size_t n = 0;
    while (pa_stream_readable_size(s) > 0) {
      if (pa_stream_peek(s, &data, &n) < 0) return;
      if (n == 0) return;
      if (data) self->capture_(data, n / self->sample_bytes_);
      pa_stream_drop(s);
    }
  }

  std::shared_ptr<PulseCore> core_;
  PulseCore::ContextRef ctx_;  // the stream's own context, whatever the core connects to later
  RenderFn render_;
  CaptureFn capture_;
  StreamErrorFn on_error_;
  pa_stream* s_ = nullptr;
  std::size_t frame_bytes_ = 1;
  std::size_t sample_bytes_ = 1;
  bool ready_ = false;
  bool reported_ = false;
  bool own_ctx_ = false;
};

class PulseLayer final : public DeviceLayer {
 public:
  explicit PulseLayer(std::chrono::milliseconds answer_limit) : core_(std::make_shared<PulseCore>(answer_limit)) {}

  Result<std::vector<DeviceInfo>> devices() override {
    Lock l(core_->loop());
    auto ctx = core_->context();
    if (!ctx) return fail(ctx.error());
    std::vector<DeviceInfo> out;
    struct Acc {
      PulseCore* core;
      std::vector<DeviceInfo>* out;
    } acc{core_.get(), &out};
    bool sinks = core_->wait(pa_context_get_sink_info_list(
        ctx->get(),
        [](pa_context*, const pa_sink_info* i, int eol, void* a) {
          auto* acc = static_cast<Acc*>(a);
          if (eol || !i) return pa_threaded_mainloop_signal(acc->core->loop(), 0);
          DeviceInfo d;
          d.id = i->name;
          d.name = shown_name(i->name, i->description);
          d.output = true;
          d.format = format_of(i->sample_spec);
          acc->out->push_back(std::move(d));
        },
        &acc));
    if (!sinks) return fail(core_->unanswered());
    bool sources = core_->wait(pa_context_get_source_info_list(
        ctx->get(),
        [](pa_context*, const pa_source_info* i, int eol, void* a) {
          auto* acc = static_cast<Acc*>(a);
          if (eol || !i) return pa_threaded_mainloop_signal(acc->core->loop(), 0);
          if (i->monitor_of_sink != PA_INVALID_INDEX) return;  // a sink's monitor is no microphone
          DeviceInfo d;
          d.id = i->name;
          d.name = shown_name(i->name, i->description);
          d.input = true;
          d.format = format_of(i->sample_spec);
          if (!(i->flags & PA_SOURCE_DYNAMIC_LATENCY))
            d.latency = std::chrono::microseconds(i->configured_latency ? i->configured_latency : i->latency);
          acc->out->push_back(std::move(d));
        },
        &acc));
    if (!sources) return fail(core_->unanswered());
    if (pa_context_get_state(ctx->get()) != PA_CONTEXT_READY) return fail(core_->error_text());
    note_device_names(out);
    return out;
  }

  std::optional<DeviceInfo> default_device(Direction d) override { return default_on(d, false); }
  // pipewire-pulse 0.3.65 was seen naming no default microphone for minutes, on the connection
  // the app holds, after the microphone came back and was made the default, while a new
  // connection named it at once.
  std::optional<DeviceInfo> fresh_default_device(Direction d) override { return default_on(d, true); }

  std::shared_ptr<void> watch(std::function<void()> changed) override { return core_->watch(std::move(changed)); }
  void close() override { core_->close(); }
  bool closed() const override { return core_->closed(); }
  bool reachable() override {
    Lock l(core_->loop());
    return core_->ready();
  }

  Result<std::unique_ptr<Stream>> open_output(const DeviceInfo& dev, const StreamFormat& f, RenderFn render,
                                              StreamErrorFn on_error) override {
    return open(dev, f, std::move(render), nullptr, std::move(on_error), true);
  }
  Result<std::unique_ptr<Stream>> open_input(const DeviceInfo& dev, const StreamFormat& f, CaptureFn capture,
                                             StreamErrorFn on_error) override {
    return open(dev, f, nullptr, std::move(capture), std::move(on_error), false);
  }

 private:
  // Lock held: the server's default device of direction `d` as `ctx` is told it; empty when none.
  std::string default_name(pa_context* ctx, Direction d) {
    std::string name;
    struct Acc {
      PulseCore* core;
      std::string* name;
      Direction d;
    } acc{core_.get(), &name, d};
    (void)core_->wait(pa_context_get_server_info(
        ctx,
        [](pa_context*, const pa_server_info* i, void* a) {
          auto* acc = static_cast<Acc*>(a);
          const char* n = i ? (acc->d == Direction::output ? i->default_sink_name : i->default_source_name) : nullptr;
          if (n) *acc->name = n;
          pa_threaded_mainloop_signal(acc->core->loop(), 0);
        },
        &acc));
    return name;
  }
  // The default as the connection held (`fresh`: a new one of its own) is told it, if listed.
  std::optional<DeviceInfo> default_on(Direction d, bool fresh) {
    std::string name;
    {
      Lock l(core_->loop());
      auto ctx = fresh ? core_->own_context() : core_->context();
      if (!ctx) return std::nullopt;
      name = default_name(ctx->get(), d);
    }
    if (name.empty()) return std::nullopt;
    auto all = devices();
    if (!all) return std::nullopt;
    for (auto& dev : *all)
      if (dev.id == name && (d == Direction::output ? dev.output : dev.input)) return dev;
    return std::nullopt;
  }

  Result<std::unique_ptr<Stream>> open(const DeviceInfo& dev, const StreamFormat& f, RenderFn render, CaptureFn capture,
                                       StreamErrorFn on_error, bool playback) {
    auto s = std::make_unique<PulseStream>(core_, std::move(render), std::move(capture), std::move(on_error));
    {
      Lock l(core_->loop());
      // A capture stream gets a connection of its own: a server that never makes it (PipeWire
      // with no session manager to link it) would otherwise keep one more at every attempt.
      auto ctx = playback ? core_->context() : core_->own_context();
      if (!ctx) return fail(ctx.error());
      if (auto st = s->connect(*std::move(ctx), dev, f, playback, !playback); !st) return fail(st.error());
    }
    return std::unique_ptr<Stream>(std::move(s));
  }

  std::shared_ptr<PulseCore> core_;
};

}  // namespace

std::chrono::milliseconds server_answer_limit() {
  static const std::chrono::milliseconds limit = [] {
    const char* v = std::getenv("QUIBBET_SOUND_ANSWER_MS");
    if (!v || !*v) return kServerAnswerLimit;
    char* end = nullptr;
    long long ms = std::strtoll(v, &end, 10);
    if (*end || ms < 1 || ms > 3'600'000) {
      log::warn("audio", "QUIBBET_SOUND_ANSWER_MS {} is not 1 to 3600000: the sound server has {} ms", v,
                kServerAnswerLimit.count());
      return kServerAnswerLimit;
    }
    return std::chrono::milliseconds(ms);
  }();
  return limit;
}

namespace {

// Every layer made, so that quitting can close them all.
std::mutex made_mu;
std::vector<std::weak_ptr<DeviceLayer>> made;

}  // namespace

std::shared_ptr<DeviceLayer> make_pulse_layer(std::chrono::milliseconds answer_limit) {
  std::shared_ptr<DeviceLayer> layer = std::make_shared<PulseLayer>(answer_limit);
  std::lock_guard g(made_mu);
  std::erase_if(made, [](const auto& w) { return w.expired(); });
  made.push_back(layer);
  return layer;
}

void close_every_layer() {
  std::vector<std::shared_ptr<DeviceLayer>> open;
  {
    std::lock_guard g(made_mu);
    for (const auto& w : made)
      if (auto l = w.lock()) open.push_back(std::move(l));
  }
  for (const auto& l : open) l->close();
}

std::shared_ptr<DeviceLayer> system_device_layer() {
  static std::shared_ptr<DeviceLayer> layer = make_pulse_layer();
  return layer;
}

}  // namespace qb::audio
