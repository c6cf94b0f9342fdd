#include "audio/audio_thread.hpp"

#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "audio/mixer.hpp"
#include "audio/sources.hpp"
#include "error/overload.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"

namespace qb::audio {
namespace {

using Clock = std::chrono::steady_clock;

// What the stream's error callback reports, read by the audio thread on its next tick.
struct StreamHealth {
  std::atomic<bool> failed{false};
  std::mutex mu;
  std::string text;
};

struct OpenStream {
  std::shared_ptr<Mixer> mixer;
  std::shared_ptr<StreamHealth> health;
  std::unique_ptr<Stream> stream;
  bool paused = false;
  Clock::time_point last_sound = Clock::now();
  Clock::time_point resumed = Clock::now();  // opened, resumed, or last given a sound
};

struct Playback {
  std::string device;
  std::optional<std::string> play_id;
  std::shared_ptr<SinkState> sink;
  EndCallback on_end;
};

// The output devices with a readable name, in the system's order.
using OutputList = std::vector<DeviceInfo>;

OutputList list_output_devices(const std::vector<DeviceInfo>& all) {
  OutputList out;
  for (const auto& d : all)
    if (d.output && d.name) out.push_back(d);
  return out;
}

// A device named by a play or a stream's key: by its name, or one it bore earlier.
bool listed(const OutputList& list, const std::string& name) {
  return find_device(list, name, Direction::output) != nullptr;
}

// The render side of one output stream: mixes in floats, then writes the device's format.
RenderFn make_render(std::shared_ptr<Mixer> mixer, SampleFormat format) {
  auto scratch = std::make_shared<std::vector<float>>(1 << 15);
  return [mixer, format, scratch](void* data, std::size_t samples) {
    std::size_t frames = samples / mixer->channels();
    if (format == SampleFormat::f32) {
      mixer->render(static_cast<float*>(data), frames);
      return;
    }
    if (scratch->size() < samples) scratch->resize(samples);  // only when the server asks for more than ever
    mixer->render(scratch->data(), frames);
    for (std::size_t i = 0; i < frames * mixer->channels(); ++i) float_to_sample(format, data, i, (*scratch)[i]);
  };
}

class AudioThread {
 public:
  AudioThread(rt::QueueReceiver<AudioCommand> rx, AudioThreadOptions opt)
      : rx_(std::move(rx)), opt_(std::move(opt)), last_check_(Clock::now()) {}

  void run() {
    while (true) {
      if (!held_.empty()) {
        AudioCommand cmd = std::move(held_.front());
        held_.pop_front();
        handle(std::move(cmd));
        tick();
        continue;
      }
      // With nothing playing and every device asleep there is nothing to look after between commands.
      auto got = rx_.recv(resting() ? std::max(opt_.receive_timeout, opt_.device_check) : opt_.receive_timeout);
      if (std::holds_alternative<rt::Closed>(got)) break;
      if (auto* cmd = std::get_if<AudioCommand>(&got)) handle(std::move(*cmd));
      tick();
    }
    stop_all();
    streams_.clear();
  }

 private:
  void handle(AudioCommand cmd) {
    std::visit(
        Overload{[&](PlayCommand& p) {
                   Status st = play(p);
                   if (!st && p.reply) (void)p.reply->send(std::move(st));
                 },
                 [&](const StopCommand& s) {
                   end_where([&](const Playback& pb) { return pb.play_id && *pb.play_id == s.play_id; });
                 },
                 [&](const StopAllCommand&) { stop_all(); }, [&](const PrepareCommand& pr) { prepare(pr.devices); }},
        cmd);
  }

  void prepare(const std::vector<std::string>& names) {
    wanted_.emplace(names.begin(), names.end());
    for (auto it = streams_.begin(); it != streams_.end();) {
      if (wanted_->contains(it->first) || playing_on(it->first)) {
        ++it;
        continue;
      }
      log::info("audio", "output device {} is no longer played on, closing its stream", it->first);
      it = streams_.erase(it);
    }
    std::optional<OutputList> list;  // listed once, and only when a stream is missing
    for (const auto& name : names) {
      auto it = streams_.find(name);
      if (it != streams_.end() && !it->second.health->failed.load()) continue;
      if (!list) {
        auto all = opt_.layer->devices();
        if (!all) return;
        list = list_output_devices(*all);
        close_failed_streams();
      }
      if (const DeviceInfo* dev = find_device(*list, name, Direction::output))
        if (auto opened = open_stream(*dev)) streams_.emplace(name, std::move(*opened));
    }
  }

