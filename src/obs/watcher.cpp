#include "obs/watcher.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <variant>

#include "error/overload.hpp"
#include "log/log.hpp"
#include "obs/limits.hpp"
#include "obs/session.hpp"
#include "obs/stream_words.hpp"
#include "obs/task.hpp"
#include "runtime/asio.hpp"
#include "status/hub.hpp"
#include "store/data/store.hpp"

namespace qb::obs {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

namespace {

Clock::duration steady(rt::Duration d) { return std::chrono::duration_cast<Clock::duration>(d); }

asio::awaitable<void> throw_if_cancelled() {
  auto cs = co_await asio::this_coro::cancellation_state;
  if (cs.cancelled() != asio::cancellation_type::none)
    throw boost::system::system_error(asio::error::operation_aborted);
}

// obs-websocket's event categories: General brings OBS's word that it is quitting, Outputs the
// stream's state.
constexpr int kGeneralEvents = 1 << 0, kOutputEvents = 1 << 6;
// The close status obs-websocket sends every client as its server stops ("Server stopping.").
constexpr std::uint16_t kServerStopping = 1001;

// What woke a connection's loop.
struct MessageWaiting {};
struct Tick {};
struct SettingsMoved {
  bool open;  // false: the settings watch closed
};

// After a step: pass on a pending notice and wait again, wait again at once, connect anew, or end.
enum class Step { Pass, Again, Reconnect, Stop };

// One connection's state between the steps of its loop.
struct Link {
  std::shared_ptr<ObsClient> obs;
  ObsSettings used;
  std::optional<std::string> asked;  // the id of the stream status question that is out
  Clock::time_point asked_at = Clock::now();
  bool frozen = false;
  Clock::time_point next_tick = Clock::now();
};

// Transient refusals are asked again at the next pass; the service's own refusals back off.
bool transient_refusal(const Error& e) { return e.message() == "offline" || e.message() == "timeout"; }

struct Watcher : std::enable_shared_from_this<Watcher> {
  Watcher(ObsContext c, StreamHooks h, NoticeBackoff b, asio::strand<asio::any_io_executor> s)
      : ctx(std::move(c)), hooks(std::move(h)), backoff(b), strand(s), settings_signal(s, Clock::time_point::max()),
        rx(ctx.store->subscribe_settings()) {}

  ObsContext ctx;
  StreamHooks hooks;
  NoticeBackoff backoff;
  asio::strand<asio::any_io_executor> strand;
  asio::steady_timer settings_signal;
  store::SettingsReceiver rx;

  std::optional<bool> pending;
  std::optional<bool> known;  // the stream state this watcher last took
  std::string told;           // the failure the status refresh was last woken for
  rt::Duration refusal_wait{0};
  std::optional<Clock::time_point> refused_until;

  void watch_settings() {
    std::weak_ptr<Watcher> weak = shared_from_this();
    rx.set_waker([weak] {
      if (auto self = weak.lock()) asio::post(self->strand, [self] { self->settings_signal.cancel(); });
    });
  }

  // True when the settings changed; false when the watch closed.
  asio::awaitable<bool> settings_changed() {
    for (;;) {
      if (rx.has_changed()) co_return true;
      if (rx.is_closed()) co_return false;
      co_await settings_signal.async_wait(tuple_awaitable);
      co_await throw_if_cancelled();
    }
  }

  void take_stream_state(bool on) {
    known = on;
    bool before = status::status_snapshot(*ctx.status).obs_streaming;
    status::status_set_obs_streaming(*ctx.status, on);
    if (!on && before && hooks.count_stream_end) hooks.count_stream_end();
  }

  // The status refresh owns the OBS status; when this connection says otherwise than the status
  // does, it probes now rather than at its next period. A failure wakes it once per kind: OBS
  // that is shutting down first resets connections, then refuses them.
  void tell_refresh_linked() {
    told.clear();
    if (ctx.refresh_nudge) ctx.refresh_nudge->obs_back();
    if (ctx.refresh_nudge && status::status_snapshot(*ctx.status).obs.state != status::kStateConnected)
      ctx.refresh_nudge->nudge();
  }
  void tell_refresh_lost() {
    if (ctx.refresh_nudge) ctx.refresh_nudge->obs_lost();
    if (ctx.refresh_nudge && status::status_snapshot(*ctx.status).obs.state == status::kStateConnected)
      ctx.refresh_nudge->nudge();
  }
  void tell_refresh_failed(const Error& failure) {
    if (!ctx.refresh_nudge) return;
    const std::string key = obs_error_key(failure);
    if (key == told || key == status::status_snapshot(*ctx.status).obs.detail) return;
    told = key;
    ctx.refresh_nudge->nudge();
  }

