// The rows of the OBS commands. Each runs as a task on the async runtime and answers when its
// OBS work (bounded by its own time limit) ends; no worker waits meanwhile.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "commands/obs_rows.hpp"
#include "commands/table.hpp"
#include "commands/usage_signals.hpp"
#include "obs/probe.hpp"
#include "runtime/asio.hpp"
#include "state/app_state.hpp"

namespace qb::commands {

namespace asio = boost::asio;

obs::ObsContext obs_context(const AppState& state) {
  obs::ObsContext ctx;
  ctx.runtime = state.runtime;
  ctx.store = state.store;
  ctx.status = state.status;
  ctx.analytics = [](std::string_view event, json::Value props) { analytics_record(event, std::move(props)); };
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

}  // namespace

std::vector<CommandRow> obs_commands() {
  return {
      {"obs_test", Runs::task, Needs::state, {},
       obs_task([](const obs::ObsContext& ctx) -> asio::awaitable<Answer> {
         auto version = co_await obs::obs_test(ctx);
         co_return version ? answer(*version) : error_text(version.error().display());
       })},
  };
}

}  // namespace qb::commands
