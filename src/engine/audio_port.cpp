#include "engine/audio_port.hpp"

#include <fmt/format.h>

#include <future>
#include <thread>

namespace qb::engine {
namespace {

class SystemAudioThread final : public AudioThread {
 public:
  SystemAudioThread(audio::AudioSender sender, std::chrono::milliseconds limit)
      : sender_(std::make_shared<audio::AudioSender>(std::move(sender))), limit_(limit) {}

  Result<void> play(DevicePlay p) override {
    audio::PlayRequest req{std::move(p.file), std::move(p.device), p.gain, p.start_ms, p.end_ms,
                           std::move(p.play_id), std::move(p.on_end)};
    // The audio thread's own wait has no limit once it claimed the play; wait on a helper thread
    // so this caller gives up after the limit. A late answer is dropped; a playback that still
    // starts ends through its callback, which finds the play already gone.
    auto promise = std::make_shared<std::promise<Status>>();
    auto answer = promise->get_future();
    std::thread([sender = sender_, promise, req = std::move(req)]() mutable {
      promise->set_value(audio::play_on_audio_thread(*sender, std::move(req)));
    }).detach();
    if (answer.wait_for(limit_) != std::future_status::ready)
      return fail(fmt::format("audio output did not answer within {} seconds",
                              std::chrono::duration_cast<std::chrono::seconds>(limit_).count()));
    return answer.get();
  }

  Result<void> stop(const std::string& play_id) override { return sender_->send(audio::StopCommand{play_id}); }
  Result<void> stop_all() override { return sender_->send(audio::StopAllCommand{}); }

 private:
  std::shared_ptr<audio::AudioSender> sender_;
  std::chrono::milliseconds limit_;
};

}  // namespace

std::shared_ptr<AudioThread> wrap_audio_thread(audio::AudioSender sender, std::chrono::milliseconds answer_limit) {
  return std::make_shared<SystemAudioThread>(std::move(sender), answer_limit);
}

AudioSpawner system_audio_spawner(audio::AudioThreadOptions options) {
  return [options = std::move(options)]() mutable {
    return wrap_audio_thread(audio::spawn_audio_thread(std::move(options)));
  };
}

}  // namespace qb::engine