  // Nothing listens where OBS was: OBS is closed (or crashed) and no stream of it runs. OBS
  // sends no stop when it exits, so without this the stream would seem to run until OBS is
  // back. A time-out, a server that is off or a password failure says nothing of the stream.
  void take_not_running(const Error& failure) {
    auto kind = find_obs_error(failure);
    if (!kind || kind->kind != ObsErrorKind::NotRunning) return;
    if (!status::status_snapshot(*ctx.status).obs_streaming) return;
    take_stream_state(false);
    set_pending(false);
  }

  void set_pending(bool on) {
    pending = on;
    refused_until.reset();
    refusal_wait = rt::Duration{0};
  }

  asio::awaitable<Status> ask_tip_session(bool on) {
    struct Wait {
      explicit Wait(asio::strand<asio::any_io_executor> s) : timer(s, Clock::time_point::max()) {}
      asio::steady_timer timer;
      std::optional<Status> result;
    };
    auto wait = std::make_shared<Wait>(strand);
    hooks.start_on_stream(on, [wait, s = strand](Status r) {
      asio::post(s, [wait, r = std::move(r)]() mutable {
        wait->result = std::move(r);
        wait->timer.cancel();
      });
    });
    while (!wait->result) co_await wait->timer.async_wait(tuple_awaitable);
    co_return std::move(*wait->result);
  }

  asio::awaitable<void> pass_on_notice() {
    if (!pending || !hooks.live_online || !hooks.start_on_stream || !hooks.live_online()) co_return;
    if (refused_until && Clock::now() < *refused_until) co_return;
    bool on = *pending;
    auto r = co_await ask_tip_session(on);
    if (pending != on) co_return;  // replaced meanwhile
    if (r) {
      pending.reset();
      refused_until.reset();
      refusal_wait = rt::Duration{0};
      co_return;
    }
    if (transient_refusal(r.error())) co_return;
    refusal_wait = refusal_wait.count() == 0 ? backoff.first : std::min(refusal_wait * 2, backoff.max);
    refused_until = Clock::now() + steady(refusal_wait);
  }

  // One connection, from connecting to its loss; false when the watch closed.
  asio::awaitable<bool> connection() {
    const Settings settings = rx.borrow_and_mark();
    auto link = co_await open_link(settings.obs);
    if (!link) co_return true;
    co_return co_await follow(*link);
  }

  // Connects, subscribes and reads the stream once; none when the connection failed or was lost.
  asio::awaitable<std::optional<Link>> open_link(const ObsSettings& used) {
    rt::Runtime& runtime = *ctx.runtime;
    Work<std::shared_ptr<ObsClient>> connect = [&runtime,
                                                used]() -> asio::awaitable<Result<std::shared_ptr<ObsClient>>> {
      auto c = co_await obs_connect(runtime, used);
      if (!c) co_return fail(c.error());
      co_return std::make_shared<ObsClient>(std::move(*c));
    };
    const Error expiry = timeout_error(ctx.timings.operation);
    auto client = co_await time_limit<std::shared_ptr<ObsClient>>(ctx.timings.operation, connect, expiry);
    if (!client) {
      take_not_running(client.error());
      tell_refresh_failed(client.error());
      co_return std::nullopt;
    }
    auto obs = *client;

    json::Value events = json::Value::object();
    events["eventSubscriptions"] = kGeneralEvents | kOutputEvents;
    const json::Value subscribe = obs_message(OpCode::Reidentify, std::move(events));
    if (!co_await obs_send_json(*obs, subscribe)) {
      tell_refresh_lost();
      co_return std::nullopt;
    }
    tell_refresh_linked();

    Work<json::Value> ask = [obs]() -> asio::awaitable<Result<json::Value>> {
      const json::Value empty = json::Value::object();
      co_return co_await obs_request(*obs, "GetStreamStatus", empty);
    };
    auto stream = co_await time_limit<json::Value>(ctx.timings.operation, ask, expiry);
    if (stream) take_reading(bool_member(*stream, "outputActive"));
    Link link;
    link.obs = obs;
    link.used = used;
    co_return link;
  }

