#include "engine/control.hpp"

#include <sched.h>

#include <algorithm>
#include <random>
#include <variant>
#include <vector>

#include "engine/engine.hpp"
#include "engine/play.hpp"
#include "runtime/held.hpp"
#include "runtime/serial.hpp"
#include "status/coalescing_sink.hpp"
#include "store/data/store.hpp"
#include "text/text.hpp"

namespace qb::engine {

namespace {

std::size_t uniform_index(std::size_t count) {
  // One generator per thread, seeded from the system.
  thread_local std::mt19937_64 gen{std::random_device{}()};
  return std::uniform_int_distribution<std::size_t>(0, count - 1)(gen);
}

bool carries_tag(const Item& card, const std::string& tag) {
  return std::ranges::any_of(card.tags, [&](const std::string& t) { return text::ascii_iequals(t, tag); });
}

// A local API play's source is one of the play sources.
PlaySource play_source(const plays::ApiPlaySource& source) {
  return std::visit([](auto s) -> PlaySource { return s; }, source);
}

// The random play of `PlayPort::play_random`, from any source (the local API's or a hotkey's).
Result<std::string> play_random_card(const PlayControl& control, const std::optional<std::string>& tag,
                                     PlaySource source) {
  std::vector<std::string> candidates;
  // Only the ids leave the store lock: the library itself is not copied.
  store::with_library(control.engine().store(), [&](const std::vector<Item>& items) {
    for (const auto& card : items) {
      if (!card.sound && !card.visual) continue;
      if (tag && !carries_tag(card, *tag)) continue;
      candidates.push_back(card.id);
    }
  });
  if (candidates.empty()) return fail("no matching items");
  return control.play_by_id(candidates[uniform_index(candidates.size())], std::move(source));
}

}  // namespace

PlayControl::PlayControl(std::shared_ptr<Engine> engine, PlayControlPorts ports)
    : engine_(std::move(engine)), ports_(std::move(ports)) {
  auto blocking = ports_.blocking ? ports_.blocking : engine_->ports().blocking;
  // What a play leaves for after its answer runs on the blocking pool, one piece at a time so
  // activity entries keep their order; without a pool no play is done at once.
  if (blocking) after_ = std::make_shared<rt::SerialQueue>(std::move(blocking));
  // Held for a window frame: plays in quick succession leave the pool asleep until their burst
  // is over, and each runs with the caller's thread to itself.
  if (after_ && engine_->ports().timers)
    held_ = std::make_shared<rt::HeldQueue>(*engine_->ports().timers, status::kWindowFrameInterval, after_);
}

PlayControl::~PlayControl() = default;

std::optional<Item> PlayControl::find_card(std::string_view id, std::string_view name_key) {
  store::Store& store = engine_->store();
  if (auto card = store::store_get_item(store, id)) return card;
  return store::store_get_named_item(store, name_key);
}

Result<std::string> PlayControl::play_by_id(std::string_view id, PlaySource source) const {
  return play_item_by_id(*engine_, id, std::move(source), false);
}

Result<std::string> PlayControl::play_card(Item card, plays::ApiPlaySource source) {
  return request_play(*engine_, PlayRequest{std::move(card), play_source(source), false, false, std::nullopt}).outcome;
}

Result<std::string> PlayControl::play_random(const std::optional<std::string>& tag, plays::ApiPlaySource source) {
  return play_random_card(*this, tag, play_source(source));
}

Result<std::string> PlayControl::play_random(const std::optional<std::string>& tag, HotkeySource source) const {
  return play_random_card(*this, tag, source);
}

std::string PlayControl::play_manual(Item card) const { return engine_play_manual(*engine_, std::move(card)); }

std::optional<plays::PlayNow> PlayControl::play_card_now(Item& card, plays::ApiPlaySource source) {
  if (!after_) return std::nullopt;
  auto batch = std::make_shared<std::vector<std::function<void()>>>();
  auto outcome = try_play_card_now(*engine_, card, play_source(source),
                                   [batch](std::function<void()> work) { batch->push_back(std::move(work)); });
  if (!outcome) return std::nullopt;
  plays::PlayNow now{std::move(*outcome), nullptr};
  if (batch->empty()) return now;
  now.after = [q = after_, held = held_, batch] {
    auto work = [batch] {
      for (auto& piece : *batch) piece();
      // A burst runs many plays' work back to back, often on the core the network thread or
      // the caller last ran on. The kernel may leave a thread woken there waiting until the
      // running one's slice is over (milliseconds): giving way after each play's few
      // microseconds lets the next play in. A yield with no one waiting costs a system call.
      sched_yield();
    };
    if (held) held->push(std::move(work));
    else q->push(std::move(work));
  };
  return now;
}

void PlayControl::stop_all() {
  if (ports_.stop_live) ports_.stop_live();
  engine_stop_all(*engine_);
}

void PlayControl::set_paused(bool paused) { engine_set_paused(*engine_, paused); }

void PlayControl::toggle_pause() const { engine_set_paused(*engine_, !engine_->is_paused()); }

bool PlayControl::paused() { return engine_->is_paused(); }

void PlayControl::play_ended(const std::string& play_id) { engine_play_ended(*engine_, play_id, EndStatus::Soon); }

void PlayControl::answer_play_waiter(const std::string& play_id, const std::string& audio, bool obs) {
  engine::answer_play_waiter(*engine_, play_id, audio, obs);
}

std::shared_ptr<PlayControl> play_control_new(std::shared_ptr<Engine> engine, PlayControlPorts ports) {
  return std::make_shared<PlayControl>(std::move(engine), std::move(ports));
}

}  // namespace qb::engine