  // Errors are answered by the caller of play(); a claimed play answers success itself.
  Status play(PlayCommand& cmd) {
    auto source = open_sound_source(cmd.path);
    if (!source) return fail(source.error().context("playing " + cmd.path.string()));
    SourcePtr prepared = prepare_source(std::move(*source), cmd.start_ms, cmd.end_ms, cmd.volume);

    // A sound server that restarts refuses every call for a moment, and lists its devices as
    // it brings them back: a play met by that waits for it (while its caller still waits) and
    // then plays whole. A device a server that stayed lists as missing fails at once.
    // The moment counts from the ask: a play queued behind one that waited is still answered
    // before its caller gives up.
    const auto until = cmd.asked + opt_.server_return;
    bool away = false, was_away = false;
    auto found = stream_for(cmd, away);
    if (!found && away) {
      std::uint8_t pending = kPending;
      cmd.claim->compare_exchange_strong(pending, kAwaiting);
    }
    while (!found && (was_away = was_away || away) && Clock::now() + opt_.server_retry < until &&
           cmd.claim->load() != kAbandoned) {
      hold_queued();
      std::this_thread::sleep_for(opt_.server_retry);
      found = stream_for(cmd, away);
    }
    if (was_away && found) log::info("audio", "the sound server is back: playing on {}", (*found)->first);
    if (!found) {
      if (was_away) return fail(found.error().context(std::string(kServerWasAway)));
      return fail(found.error());
    }
    auto it = *found;

    std::uint8_t expected = cmd.claim->load();
    if (expected == kAbandoned || !cmd.claim->compare_exchange_strong(expected, kClaimed)) {
      cmd.reply.reset();  // the caller gave up: drop the play unplayed, without answering
      cmd.on_end = nullptr;
      return {};
    }
    it->second.last_sound = it->second.resumed = Clock::now();
    auto sink = it->second.mixer->add(std::move(prepared), cmd.asked);
    playbacks_.push_back(Playback{it->first, std::move(cmd.play_id), std::move(sink), std::move(cmd.on_end)});
    if (cmd.reply) (void)cmd.reply->send(Status{});
    cmd.reply.reset();
    return {};
  }

  // Plays queued behind one that waits for the sound server wait for it alike: each is held, so
  // its caller waits for the thread's answer past the first reply limit (the thread reaches it
  // only once the play before it is done). The commands keep their order.
  void hold_queued() {
    while (true) {
      auto got = rx_.try_recv();
      auto* cmd = std::get_if<AudioCommand>(&got);
      if (!cmd) return;
      if (auto* p = std::get_if<PlayCommand>(cmd)) {
        std::uint8_t pending = kPending;
        p->claim->compare_exchange_strong(pending, kAwaiting);
      }
      held_.push_back(std::move(*cmd));
    }
  }

  // The open stream a play goes to, opened or resumed as needed. `away`: the failure was the
  // sound server's absence, not the device's.
  Result<std::map<std::string, OpenStream>::iterator> stream_for(PlayCommand& cmd, bool& away) {
    away = false;
    auto all = opt_.layer->devices();
    if (!all) {
      away = true;
      return fail(all.error().context("listing output devices"));
    }
    OutputList list = list_output_devices(*all);
    stop_for_missing_devices(list);
    close_disconnected_streams(list);

    std::string key;
    if (cmd.device) {
      key = *cmd.device;
    } else {
      auto def = opt_.layer->default_device(Direction::output);
      if (!def || !def->name) return fail("no output device is connected");
      key = *def->name;
    }

    auto it = streams_.find(key);
    if (it != streams_.end() && it->second.health->failed.load()) {
      close_failed_streams();  // a broken stream is opened afresh
      it = streams_.end();
    }
    if (it != streams_.end() && it->second.paused) {
      if (auto st = it->second.stream->start(); st) {
        it->second.paused = false;
        it->second.resumed = Clock::now();
      } else {
        log::warn("audio", "output device {} did not resume, opening it again: {}", key, st.error().display());
        streams_.erase(it);
        it = streams_.end();
      }
    }
    if (it == streams_.end()) {
      const DeviceInfo* dev = find_device(list, key, Direction::output);
      if (!dev) return fail("output device '" + key + "' is not connected");
      auto opened = open_stream(*dev);
      if (!opened) {
        away = !opt_.layer->reachable();
        return fail(opened.error().context("opening output device '" + key + "'"));
      }
      it = streams_.emplace(key, std::move(*opened)).first;
    }
    return it;
  }

  // `carried`: the mixer of a stream closed for this one; its sounds are in the new mixer before
  // the server first asks it for sound.
  Result<OpenStream> open_stream(const DeviceInfo& dev, Mixer* carried = nullptr) {
    if (!dev.format) return fail(dev.format.error());
    // A device of a format the mixer cannot write (24-bit, 8-bit) gets floats, which the sound
    // server converts from.
    StreamFormat f = *dev.format;
    if (f.format == SampleFormat::other) {
      f.format = SampleFormat::f32;
      f.name = "f32";
    }
    auto mixer = std::make_shared<Mixer>(f.channels, f.rate);
    if (carried) carried->carry_to(*mixer);
    auto health = std::make_shared<StreamHealth>();
    auto on_error = [health](std::string text) {
      {
        std::lock_guard g(health->mu);
        health->text = std::move(text);
      }
      health->failed.store(true);
    };
    auto stream = opt_.layer->open_output(dev, f, make_render(mixer, f.format), on_error);
    if (!stream) return fail(stream.error());
    if (auto st = (*stream)->start(); !st) return fail(st.error());
    return OpenStream{std::move(mixer), std::move(health), std::move(*stream)};
  }

