/*
 * Runs a test play and turns the answers of its outputs into one result. test_play_item hands the
 * sending end of a queue to request_play as the waiter, then await_overlay_play_answer reads the
 * other end until a decisive answer, a closed queue or the limit. The waiter is dropped once the
 * wait is over, whatever was heard.
 */
#include <fmt/format.h>

#include "engine/play.hpp"

namespace qb::engine {

OverlayAnswer await_overlay_play_answer(rt::QueueReceiver<PlayAnswer>& answers, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::optional<OverlayAnswer> recorded;
  for (;;) {
    // Recomputed each round, so many answers together cannot stretch the wait past the limit.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    auto got = answers.recv(left);
    if (std::holds_alternative<rt::Closed>(got)) break;
    auto* a = std::get_if<PlayAnswer>(&got);
    if (!a) break;  // the limit passed
    if (a->answer == "ok" && a->in_obs) return {true, true, ""};
    if (a->answer == "device") return {true, false, ""};
    if (a->answer == "ok") {
      recorded = OverlayAnswer{true, false, ""};  // a page inside OBS may still answer
    } else if (!recorded || !recorded->heard) {
      recorded = OverlayAnswer{false, false, a->answer == "none" ? "no_audio" : "audio_blocked"};
    }
  }
  return recorded.value_or(OverlayAnswer{false, false, "no_overlay_answer"});
}

Result<bool> test_play_item(Engine& e, std::string_view id, std::chrono::milliseconds limit) {
  auto card = store::store_get_item(e.store(), id);
  if (!card) return fail("item missing");
  auto [tx, rx] = rt::unbounded<PlayAnswer>();
  auto r = request_play(e, PlayRequest{std::move(*card), ManualSource{}, false, false, std::move(tx)});
  if (!r.play_id) return fail(fmt::format("{}: {}", r.outcome, r.detail));
  auto answer = await_overlay_play_answer(rx, limit);
  e.drop_answer_waiter(*r.play_id);
  // True means heard inside OBS, false heard elsewhere.
  if (answer.heard) return answer.in_obs;
  return fail(answer.reason);
}

}  // namespace qb::engine