  // Each tick asks the stream status again, on this connection beside its events, so that a
  // frozen OBS (the socket open, nothing answered) is seen within seconds and its recovery at
  // its first answer. One question is out at a time.
  asio::awaitable<bool> follow(Link& link) {
    asio::steady_timer ticker(strand);
    for (;;) {
      auto wake = link.next_tick;
      if (link.asked && !link.frozen) wake = std::min(wake, link.asked_at + steady(ctx.timings.watch_answer));
      ticker.expires_at(wake);
      auto woke = co_await (message_waiting(*link.obs) || tick(ticker) || settings_moved());
      const Step step = co_await std::visit(
          Overload{[&](MessageWaiting) { return take_message(link); }, [&](Tick) { return take_tick(link); },
                   [&](SettingsMoved m) { return take_settings(link, m); }},
          woke);
      switch (step) {
        case Step::Pass: co_await pass_on_notice(); break;
        case Step::Again: break;
        case Step::Reconnect: co_return true;
        case Step::Stop: co_return false;
      }
    }
  }

  // Waits for a message without taking it: a message taken by a read that lost the race to the
  // ticker would be dropped with that read's result.
  static asio::awaitable<MessageWaiting> message_waiting(ObsClient& obs) {
    co_await obs.ws.wait_message();
    co_return MessageWaiting{};
  }
  static asio::awaitable<Tick> tick(asio::steady_timer& ticker) {
    co_await ticker.async_wait(asio::use_awaitable);
    co_return Tick{};
  }
  asio::awaitable<SettingsMoved> settings_moved() { co_return SettingsMoved{co_await settings_changed()}; }

  asio::awaitable<Step> take_message(Link& link) {
    auto taken = link.obs->ws.try_read();
    if (!taken) co_return Step::Again;
    const net::WsMessage& m = *taken;
    if (take_ending(m)) {
      tell_refresh_lost();
      co_return Step::Reconnect;
    }
    if (m.kind == net::WsMessage::Kind::Text) take_word(link, read_obs_word(m.data, link.asked));
    if (m.kind == net::WsMessage::Kind::Ping) (void)co_await link.obs->ws.send_pong(m.data);
    co_return Step::Pass;
  }

  // True for a Close, End or Error: the connection is over. OBS's close as its server stops is
  // told to the refresh first.
  bool take_ending(const net::WsMessage& m) {
    using K = net::WsMessage::Kind;
    if (m.kind == K::Close && m.close_code == kServerStopping && ctx.refresh_nudge)
      ctx.refresh_nudge->obs_server_stopping();
    return m.kind == K::Close || m.kind == K::End || m.kind == K::Error;
  }

  // A write that fails as OBS closes the connection crossed its close, which the read side takes
  // a moment later (its teardown): that close, not the failed write, says whether OBS's server
  // is restarting. Bounded: the read side always ends with a last message.
  asio::awaitable<void> take_last_word(ObsClient& obs) {
    asio::steady_timer limit(strand);
    limit.expires_after(steady(ctx.timings.watch_answer));
    for (;;) {
      auto woke = co_await (message_waiting(obs) || tick(limit));
      const bool timed_out =
          std::visit(Overload{[](MessageWaiting) { return false; }, [](Tick) { return true; }}, woke);
      if (timed_out) co_return;
      auto m = obs.ws.try_read();
      if (m && take_ending(*m)) co_return;
    }
  }

  void take_word(Link& link, ObsWord word) {
    std::visit(Overload{[&](ExitStarted) {
                          if (ctx.refresh_nudge) ctx.refresh_nudge->obs_exiting();
                        },
                        [&](StreamState s) {
                          take_stream_state(s.on);
                          set_pending(s.on);
                        },
                        [&](const StreamReading& r) {
                          link.asked.reset();
                          if (std::exchange(link.frozen, false)) take_thawed();
                          take_reading(r.output_active);
                        },
                        [](Unheard) {}},
               word);
  }