  bool any_stream_failed() const {
    for (const auto& [k, s] : streams_)
      if (s.health->failed.load()) return true;
    return false;
  }

  bool playing_on(const std::string& key) const {
    return std::any_of(playbacks_.begin(), playbacks_.end(), [&](const Playback& pb) { return pb.device == key; });
  }
  bool resting() const {
    return playbacks_.empty() &&
           std::all_of(streams_.begin(), streams_.end(), [](const auto& kv) { return kv.second.paused; });
  }

  // A quiet stream lets its device sleep: one a setting plays on is paused until the next play,
  // one none does (any more) is closed. Before the first prepare every stream counts as wanted.
  void rest_quiet_streams() {
    const auto now = Clock::now();
    for (auto it = streams_.begin(); it != streams_.end();) {
      OpenStream& s = it->second;
      if (playing_on(it->first)) s.last_sound = now;
      if (s.paused || now - s.last_sound < opt_.idle_after) {
        ++it;
        continue;
      }
      if (wanted_ && !wanted_->contains(it->first)) {
        log::info("audio", "output device {} is no longer played on, closing its stream", it->first);
        it = streams_.erase(it);
        continue;
      }
      if (auto st = s.stream->pause(); !st) {
        if (!opt_.layer->closed())
          log::warn("audio", "output device {} did not pause, closing its stream: {}", it->first, st.error().display());
        it = streams_.erase(it);
        continue;
      }
      s.paused = true;
      ++it;
    }
  }

  void tick() {
    reap_finished();
    rest_quiet_streams();
    reopen_stalled_streams();
    bool failed = any_stream_failed();
    if (!failed && (playbacks_.empty() || Clock::now() - last_check_ < opt_.device_check)) return;
    // A stream that reported an error is usually a device that went away: check at once, so it
    // is handled as a disconnection; one whose device is still listed is closed as broken, since
    // its sounds would otherwise never end.
    last_check_ = Clock::now();
    auto all = opt_.layer->devices();
    if (all) {
      OutputList list = list_output_devices(*all);
      stop_for_missing_devices(list);
      close_disconnected_streams(list);
    }
    if (failed) close_failed_streams();
  }

  // A running stream with sounds in it that its server stopped asking for sound: its sounds would
  // never be heard nor end. It is opened afresh, and they go on there from where they stood.
  void reopen_stalled_streams() {
    const auto now = Clock::now();
    std::optional<OutputList> list;
    for (auto it = streams_.begin(); it != streams_.end(); ++it) {
      OpenStream& s = it->second;
      if (s.paused || s.health->failed.load() || !playing_on(it->first)) continue;
      if (now - std::max(s.mixer->last_render(), s.resumed) < opt_.stall_after) continue;
      if (!list) {
        // A frozen server holds this listing for its answer limit: asked at most once a limit,
        // so that stops and plays still come through while it stays frozen.
        if (now - stall_listed_ < opt_.stall_after) return;
        stall_listed_ = now;
        auto all = opt_.layer->devices();
        if (!all) return;  // the server is away: its streams fail and are handled as such
        list = list_output_devices(*all);
      }
      const DeviceInfo* dev = find_device(*list, it->first, Direction::output);
      if (!dev) continue;  // gone: the device check stops its sounds
      log::warn("audio", "output device {} stopped asking for sound, opening it again", it->first);
      s.stream.reset();  // nothing renders the old mixer from here on
      auto opened = open_stream(*dev, s.mixer.get());
      if (!opened) {
        std::lock_guard g(s.health->mu);
        s.health->text = opened.error().display();
        s.health->failed.store(true);
        continue;
      }
      opened->last_sound = s.last_sound;
      s = std::move(*opened);
    }
  }

  void close_failed_streams() {
    for (auto it = streams_.begin(); it != streams_.end();) {
      if (!it->second.health->failed.load()) {
        ++it;
        continue;
      }
      std::string text;
      {
        std::lock_guard g(it->second.health->mu);
        text = it->second.health->text;
      }
      const std::string key = it->first;
      log::warn("audio", "output device {} failed, closing its stream: {}", key, text);
      end_where([&](const Playback& pb) { return pb.device == key; });
      it = streams_.erase(it);
    }
  }

