#include "voice/voice.hpp"

#include <algorithm>
#include <atomic>
#include <system_error>

#include "log/log.hpp"
#include "voice/passthrough.hpp"

namespace qb::voice {
namespace {

using audio::DeviceInfo;
using audio::Direction;
using audio::SampleFormat;

struct Link {
  std::unique_ptr<audio::Stream> input;
  std::unique_ptr<audio::Stream> output;
  std::string output_name;
  std::optional<std::string> mic_setting;
  std::string mic_name;
};

using Clock = std::chrono::steady_clock;

bool supported(SampleFormat f) { return f != SampleFormat::other; }

const DeviceInfo* find(const std::vector<DeviceInfo>& all, const std::string& name, Direction d) {
  return audio::find_device(all, name, d);
}

class VoiceThread {
 public:
  VoiceThread(VoiceOptions o, rt::QueueReceiver<VoiceMessage> rx, VoiceSender tx)
      : o_(std::move(o)), rx_(std::move(rx)), tx_(std::move(tx)) {}

  void run() {
    // Events come in bursts (a sink brings its monitor, a returning server its whole list): one
    // wake-up waits in the queue at a time, and the flag is cleared before each look.
    auto woken = std::make_shared<std::atomic<bool>>(false);
    auto watch = o_.layer->watch([woken, tx = tx_]() mutable {
      if (!woken->exchange(true)) (void)tx.send(DevicesChanged{});
    });
    Clock::time_point next_try{};
    // What the last failed attempt lacked: a device event that brings it ends the gap at once.
    bool lacked_devices = false;
    // A device that has just come back may not open yet, and tells no more: failed attempts are
    // repeated by themselves, each gap twice the last, up to the look-again.
    auto gap = o_.retry_gap;
    while (true) {
      woken->store(false);
      VoiceSettings s = o_.settings();
      gain_->store(std::clamp(s.mic_volume, 0.0f, 2.0f));
      auto wait = o_.wait;
      if (!s.enabled || !s.output_device) {
        link_.reset();
        set_status("off", "");
      } else if (!link_ || link_->output_name != *s.output_device || link_->mic_setting != s.mic_device ||
                 !still_there(*link_)) {
        link_.reset();
        if (auto at = now(); at < next_try) {
          wait = std::chrono::ceil<std::chrono::milliseconds>(next_try - at);
        } else {
          ++generation_;
          auto opened = open_link(*s.output_device, s.mic_device);
          if (opened) {
            link_ = std::move(*opened);
            set_status("connected", link_->mic_name + " -> " + link_->output_name);
            gap = o_.retry_gap;
          } else {
            // The next try is set before the failure is told: whoever hears it meets the gap.
            lacked_devices = !devices_listed(s);
            next_try = now() + gap;
            wait = std::min(gap, o_.wait);
            gap = std::min(std::max(gap * 2, std::chrono::milliseconds(1)), o_.wait);
            set_status("error", opened.error().display());
          }
        }
      }
      auto got = rx_.recv(wait);
      if (std::holds_alternative<rt::Closed>(got)) return;
      auto* msg = std::get_if<VoiceMessage>(&got);
      if (!msg) continue;
      if (std::holds_alternative<Shutdown>(*msg)) return;
      // A device event that brings what the failed attempt lacked ends its wait. Only then: a
      // server that is gone tells of every failed attempt with an event, and a device that is
      // listed but does not open is no better for one.
      if (std::holds_alternative<DevicesChanged>(*msg) && lacked_devices && !link_ && now() < next_try &&
          o_.layer->reachable() && devices_listed(o_.settings())) {
        next_try = {};
        lacked_devices = false;
      }
      if (auto* f = std::get_if<StreamFailed>(msg); f && link_ && f->generation == generation_) {
        log::warn("voice", "voice chat stream failed: {}", f->text);
        link_.reset();
        next_try = now() + o_.retry_gap;
        set_status("error", f->text);
      }
    }
  }

 private:
  Clock::time_point now() const { return o_.now ? o_.now() : Clock::now(); }

  void set_status(const std::string& state, const std::string& detail) {
    if (last_status_.first == state && last_status_.second == detail) return;
    last_status_ = {state, detail};
    if (o_.set_status) o_.set_status(state, detail);
  }

  // Whether the devices a link of `s` needs are listed now.
  bool devices_listed(const VoiceSettings& s) {
    if (!s.enabled || !s.output_device) return false;
    auto all = o_.layer->devices();
    if (!all || !find(*all, *s.output_device, Direction::output)) return false;
    if (s.mic_device) return find(*all, *s.mic_device, Direction::input) != nullptr;
    return o_.layer->default_device(Direction::input).has_value();
  }

  bool still_there(const Link& l) {
    auto all = o_.layer->devices();
    if (!all) return false;
    if (!find(*all, l.output_name, Direction::output)) return false;
    if (l.mic_setting) return find(*all, *l.mic_setting, Direction::input) != nullptr;
    auto is_linked = [&](const std::optional<DeviceInfo>& def) { return def && def->name && *def->name == l.mic_name; };
    // Asked anew only when the held connection disagrees: a link made through a new connection's
    // answer stands while the held one stays stale.
    return is_linked(o_.layer->default_device(Direction::input)) ||
           is_linked(o_.layer->fresh_default_device(Direction::input));
  }

