#pragma once
// An engine wired to the fakes, with helpers to make, save and play cards.

#include <functional>

#include "engine/play.hpp"
#include "engine_fixture.hpp"
#include "fakes.hpp"

namespace qb::engine::testing {

struct PlayWorld {
  std::shared_ptr<FakeAudio> audio = std::make_shared<FakeAudio>();
  std::shared_ptr<FakeObs> obs = std::make_shared<FakeObs>();
  FakeSpeech speech;
  // Set it to see the engine's deletions of media files (they are then not done).
  std::shared_ptr<std::function<void(const std::filesystem::path&)>> remove_hook =
      std::make_shared<std::function<void(const std::filesystem::path&)>>();
  // With a held pool, work the engine hands to the blocking pool waits here until run_pool().
  std::shared_ptr<std::vector<std::function<void()>>> pool;
  EngineWorld w;
  Engine& e;

  // `real_audio` replaces the fake audio thread, `real_obs` the OBS action worker the test answers.
  explicit PlayWorld(AudioSpawner real_audio = nullptr, bool held_pool = false,
                     std::shared_ptr<ObsActionQueue> real_obs = nullptr)
      : pool(held_pool ? std::make_shared<std::vector<std::function<void()>>>() : nullptr),
        w(ports(std::move(real_audio), std::move(real_obs))), e(*w.engine) {
    settings([](Settings& s) { s.audio.monitor = false; });
  }

  EnginePorts ports(AudioSpawner real_audio, std::shared_ptr<ObsActionQueue> real_obs) {
    EnginePorts p;
    p.spawn_audio = real_audio ? std::move(real_audio) : AudioSpawner([a = audio] { return a; });
    p.obs = real_obs ? std::move(real_obs) : obs;
    p.speech = speech.port();
    p.remove_media = [h = remove_hook](const std::filesystem::path& path) {
      if (*h) return (*h)(path);
      std::error_code ec;
      std::filesystem::remove(path, ec);
    };
    if (pool) p.blocking = [q = pool](std::function<void()> job) { q->push_back(std::move(job)); };
    return p;
  }
  void run_pool() {
    auto jobs = std::move(*pool);
    pool->clear();
    for (auto& j : jobs) j();
  }

  void settings(const std::function<void(Settings&)>& change) {
    auto r = store::modify_settings(*w.store, change);
    if (!r) throw std::runtime_error(r.error().display());
  }
  // The card's media files, a byte each, in the media folder: a play needs them there (an empty
  // one plays as missing).
  void touch_media(const Item& card) {
    auto touch = [&](const std::string& file) {
      if (auto path = w.store->media_file(file); path && !std::filesystem::exists(*path))
        qb::testing::write_file(*path, "x");
    };
    if (card.sound && !card.sound->file.empty()) touch(card.sound->file);
    if (card.visual)
      if (auto* f = std::get_if<visual_source::File>(&card.visual->source)) touch(f->file);
  }
  Item save(Item card) {
    touch_media(card);
    auto r = store::store_save_item(*w.store, std::move(card));
    if (!r) throw std::runtime_error(r.error().display());
    return *r;
  }
  PlayResult play(const Item& card, PlaySource source, bool exempt = false) {
    touch_media(card);
    return request_play(e, PlayRequest{card, std::move(source), exempt, false, std::nullopt});
  }
  status::Status status() { return status::status_snapshot(*w.hub); }
  std::vector<PlayLogEntry> log() { return engine_activity(e); }
};

inline Item sound_card(std::string id) {
  Item c;
  c.id = std::move(id);
  c.name = "Sound " + c.id;
  c.sound = SoundSpec{c.id + ".mp3", 1.0f, 0.0f, 0, std::nullopt, 3000};
  return c;
}
inline Item image_card(std::string id) {
  Item c;
  c.id = std::move(id);
  c.name = "Image " + c.id;
  c.visual = VisualSpec{};
  c.visual->source = visual_source::File{c.id + ".png", MediaKind::Image};
  return c;
}
inline Item sound_image_card(std::string id) {
  Item c = sound_card(id);
  c.visual = image_card(id).visual;
  return c;
}
inline TwitchSource chat_from(std::string user) {
  return TwitchSource{std::move(user), "chat", std::nullopt, "hi", ""};
}
inline TipSource tip_from(std::string user, std::string provider = "streamlabs") {
  return TipSource{std::move(provider), std::move(user), 5.0, "USD", std::nullopt};
}

}  // namespace qb::engine::testing