  template <class Pred>
  void end_where(Pred pred, bool set_stop = true) {
    std::vector<Playback> keep;
    for (auto& pb : playbacks_) {
      if (pred(pb)) {
        if (set_stop) pb.sink->stop.store(true, std::memory_order_release);
        if (pb.on_end) run_end_callback(std::move(pb.on_end));
      } else {
        keep.push_back(std::move(pb));
      }
    }
    playbacks_ = std::move(keep);
  }

  void reap_finished() {
    end_where([](const Playback& pb) { return pb.sink->queued.load(std::memory_order_acquire) == 0; }, false);
  }
  void stop_for_missing_devices(const OutputList& list) {
    end_where([&](const Playback& pb) { return !listed(list, pb.device); });
  }
  void stop_all() {
    end_where([](const Playback&) { return true; });
  }
  void close_disconnected_streams(const OutputList& list) {
    for (auto it = streams_.begin(); it != streams_.end();) {
      if (listed(list, it->first)) {
        ++it;
        continue;
      }
      log::info("audio", "output device {} disconnected, closing its stream", it->first);
      it = streams_.erase(it);
    }
  }

  rt::QueueReceiver<AudioCommand> rx_;
  AudioThreadOptions opt_;
  std::vector<Playback> playbacks_;
  std::map<std::string, OpenStream> streams_;
  std::optional<std::set<std::string>> wanted_;  // the devices last prepared
  std::deque<AudioCommand> held_;                // taken from the channel while a play waited
  Clock::time_point last_check_;
  Clock::time_point stall_listed_{};  // when a stalled stream last had the devices listed
};

}  // namespace

void run_end_callback(EndCallback fn) {
  try {
    std::thread([fn = std::move(fn)]() mutable {
      rt::set_thread_name("trune-audio-end");
      fn();
    }).detach();
  } catch (const std::system_error& e) {
    log::error("audio", "failed to run playback end callback: {}", e.what());
  }
}

AudioSender spawn_audio_thread(AudioThreadOptions options) {
  if (!options.layer) options.layer = system_device_layer();
  auto [tx, rx] = rt::unbounded<AudioCommand>();
  try {
    auto worker = std::make_shared<AudioThread>(std::move(rx), std::move(options));
    std::thread([worker] {
      rt::set_thread_name("trune-audio");
      worker->run();
    }).detach();
  } catch (const std::system_error& e) {
    log::error("audio", "failed to spawn audio thread: {}", e.what());
  }
  return std::move(tx);
}

Status play_on_audio_thread(AudioSender& sender, PlayRequest req, std::chrono::milliseconds reply_limit,
                            std::chrono::milliseconds answer_limit) {
  const auto started = std::chrono::steady_clock::now();
  struct stat st {};
  if (::stat(req.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return fail("audio file not found: " + req.path.string());
  auto claim = std::make_shared<std::atomic<std::uint8_t>>(kPending);
  auto [reply_tx, reply_rx] = rt::oneshot<Status>();
  PlayCommand cmd{std::move(req.path),    std::move(req.device), req.volume, req.start_ms,        req.end_ms,
                  std::move(req.play_id), std::move(req.on_end), claim,      std::move(reply_tx), req.asked};
  if (!sender.send(std::move(cmd))) return fail("audio thread is not running");

  auto got = reply_rx.recv(std::min(reply_limit, answer_limit));
  if (std::holds_alternative<rt::TimedOut>(got)) {
    std::uint8_t expected = kPending;
    if (claim->compare_exchange_strong(expected, kAbandoned)) return fail("audio output did not respond");
    // Claimed, or held for the sound server: the answer is on its way, within what is left of
    // the whole limit.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(answer_limit -
                                                                      (std::chrono::steady_clock::now() - started));
    got = reply_rx.recv(std::max(left, std::chrono::milliseconds(0)));
    if (std::holds_alternative<rt::TimedOut>(got)) {
      // A play still held is let go, so it does not start after its caller was told it failed.
      std::uint8_t awaiting = kAwaiting;
      claim->compare_exchange_strong(awaiting, kAbandoned);
      return fail(fmt::format("audio output did not answer within {} seconds",
                              std::chrono::duration_cast<std::chrono::seconds>(answer_limit).count()));
    }
  }
  if (auto* s = std::get_if<Status>(&got)) return std::move(*s);
  return fail("audio thread is not running");
}

void send_stop(AudioSender& sender, const std::string& play_id) {
  if (!sender.send(StopCommand{play_id})) log::warn("audio", "stop: audio thread is not running");
}

void send_stop_all(AudioSender& sender) {
  if (!sender.send(StopAllCommand{})) log::warn("audio", "stop_all: audio thread is not running");
}

void send_prepare(AudioSender& sender, std::vector<std::string> devices) {
  (void)sender.send(PrepareCommand{std::move(devices)});
}

}  // namespace qb::audio