  Result<std::unique_ptr<Link>> open_link(const std::string& output_name,
                                          const std::optional<std::string>& mic_setting) {
    auto all = o_.layer->devices();
    if (!all) return fail(all.error().context("listing output devices"));
    const DeviceInfo* out_dev = find(*all, output_name, Direction::output);
    if (!out_dev) return fail("output device '" + output_name + "' is not connected");
    DeviceInfo out = *out_dev;

    DeviceInfo mic;
    if (mic_setting) {
      auto again = o_.layer->devices();
      if (!again) return fail(again.error().context("listing input devices"));
      const DeviceInfo* m = find(*again, *mic_setting, Direction::input);
      if (!m) return fail("microphone '" + *mic_setting + "' is not connected");
      mic = *m;
    } else {
      auto def = o_.layer->default_device(Direction::input);
      if (!def) def = o_.layer->fresh_default_device(Direction::input);
      if (!def) return fail("no microphone is connected");
      mic = *def;
    }
    if (!mic.name) return fail(Error("device name unavailable").context("reading microphone name"));
    if (!mic.format) return fail(mic.format.error().context(kMicUnavailable));
    if (!out.format) return fail(out.format.error().context("output device '" + output_name + "' unavailable"));
    const audio::StreamFormat mic_format = *mic.format, out_format = *out.format;

    auto ring = std::make_shared<MicRing>(mic_format.rate, mic.latency);
    if (!supported(mic_format.format)) return fail("unsupported microphone sample format " + mic_format.name);

    auto link = std::make_unique<Link>();
    link->output_name = output_name;
    link->mic_setting = mic_setting;
    link->mic_name = *mic.name;
    std::uint64_t gen = generation_;
    auto on_error = [tx = tx_, gen](std::string text) mutable { (void)tx.send(StreamFailed{std::move(text), gen}); };

    auto in_state = std::make_shared<InputState>(
        InputState{ring, std::max<std::uint16_t>(mic_format.channels, 1), mic_format.format});
    auto input = o_.layer->open_input(
        mic, mic_format, [in_state](const void* d, std::size_t n) { voice::input(*in_state, d, n); }, on_error);
    if (!input) return fail(input.error().context(kMicUnavailable));
    link->input = std::move(*input);

    if (!supported(out_format.format)) return fail("unsupported output sample format " + out_format.name);
    auto out_state = std::make_shared<OutputState>(ring, gain_, mic_format.rate, out_format.rate, out_format.channels,
                                                   out_format.format);
    auto output = o_.layer->open_output(
        out, out_format, [out_state](void* d, std::size_t n) { voice::output(*out_state, d, n); }, on_error);
    if (!output) return fail(output.error().context("opening output device '" + output_name + "'"));
    link->output = std::move(*output);

    if (auto st = link->input->start(); !st) return fail(st.error().context(kMicUnavailable));
    if (auto st = link->output->start(); !st)
      return fail(st.error().context("starting output device '" + output_name + "'"));
    return link;
  }

  VoiceOptions o_;
  rt::QueueReceiver<VoiceMessage> rx_;
  VoiceSender tx_;
  std::unique_ptr<Link> link_;
  std::pair<std::string, std::string> last_status_{"off", ""};
  std::shared_ptr<AtomicGain> gain_ = std::make_shared<AtomicGain>(1.0f);
  std::uint64_t generation_ = 0;
};

}  // namespace

struct Forwarder : std::enable_shared_from_this<Forwarder> {
  rt::Runtime* runtime;
  std::unique_ptr<audio::SettingsFeed<VoiceSettings>> feed;
  VoiceSender tx;
  std::mutex mu;
  bool ended = false;

  Forwarder(rt::Runtime* r, std::unique_ptr<audio::SettingsFeed<VoiceSettings>> f, VoiceSender t)
      : runtime(r), feed(std::move(f)), tx(std::move(t)) {}

  void check() {
    std::unique_lock lk(mu);
    if (ended) return;
    if (feed->changed()) {
      (void)feed->take();
      if (tx.send(SettingsChanged{}) && !feed->closed()) return;
    } else if (!feed->closed()) {
      return;
    }
    ended = true;
    lk.unlock();
    feed->set_waker(nullptr);
  }

  // No post to the runtime after this returns.
  void end() {
    std::unique_lock lk(mu);
    if (ended) return;
    ended = true;
    lk.unlock();
    feed->set_waker(nullptr);
  }
};

VoiceChat::~VoiceChat() {
  if (forwarder_) forwarder_->end();
  (void)tx_.send(Shutdown{});
  if (thread_.joinable()) thread_.join();
}

std::shared_ptr<Forwarder> voice_chat_task(rt::Runtime& runtime,
                                           std::unique_ptr<audio::SettingsFeed<VoiceSettings>> changes,
                                           VoiceSender sender) {
  auto f = std::make_shared<Forwarder>(&runtime, std::move(changes), std::move(sender));
  // The waker keeps the forwarder alive until it ends and clears it.
  f->feed->set_waker([f] { f->runtime->post([f] { f->check(); }); });
  runtime.post([f] { f->check(); });
  return f;
}

std::unique_ptr<VoiceChat> spawn_voice_thread(VoiceOptions options, rt::Runtime* runtime,
                                              std::unique_ptr<audio::SettingsFeed<VoiceSettings>> changes) {
  if (!options.layer) options.layer = audio::system_device_layer();
  auto [tx, rx] = rt::unbounded<VoiceMessage>();
  std::shared_ptr<Forwarder> forwarder;
  if (runtime && changes) {
    (void)changes->take();  // the current value counts as seen
    forwarder = voice_chat_task(*runtime, std::move(changes), tx);
  }
  try {
    auto worker = std::make_shared<VoiceThread>(std::move(options), std::move(rx), tx);
    std::thread t([worker] {
      rt::set_thread_name("trune-voice");
      worker->run();
    });
    return std::make_unique<VoiceChat>(std::move(tx), std::move(t), std::move(forwarder));
  } catch (const std::system_error& e) {
    log::error("voice", "failed to spawn voice chat thread: {}", e.what());
    return nullptr;
  }
}

}  // namespace qb::voice
