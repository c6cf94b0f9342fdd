// The rows of the OBS commands. Each runs as a task on the async runtime and answers when its
// OBS work (bounded by its own time limit) ends; no worker waits meanwhile.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <mutex>

#include "analytics/signals.hpp"
#include "commands/obs_rows.hpp"
#include "commands/table.hpp"
#include "obs/overlay.hpp"
#include "obs/preview.hpp"
#include "obs/probe.hpp"
#include "obs/session.hpp"
#include "runtime/asio.hpp"
#include "state/app_state.hpp"
#include "store/data/store.hpp"

namespace qb::commands {

namespace asio = boost::asio;

obs::ObsContext obs_context(const AppState& state) {
  obs::ObsContext ctx;
  ctx.runtime = state.runtime;
  ctx.store = state.store;
  ctx.status = state.status;
  ctx.analytics = analytics::analytics_record;
  // One kept preview connection per application state, made on first use.
  static std::mutex preview_mutex;
  {
    std::lock_guard lk(preview_mutex);
    if (!state.obs_preview && state.runtime) state.obs_preview = obs::make_preview_slot(*state.runtime);
    ctx.preview = state.obs_preview;
  }
  return ctx;
}

namespace {

// Runs `work` on the runtime and hands its answer to `respond`.
using ObsWork = std::function<asio::awaitable<Answer>(const obs::ObsContext&)>;
LaterBody obs_task(ObsWork work) {
  return [work = std::move(work)](Call& c, Respond respond) {
    if (!c.state->runtime) return respond(error_text("OBS is not set up"));
    asio::co_spawn(
        rt::io_context(*c.state->runtime),
        [work, ctx = obs_context(*c.state), respond]() -> asio::awaitable<void> {
          Answer a = co_await work(ctx);
          respond(std::move(a));
        },
        asio::detached);
  };
}

// A failure the window can translate: an OBS failure it knows answers as its key ("err.obs…"),
// anything else as its text.
Answer obs_failure(const Error& e) { return error_text(obs::find_obs_error(e) ? obs::obs_error_key(e) : e.display()); }

}  // namespace

std::vector<CommandRow> obs_commands() {
  return {
      {"obs_test", Runs::task, Needs::state, {}, obs_task([](const obs::ObsContext& ctx) -> asio::awaitable<Answer> {
         auto version = co_await obs::obs_test(ctx);
         co_return version ? answer(*version) : error_text(version.error().display());
       })},
      {"obs_add_overlay",
       Runs::task,
       Needs::state,
       {},
       obs_task([](const obs::ObsContext& ctx) -> asio::awaitable<Answer> {
         auto scene = co_await obs::obs_add_overlay(ctx);
         co_return scene ? answer(*scene) : error_text(scene.error().display());
       })},
      {"obs_check_overlay",
       Runs::task,
       Needs::state,
       {},
       [](Call& c, Respond respond) {
         // The cards are copied here, not on the network thread: a save holds the store's lock.
         std::vector<Item> cards;
         store::with_library(*c.state->store, [&](const std::vector<Item>& items) {
           for (const auto& item : items)
             if (!item.obs_actions.empty()) cards.push_back(item);
         });
         obs_task([cards = std::move(cards)](const obs::ObsContext& ctx) -> asio::awaitable<Answer> {
           auto check = co_await obs::obs_check_overlay(ctx, cards);
           co_return check ? json_answer(obs::overlay_check_json(*check)) : obs_failure(check.error());
         })(c, std::move(respond));
       }},
      {"obs_preview_frame",
       Runs::task,
       Needs::state,
       {{"maxWidth", Form::u32}},
       [](Call& c, Respond respond) {
         const auto max_width = static_cast<std::uint32_t>(c.args.u64(0));
         obs_task([max_width](const obs::ObsContext& ctx) -> asio::awaitable<Answer> {
           auto frame = co_await obs::obs_preview_frame(ctx, max_width);
           co_return frame ? json_answer(*frame) : obs_failure(frame.error());
         })(c, std::move(respond));
       }},
      {"obs_targets", Runs::task, Needs::state, {}, obs_task([](const obs::ObsContext& ctx) -> asio::awaitable<Answer> {
         auto targets = co_await obs::obs_targets(ctx);
         co_return targets ? json_answer(*targets) : obs_failure(targets.error());
       })},
  };
}

}  // namespace qb::commands
