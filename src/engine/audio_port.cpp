#include "engine/audio_port.hpp"

#include <fmt/format.h>

namespace qb::engine {
namespace {

class SystemAudioThread final : public AudioThread {
 public:
  SystemAudioThread(audio::AudioSender sender, std::chrono::milliseconds limit, std::chrono::milliseconds reply)
      : sender_(std::make_shared<audio::AudioSender>(std::move(sender))), limit_(limit), reply_(reply) {}

  Result<void> play(DevicePlay p) override {
    // An empty std::function wrapped in the thread's callback type would count as set there and
    // throw when the playback ends: a play without an end handler hands over none.
    audio::EndCallback on_end;
    if (p.on_end) on_end = std::move(p.on_end);
    audio::PlayRequest req{std::move(p.file),    std::move(p.device), p.gain, p.start_ms, p.end_ms,
                           std::move(p.play_id), std::move(on_end),   p.asked};
    // Waits on the caller's thread, bounded as a whole: no helper thread per play. A late
    // answer is dropped; a playback that still starts ends through its callback, which finds the
    // play already gone.
    return audio::play_on_audio_thread(*sender_, std::move(req), reply_, limit_);
  }

  Result<void> stop(const std::string& play_id) override { return sender_->send(audio::StopCommand{play_id}); }
  Result<void> stop_all() override { return sender_->send(audio::StopAllCommand{}); }
  void prepare(std::vector<std::string> devices) override { audio::send_prepare(*sender_, std::move(devices)); }

 private:
  std::shared_ptr<audio::AudioSender> sender_;
  std::chrono::milliseconds limit_;
  std::chrono::milliseconds reply_;
};

}  // namespace

std::shared_ptr<AudioThread> wrap_audio_thread(audio::AudioSender sender, std::chrono::milliseconds answer_limit,
                                               std::chrono::milliseconds reply_limit) {
  return std::make_shared<SystemAudioThread>(std::move(sender), answer_limit, reply_limit);
}

AudioSpawner system_audio_spawner(audio::AudioThreadOptions options) {
  return [options = std::move(options)]() mutable {
    return wrap_audio_thread(audio::spawn_audio_thread(std::move(options)));
  };
}

}  // namespace qb::engine
