#include "obs/probe.hpp"

#include <algorithm>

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

// OBS ended the connection before it answered: it is quitting (or restarting its server) and
// took the connection while its server still listened. The next connection tells which: refused
// or answered.
bool cut_before_answering(const Result<std::string>& probe) {
  if (probe || find_obs_error(probe.error())) return false;
  const auto& chain = probe.error().chain();
  return std::any_of(chain.begin(), chain.end(), [](const std::string& m) {
    return m.starts_with("OBS closed the connection") || m.starts_with("Lost connection to OBS");
  });
}

asio::awaitable<void> throw_if_cancelled() {
  auto cs = co_await asio::this_coro::cancellation_state;
  if (cs.cancelled() != asio::cancellation_type::none)
    throw boost::system::system_error(asio::error::operation_aborted);  // the handle was dropped
}

bool same_connection(const Settings& a, const Settings& b) {
  return a.stream_app == b.stream_app && a.obs.url == b.obs.url && a.obs.password == b.obs.password;
}

using Clock = asio::steady_timer::clock_type;

// A new address, password or streaming app is probed at once, not at the next period, and a
// probe of the old one running then is abandoned: it could hold the new one up to its limit.
struct Probing {
  std::shared_ptr<Cutoff> cutoff;  // the strand's only
  Settings settings;
};

// Unhooked when the task ends: a later nudge must not reach a runtime that may be gone.
struct Unhook {
  std::shared_ptr<RefreshNudge> nudge;
  ~Unhook() {
    if (nudge) nudge->on_nudge({});
  }
};

// The refresh task's state, one step per part of a round: probe, the grace of a refusal, the
// status, the wait for the next round. Lives in the task's frame, on its strand.
struct Refresher {
  const ObsContext& ctx;
  asio::any_io_executor executor;
  std::shared_ptr<asio::steady_timer> timer = std::make_shared<asio::steady_timer>(executor);
  std::shared_ptr<Probing> probing = std::make_shared<Probing>();
  store::SettingsReceiver rx = ctx.store->subscribe_settings();
  Unhook unhook{ctx.refresh_nudge};
  bool connected_before = false;
  std::string last_failure = {};  // the failure last logged; empty after an answer

  // A settings change or the watcher's nudge cuts the wait short (and a probe of old settings).
  void hook_wakers() {
    rx.set_waker([timer = timer, executor = executor, probing = probing, watch = store::SettingsReceiver(rx)] {
      asio::post(executor, [timer, probing, watch] {
        timer->cancel();
        if (probing->cutoff && !same_connection(watch.borrow(), probing->settings)) probing->cutoff->cut();
      });
    });
    if (ctx.refresh_nudge)
      ctx.refresh_nudge->on_nudge(
          [timer = timer, executor = executor] { asio::post(executor, [timer] { timer->cancel(); }); });
  }

  bool restarting() const { return ctx.refresh_nudge && ctx.refresh_nudge->obs_restarting(); }

  asio::awaitable<Result<std::string>> probe(const Settings& settings) {
    co_return co_await obs_probe(*ctx.runtime, settings.obs, ctx.timings.operation, probing->cutoff);
  }

  // A timer of its own, not the round's: the watcher's word of the same loss must not cut it short.
  asio::awaitable<void> pause(asio::steady_timer& grace, Clock::time_point until) {
    grace.expires_at(until);
    co_await grace.async_wait(asio::as_tuple(asio::use_awaitable));
    co_await throw_if_cancelled();
  }

  // OBS refuses as soon as its server stops; its close on the watcher's connection may come a
  // moment later, and tells whether OBS is restarting its server or quitting.
  asio::awaitable<void> wait_for_the_close(asio::steady_timer& grace) {
    co_await pause(grace, Clock::now() + steady(ctx.timings.refusal_poll));
  }

