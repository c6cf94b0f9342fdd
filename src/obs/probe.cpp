#include "obs/probe.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "log/log.hpp"
#include "obs/limits.hpp"
#include "obs/session.hpp"
#include "obs/task.hpp"
#include "runtime/asio.hpp"
#include "status/hub.hpp"
#include "store/data/store.hpp"

namespace qb::obs {

namespace asio = boost::asio;

asio::awaitable<Result<std::string>> obs_get_version(rt::Runtime& runtime, const ObsSettings& settings) {
  auto client = co_await obs_connect(runtime, settings);
  if (!client) co_return fail(client.error());
  const json::Value empty = json::Value::object();
  auto version = co_await obs_request(*client, "GetVersion", empty);
  if (!version) co_return fail(version.error());
  co_await close(*client);
  co_return "OBS " + string_member(*version, "obsVersion").value_or("");
}

asio::awaitable<Result<std::string>> obs_probe(rt::Runtime& runtime, const ObsSettings& settings, rt::Duration limit,
                                               const std::shared_ptr<Cutoff>& cutoff) {
  Work<std::string> work = [&runtime, settings]() -> asio::awaitable<Result<std::string>> {
    co_return co_await obs_get_version(runtime, settings);
  };
  const Error expiry = timeout_error(limit);
  co_return co_await time_limit<std::string>(limit, work, expiry, cutoff, Error("OBS probe abandoned"));
}

namespace {
status::ServiceStatus probe_status(const Result<std::string>& probe) {
  if (probe) return {status::kStateConnected, *probe};
  return {status::kStateError, obs_error_key(probe.error())};
}
}  // namespace

status::ServiceStatus log_obs_probe(const Result<std::string>& probe) {
  if (!probe) log::warn("obs", "OBS probe: {}", probe.error().display());
  return probe_status(probe);
}

asio::awaitable<Result<std::string>> obs_test(const ObsContext& ctx) {
  const Settings settings = store::store_get_settings(*ctx.store);
  status::status_set_obs(*ctx.status, status::kStateConnecting, "");
  auto version = co_await obs_probe(*ctx.runtime, settings.obs, ctx.timings.operation);
  if (!version) {
    log::warn("commands", "OBS test: {}", version.error().display());
    std::string key = obs_error_key(version.error());
    status::status_set_obs(*ctx.status, status::kStateError, key);
    co_return fail(key);
  }
  status::status_set_obs(*ctx.status, status::kStateConnected, *version);
  if (ctx.analytics) {
    json::Value props = json::Value::object();
    props["mode"] = "websocket";
    ctx.analytics("obs.connected", std::move(props));
  }
  co_return version;
}

namespace {

asio::steady_timer::duration steady(rt::Duration d) {
  return std::chrono::duration_cast<asio::steady_timer::duration>(d);
}

// Nothing listens where OBS was while its settings say its server is on, or the connection was
// cut before OBS answered (its server stopping around a handshake). A server OBS's settings say
// is off is told at once (the streamer switched it off), as are a password refused and silence.
bool refused(const Result<std::string>& probe) {
  if (probe) return false;
  auto kind = find_obs_error(probe.error());
  return !kind || kind->kind == ObsErrorKind::NotRunning;
}

asio::awaitable<void> throw_if_cancelled() {
  auto cs = co_await asio::this_coro::cancellation_state;
  if (cs.cancelled() != asio::cancellation_type::none)
    throw boost::system::system_error(asio::error::operation_aborted);  // the handle was dropped
}

bool same_connection(const Settings& a, const Settings& b) {
  return a.stream_app == b.stream_app && a.obs.url == b.obs.url && a.obs.password == b.obs.password;
}

asio::awaitable<void> refresh_loop(const ObsContext& ctx) {
  bool connected_before = false;
  std::string last_failure;  // the failure last logged; empty after an answer
  auto executor = co_await asio::this_coro::executor;
  auto timer = std::make_shared<asio::steady_timer>(executor);
  // A new address, password or streaming app is probed at once, not at the next period, and a
  // probe of the old one running then is abandoned: it could hold the new one up to its limit.
  struct Probing {
    std::shared_ptr<Cutoff> cutoff;  // the strand's only
    Settings settings;
  };
  auto probing = std::make_shared<Probing>();
  store::SettingsReceiver rx = ctx.store->subscribe_settings();
  rx.set_waker([timer, executor, probing, watch = store::SettingsReceiver(rx)] {
    asio::post(executor, [timer, probing, watch] {
      timer->cancel();
      if (probing->cutoff && !same_connection(watch.borrow(), probing->settings)) probing->cutoff->cut();
    });
  });
  // Unhooked when the task ends: a later nudge must not reach a runtime that may be gone.
  struct Unhook {
    std::shared_ptr<RefreshNudge> nudge;
    ~Unhook() {
      if (nudge) nudge->on_nudge({});
    }
  } unhook{ctx.refresh_nudge};
  if (ctx.refresh_nudge)
    ctx.refresh_nudge->on_nudge([timer, executor] { asio::post(executor, [timer] { timer->cancel(); }); });
  for (;;) {
    const Settings first = rx.borrow_and_mark();
    if (first.stream_app == StreamApp::Obs) {
      probing->cutoff = std::make_shared<Cutoff>();
      probing->settings = first;
      auto result = co_await obs_probe(*ctx.runtime, first.obs, ctx.timings.operation, probing->cutoff);
      // OBS restarting its server (a new password or port in its dialog) refuses for a moment
      // while the streamer looks at it: a refusal right after OBS closed its server without
      // quitting is asked again for a little while before it is worded as OBS not open.
      const auto restarting = [&ctx] { return ctx.refresh_nudge && ctx.refresh_nudge->obs_restarting(); };
      const bool was_connected = status::status_snapshot(*ctx.status).obs.state == status::kStateConnected;
      // A timer of its own: the watcher's word of the same loss must not cut these waits short.
      asio::steady_timer grace(executor);
      if (refused(result) && was_connected && ctx.refresh_nudge && !restarting()) {
        // OBS refuses as soon as its server stops; its close on the watcher's connection may
        // come a moment later.
        grace.expires_after(steady(ctx.timings.refusal_poll));
        co_await grace.async_wait(asio::as_tuple(asio::use_awaitable));
        co_await throw_if_cancelled();
      }
      if (refused(result) && restarting() && was_connected) {
        log::info("obs", "obs: OBS refused right after a connection; asking again before saying so");
        const auto until = asio::steady_timer::clock_type::now() + steady(ctx.timings.refusal_grace);
        const auto refused_at = asio::steady_timer::clock_type::now();
        // Asked again until OBS answers, the wait is over or OBS says it is quitting (the watcher
        // finding OBS back first leaves the last refusal to be asked again here).
        while (refused(result) && !ctx.refresh_nudge->obs_exited() && !probing->cutoff->was_cut()) {
          const auto now = asio::steady_timer::clock_type::now();
          if (now >= until) break;
          grace.expires_at(std::min(until, now + steady(ctx.timings.refusal_poll)));
          co_await grace.async_wait(asio::as_tuple(asio::use_awaitable));
          co_await throw_if_cancelled();
          result = co_await obs_probe(*ctx.runtime, first.obs, ctx.timings.operation, probing->cutoff);
        }
        if (result)
          log::info(
              "obs", "obs: OBS answered again {} ms after refusing",
              std::chrono::duration_cast<std::chrono::milliseconds>(asio::steady_timer::clock_type::now() - refused_at)
                  .count());
      }
      probing->cutoff.reset();
      const Settings now = store::store_get_settings(*ctx.store);
      // A probe made with settings that no longer hold is not published.
      // A failure is logged once per change: OBS closed is asked again at every nudge and period.
      if (same_connection(now, first)) {
        const std::string failure = result ? std::string() : result.error().display();
        if (failure != last_failure) {
          if (!failure.empty()) log::warn("obs", "OBS probe: {}", failure);
          last_failure = failure;
        }
        status::status_put_obs(*ctx.status, probe_status(result));
      }
      bool connected = status::status_snapshot(*ctx.status).obs.state == status::kStateConnected;
      if (connected && !connected_before && ctx.analytics) {
        json::Value props = json::Value::object();
        props["mode"] = "websocket";
        ctx.analytics("obs.connected", std::move(props));
      }
      connected_before = connected;
    }
    const auto due = asio::steady_timer::clock_type::now() +
                     std::chrono::duration_cast<asio::steady_timer::duration>(ctx.timings.refresh_period);
    for (;;) {
      // A change saved while the probe ran found no wait to cut short: it is seen here.
      if (rx.has_changed() && !same_connection(rx.borrow(), first)) break;
      // The watcher lost OBS, or found it again: the status should say so within seconds.
      if (ctx.refresh_nudge && ctx.refresh_nudge->take()) break;
      timer->expires_at(due);
      co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
      co_await throw_if_cancelled();
      if (asio::steady_timer::clock_type::now() >= due) break;
    }
  }
}

}  // namespace

std::shared_ptr<void> start_obs_refresh_status(ObsContext ctx) {
  auto strand = asio::make_strand(asio::any_io_executor(rt::io_context(*ctx.runtime).get_executor()));
  return std::make_shared<OwnedTask>(strand,
                                     [ctx = std::move(ctx)]() -> asio::awaitable<void> { co_await refresh_loop(ctx); });
}

}  // namespace qb::obs