  // An unanswered question marks OBS frozen; a due tick asks the stream status when none is out.
  asio::awaitable<Step> take_tick(Link& link) {
    const auto now = Clock::now();
    if (link.asked && !link.frozen && now >= link.asked_at + steady(ctx.timings.watch_answer)) {
      link.frozen = true;
      take_frozen();
    }
    if (now < link.next_tick) co_return Step::Pass;
    link.next_tick = now + steady(ctx.timings.watch_tick);
    if (link.asked || now - link.asked_at < steady(ctx.timings.watch_tick)) co_return Step::Pass;
    auto id = co_await ask_stream_status(*link.obs);
    if (!id) {
      co_await take_last_word(*link.obs);
      tell_refresh_lost();
      co_return Step::Reconnect;
    }
    link.asked = std::move(*id);
    link.asked_at = now;
    co_return Step::Pass;
  }

  // Another address or password is another connection.
  asio::awaitable<Step> take_settings(const Link& link, SettingsMoved moved) {
    if (!moved.open) co_return Step::Stop;
    const Settings now = rx.borrow_and_mark();
    if (now.obs.url != link.used.url || now.obs.password != link.used.password) co_return Step::Reconnect;
    co_return Step::Pass;
  }

  // A reading of the stream, at a connection's start or at a tick: a state other than the last
  // known one is told to the tip session as an event is. A stream that ended (or started) while
  // the link was down sends no event of its own.
  void take_reading(std::optional<bool> active) {
    if (!active) return;
    // Before the first state of its own, only a running stream is news.
    const bool news = known ? *active != *known : *active;
    take_stream_state(*active);
    if (news) set_pending(*active);
  }

  // The stream status asked without waiting for it: the answer comes through the event loop.
  static asio::awaitable<std::optional<std::string>> ask_stream_status(ObsClient& obs) {
    const auto [id, message] = obs_request_message("GetStreamStatus", json::Value::object());
    if (!co_await obs_send_json(obs, message)) co_return std::nullopt;
    co_return id;
  }

  // An OBS that keeps the socket open and answers nothing is hung: the status says so now
  // rather than at the refresh's next probe (a "connected" status only: an error the refresh
  // published stays its own), and takes its version back at OBS's first answer.
  void take_frozen() {
    if (rx.borrow().stream_app != StreamApp::Obs) return;
    if (status::status_snapshot(*ctx.status).obs.state != status::kStateConnected) return;
    status::status_set_obs(*ctx.status, status::kStateError, "err.obsTimeout");
  }
  void take_thawed() {
    const auto now = status::status_snapshot(*ctx.status).obs;
    if (now.state != status::kStateError || now.detail != "err.obsTimeout") return;
    status::status_set_obs_connected(*ctx.status);
    if (ctx.refresh_nudge) ctx.refresh_nudge->nudge();
  }

  asio::awaitable<void> run() {
    auto self = shared_from_this();
    for (;;) {
      bool go_on = true;
      std::string fault;
      try {
        go_on = co_await connection();
      } catch (const std::exception& e) {
        fault = e.what();
      }
      if (!fault.empty()) {
        auto cs = co_await asio::this_coro::cancellation_state;
        if (cs.cancelled() != asio::cancellation_type::none) co_return;  // the handle was dropped
        // Counts as a lost connection: the watcher must outlive any fault of one connection.
        log::warn("obs", "obs: stream watcher connection failed: {}", fault);
      }
      if (!go_on) co_return;
      co_await pass_on_notice();
      asio::steady_timer retry(strand, steady(ctx.timings.watch_retry));
      auto woke = co_await (tick(retry) || settings_moved());
      const bool open = std::visit(Overload{[](Tick) { return true; }, [](SettingsMoved m) { return m.open; }}, woke);
      if (!open) co_return;
    }
  }
};

}  // namespace

std::shared_ptr<void> spawn_obs_watch(ObsContext ctx, StreamHooks hooks, NoticeBackoff backoff) {
  auto strand = asio::make_strand(asio::any_io_executor(rt::io_context(*ctx.runtime).get_executor()));
  auto watcher = std::make_shared<Watcher>(std::move(ctx), std::move(hooks), backoff, strand);
  watcher->watch_settings();
  return std::make_shared<OwnedTask>(strand, [watcher]() -> asio::awaitable<void> { co_await watcher->run(); });
}

}  // namespace qb::obs