  // OBS restarting its server (a new password or port in its dialog) refuses for a moment while
  // the streamer looks at it: asked again until OBS answers, the grace is over or OBS says it is
  // quitting (the watcher finding OBS back first leaves the last refusal to be asked again here).
  asio::awaitable<void> ask_again_while_restarting(asio::steady_timer& grace, const Settings& settings,
                                                   Result<std::string>& result) {
    log::info("obs", "obs: OBS refused right after a connection; asking again before saying so");
    const auto refused_at = Clock::now();
    const auto until = refused_at + steady(ctx.timings.refusal_grace);
    while (refused(result) && !ctx.refresh_nudge->obs_exited() && !probing->cutoff->was_cut()) {
      const auto now = Clock::now();
      if (now >= until) break;
      co_await pause(grace, std::min(until, now + steady(ctx.timings.refusal_poll)));
      result = co_await probe(settings);
    }
    if (result)
      log::info("obs", "obs: OBS answered again {} ms after refusing",
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - refused_at).count());
  }

  // A connection OBS cut as it goes is asked again (as long as a refusal after a server restart
  // would be) rather than told: the refusal that follows a moment later is the one thing to tell
  // of one quit.
  asio::awaitable<void> ask_again_while_cut(asio::steady_timer& grace, const Settings& settings,
                                            Result<std::string>& result) {
    const auto until = Clock::now() + steady(ctx.timings.refusal_grace);
    while (cut_before_answering(result) && !probing->cutoff->was_cut() && Clock::now() < until) {
      co_await pause(grace, std::min(until, Clock::now() + steady(ctx.timings.refusal_poll)));
      result = co_await probe(settings);
    }
  }

  // The probe, with the grace a refusal right after a connection gets before it is worded as
  // OBS not open.
  asio::awaitable<Result<std::string>> probe_with_grace(const Settings& settings) {
    probing->cutoff = std::make_shared<Cutoff>();
    probing->settings = settings;
    auto result = co_await probe(settings);
    const bool was_connected = status::status_snapshot(*ctx.status).obs.state == status::kStateConnected;
    asio::steady_timer grace(executor);
    if (was_connected) co_await ask_again_while_cut(grace, settings, result);
    if (refused(result) && was_connected && ctx.refresh_nudge && !restarting()) co_await wait_for_the_close(grace);
    if (refused(result) && restarting() && was_connected) co_await ask_again_while_restarting(grace, settings, result);
    probing->cutoff.reset();
    co_return result;
  }

  // A probe made with settings that no longer hold is not published. A failure is logged once
  // per change: OBS closed is asked again at every nudge and period.
  void publish(const Result<std::string>& result, const Settings& probed) {
    if (!same_connection(store::store_get_settings(*ctx.store), probed)) return;
    const std::string failure = result ? std::string() : result.error().display();
    if (failure != last_failure) {
      if (!failure.empty()) log::warn("obs", "OBS probe: {}", failure);
      last_failure = failure;
    }
    status::status_put_obs(*ctx.status, probe_status(result));
  }

  void note_connection() {
    const bool connected = status::status_snapshot(*ctx.status).obs.state == status::kStateConnected;
    if (connected && !connected_before && ctx.analytics) {
      json::Value props = json::Value::object();
      props["mode"] = "websocket";
      ctx.analytics("obs.connected", std::move(props));
    }
    connected_before = connected;
  }

  // Until the period is over, the connection's settings change or the watcher nudges.
  asio::awaitable<void> wait_for_the_next_round(const Settings& probed) {
    const auto due = Clock::now() + steady(ctx.timings.refresh_period);
    for (;;) {
      // A change saved while the probe ran found no wait to cut short: it is seen here.
      if (rx.has_changed() && !same_connection(rx.borrow(), probed)) co_return;
      // The watcher lost OBS, or found it again: the status should say so within seconds.
      if (ctx.refresh_nudge && ctx.refresh_nudge->take()) co_return;
      timer->expires_at(due);
      co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
      co_await throw_if_cancelled();
      if (Clock::now() >= due) co_return;
    }
  }
};

asio::awaitable<void> refresh_loop(const ObsContext& ctx) {
  // Taken before the state is made: g++ 12 mis-builds a co_await inside an aggregate's initializer.
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  Refresher r{.ctx = ctx, .executor = executor};
  r.hook_wakers();
  for (;;) {
    const Settings settings = r.rx.borrow_and_mark();
    if (settings.stream_app == StreamApp::Obs) {
      auto result = co_await r.probe_with_grace(settings);
      r.publish(result, settings);
      r.note_connection();
    }
    co_await r.wait_for_the_next_round(settings);
  }
}

}  // namespace

std::shared_ptr<void> start_obs_refresh_status(ObsContext ctx) {
  auto strand = asio::make_strand(asio::any_io_executor(rt::io_context(*ctx.runtime).get_executor()));
  return std::make_shared<OwnedTask>(strand,
                                     [ctx = std::move(ctx)]() -> asio::awaitable<void> { co_await refresh_loop(ctx); });
}

}  // namespace qb::obs
