/*
 * Keeps a WebSocket session to the tip service open while there is a credential and an address.
 * The supervisor runs one session at a time and decides, when it ends or a wake-up comes, when the
 * next begins. A session connects, queues a hello, then reads, writes and takes timer ticks on one
 * strand; incoming messages go to handle_server_message, outgoing ones come through the queue it
 * publishes in LiveService. Both share the service's state under that state's own mutexes, and a
 * session reports its end at most once, by a callback.
 */
#include "live/connection.hpp"

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cmath>
#include <deque>

#include "ids/ids.hpp"
#include "json/json.hpp"
#include "live/handling.hpp"
#include "live/messages.hpp"
#include "live/rest.hpp"
#include "log/log.hpp"
#include "net/http_client.hpp"
#include "net/ws_client.hpp"
#include "runtime/asio.hpp"
#include "store/data/files.hpp"
#include "store/data/store.hpp"
#include "widget_feed/widget_feed.hpp"

namespace qb::live {

namespace asio = boost::asio;

std::string live_socket_url(std::string_view base) {
  while (base.ends_with('/')) base.remove_suffix(1);
  std::string out;
  if (base.starts_with("https://")) out = "wss://" + std::string(base.substr(8));
  else if (base.starts_with("http://")) out = "ws://" + std::string(base.substr(7));
  else out = std::string(base);
  return out + "/api/live";
}

rt::Duration reconnect_delay(std::uint32_t& attempt, double jitter) {
  std::uint32_t a = attempt;
  // The exponent is the attempt before it is advanced: attempt 3 with jitter 0.25 gives 8 s times
  // 0.85, so 6.8 s. Attempt 5 would give 32 s and is cut to 30. The test against 64 keeps a huge
  // count from reaching the cast to int.
  double base = a >= 64 ? 30.0 : std::min(std::ldexp(1.0, static_cast<int>(a)), 30.0);
  double j = std::clamp(jitter, 0.0, 1.0);
  // The check for the largest value keeps a + 1 from wrapping round to 0, which would start the
  // back-off over.
  attempt = std::min<std::uint32_t>(a == UINT32_MAX ? a : a + 1, 16);
  return std::chrono::duration_cast<rt::Duration>(std::chrono::duration<double>(base * (0.7 + 0.6 * j)));
}

bool valid_header_value(std::string_view value) {
  // The bytes are read as unsigned, since with a signed char those above 127 would be negative and
  // fail the test against 32. Line breaks are refused, as they would end the header early; an
  // empty value passes.
  for (unsigned char c : value)
    if ((c < 32 && c != '\t') || c == 127) return false;
  return true;
}

namespace {

using Strand = asio::strand<asio::io_context::executor_type>;

// One socket session from the handshake to its end. Everything it does runs on its strand.
class SocketSession : public std::enable_shared_from_this<SocketSession> {
 public:
  using Done = std::function<void(SocketEnd)>;

  SocketSession(std::shared_ptr<LiveService> live, std::string url, std::string credential, Done done)
      : live_(std::move(live)), strand_(asio::make_strand(rt::io_context(*live_->ports().runtime))),
        wake_writer_(strand_, asio::steady_timer::time_point::max()), url_(std::move(url)),
        credential_(std::move(credential)), done_(std::move(done)) {}

  void start() {
    asio::co_spawn(
        strand_, [self = shared_from_this()]() -> asio::awaitable<void> { co_await self->run(); }, asio::detached);
  }

  // The supervisor gave the session up: it ends without telling it.
  void abandon() {
    // Set on the caller's thread before the post, so that begin_session can see it under its locks
    // even while end_now still waits for its turn on the strand.
    stopped_.store(true);
    asio::post(strand_, [self = shared_from_this()] { self->end_now(std::nullopt); });
  }

 private:
  LiveService& live() { return *live_; }

  asio::awaitable<void> run() {
    if (!valid_header_value(credential_)) {
      end_now(SocketEnd{SocketEnd::Kind::AuthRefused, "device key is not a valid header"});
      co_return;
    }
    net::WsConnectOptions opt;
    opt.url = url_;
    opt.headers = {{"Authorization", credential_}, {"x-quibbet-version", live().ports().app_version}};
    auto ws = co_await net::WsClient::connect(*live().ports().runtime, opt);
    // abandon() may have ended the session while the handshake was under way; a connection made
    // too late is dropped here together with the local variable.
    if (ended_) co_return;
    if (!ws) {
      end_now(refusal(ws.error()));
      co_return;
    }
    ws_.emplace(std::move(*ws));
    // The writer is started only after this, so nothing is sent before the hello is in the queue.
    if (!begin_session()) co_return;
    asio::co_spawn(
        strand_, [self = shared_from_this()]() -> asio::awaitable<void> { co_await self->write_loop(); },
        asio::detached);
    co_await read_loop();
  }

  SocketEnd refusal(const net::WsConnectError& e) {
    using K = net::WsConnectError::Kind;
    if (e.kind == K::InvalidUrl) return {SocketEnd::Kind::Failed, "bad live URL: " + e.description};
    if (e.kind == K::Handshake && e.http_status == 426) {
      if (!e.body.empty()) {
        // A body that is no JSON still counts as a refusal for the version; an empty value is
        // passed on in its place.
        auto body = json::parse(e.body);
        check_upgrade_required(live(), 426, body ? *body : json::Value());
      }
      return {SocketEnd::Kind::Failed, "upgrade_required"};
    }
    // Only these two answers end as AuthRefused, which the supervisor meets with the longer fixed
    // wait. Other handshake failures, 500 for example, are retried with back-off.
    if (e.kind == K::Handshake && (e.http_status == 401 || e.http_status == 403))
      return {SocketEnd::Kind::AuthRefused,
              fmt::format("Quibbet Tips refused this computer's device key ({})", net::status_line(e.http_status))};
    return {SocketEnd::Kind::Failed, "connect failed: " + e.description};
  }

  // The start of an open session; false when the supervisor gave it up meanwhile.
  bool begin_session() {
    auto [tx, rx] = rt::unbounded<std::string>();
    stop_live_alerts(live());
    {
      std::lock_guard g(live().outgoing_mu);
      // The flag is read under the mutex that guards the sender. The supervisor calls abandon()
      // before its cleanup takes this mutex, so either the flag is seen here or the cleanup
      // removes the sender afterwards; a given-up session cannot leave its queue behind for the
      // next one.
      if (stopped_.load()) return false;
      live().outgoing = std::move(tx);
    }
    outgoing_.emplace(std::move(rx));
    std::weak_ptr<SocketSession> weak = weak_from_this();
    // The waker may be called on any thread that sends, so it only posts to the strand. It holds a
    // weak pointer, as the queue would otherwise keep its own session alive.
    outgoing_->set_waker([weak] {
      if (auto s = weak.lock()) asio::post(s->strand_, [s] { s->take_outgoing(); });
    });

    Settings settings = store::store_get_settings(*live().ports().store);
    plays_alerts_ = settings.tips.trune_player;
    std::optional<std::string> account = current_account_key(live());
    bool same_account;
    {
      std::lock_guard g(live().account_mu);
      same_account = live().account_key == account;
    }
    // This has to come before the hello, whose last_seq is read from the tip history: that number
    // must belong to the account now signed in. On a reconnect to the same account the history in
    // memory is kept.
    if (!same_account) switch_account(account);
    {
      std::lock_guard g(live().versions_mu);
      // With no versions remembered, the first ones to arrive on this connection make
      // apply_versions refresh the streamer data, whatever they are.
      live().versions.reset();
    }

    client::Hello hello;
    {
      std::lock_guard g(live().history_mu);
      hello.last_seq = history_last_seq(live().tip_history);
      hello.player = plays_alerts_;
      hello.app = live().ports().app_version;
      hello.caps =
          collect_client_caps(LIVE_CAPABILITIES, store::store_get_settings(*live().ports().store).tips.trune_tts);
      hello.items = store::item_ids(*live().ports().store);
    }
    // Messages sent meanwhile wait in outgoing_ until take_outgoing below, so the hello is the
    // first one written.
    queue_front(write_live_client_message(hello), "hello failed: ");

    set_live_online(live());
    {
      std::lock_guard g(live().connected_mu);
      // The same check as for the sender, now under connected_mu: without it a session given up in
      // between could set the flag again after the cleanup had cleared it.
      if (stopped_.load()) return false;
      live().connected = plays_alerts_;
    }
    live().connection_changed.notify();
    if (live().ports().events) (void)live().ports().events->emit("streamer-changed", "null");
    if (live().ports().widgets) live().ports().widgets->refresh_wakeup().notify_one();
    arm(ping_timer_, live().timings().ping_period, &SocketSession::ping_tick);
    arm(alive_timer_, live().timings().alive_period, &SocketSession::alive_tick);
    // A message sent after the sender was published but before the waker was set may have woken
    // nobody, so the queue is emptied once by hand.
    take_outgoing();
    return true;
  }

  // Replaces the history and session in memory by those of the given account; without an account
  // both become empty. The files are read before the locks are taken, which are then held only for
  // the assignment.
  void switch_account(const std::optional<std::string>& account) {
    TipHistory history;
    std::optional<LiveSession> session;
    live().files->flush();  // the files of an account read back as they were last saved
    if (account) {
      history = load_tip_history(tip_history_path(live().data_dir(), *account));
      if (auto text = store::read_optional_file(live_session_file(live(), *account)); text && *text) {
        if (auto s = read_live_session(**text)) {
          session = *s;
          // The saved state tells how things stood at the last save. It is shown as reconnecting
          // until the service reports the session again.
          if (session->state == SessionState::Live) session->state = SessionState::Reconnecting;
        }
      }
    }
    {
      std::lock_guard g(live().history_mu);
      live().tip_history = std::move(history);
    }
    {
      std::lock_guard g(live().account_mu);
      live().account_key = account;
    }
    restore_live_session(live(), std::move(session));
    if (live().ports().widgets) live().ports().widgets->publish("{}");
  }

  // Timers run on the service's clock; their ticks come back onto the strand. Each kind keeps
  // one handle, replaced when it is armed again, so a long session holds three, not one per tick.
  void arm(rt::TimerHandle& slot, rt::Duration d, void (SocketSession::*tick)()) {
    std::weak_ptr<SocketSession> weak = weak_from_this();
    // The callback holds only a weak pointer, so an armed timer does not prolong the session; a
    // tick that comes after its end finds nothing to lock or returns on ended_.
    slot.cancel();
    slot = live().timers().after(d, [weak, tick] {
      if (auto s = weak.lock()) asio::post(s->strand_, [s, tick] { ((*s).*tick)(); });
    });
  }

  void ping_tick() {
    if (ended_) return;
    queue("ping", "ping failed: ");
    // While a pong is still owed, further pings start no new deadline. The limit thus runs from
    // the oldest unanswered ping and cannot be pushed back by later ones.
    if (!pong_pending_) {
      pong_pending_ = true;
      std::uint64_t mark = ++pong_mark_;
      std::weak_ptr<SocketSession> weak = weak_from_this();
      pong_timer_.cancel();
      pong_timer_ = live().timers().after(live().timings().pong_limit, [weak, mark] {
        if (auto s = weak.lock())
          asio::post(s->strand_, [s, mark] {
            // The pong does not cancel the timer, it only clears the flag, so the mark tells
            // deadlines apart: if ping 1 was answered and ping 2 is pending, a late callback with
            // mark 1 finds mark 2 and does nothing.
            if (s->pong_pending_ && s->pong_mark_ == mark)
              s->end_now(SocketEnd{SocketEnd::Kind::Failed, "no pong within 10 s"});
          });
      });
    }
    arm(ping_timer_, live().timings().ping_period, &SocketSession::ping_tick);
  }

  void alive_tick() {
    if (ended_) return;
    // The role is asked at each tick and the timer is armed again either way, as the service can
    // move the player role to or from this computer during a session.
    if (snapshot_live_status(live()).player == PlayerRole::This)
      queue(write_live_client_message(client::Alive{}), "alive failed: ");
    arm(alive_timer_, live().timings().alive_period, &SocketSession::alive_tick);
  }

  void take_outgoing() {
    if (ended_ || !outgoing_) return;
    for (;;) {
      auto r = outgoing_->try_recv();
      auto* text = std::get_if<std::string>(&r);
      // Anything but a text means that the queue has nothing to give at present; the waker calls
      // again for later messages.
      if (!text) break;
      queue(std::move(*text), "send failed: ");
    }
  }

  void queue(std::string text, std::string_view failure) {
    writes_.emplace_back(std::move(text), std::string(failure));
    // Cancelling the timer wakes a waiting writer. A writer busy with a send misses this, but it
    // looks at writes_ again before it next waits.
    wake_writer_.cancel();
  }
  void queue_front(std::string text, std::string_view failure) {
    writes_.emplace_front(std::move(text), std::string(failure));
    wake_writer_.cancel();
  }

  // The only place that sends, one message after the other, so the order of writes_ is the order
  // on the wire.
  asio::awaitable<void> write_loop() {
    auto self = shared_from_this();
    while (!ended_) {
      if (writes_.empty()) {
        wake_writer_.expires_at(asio::steady_timer::time_point::max());
        boost::system::error_code ec;
        co_await wake_writer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        continue;
      }
      // The entry is moved out before the send suspends, because ticks and wake-ups can change the
      // deque in the meantime.
      auto [text, failure] = std::move(writes_.front());
      writes_.pop_front();
      if (!ws_) co_return;
      Status sent = co_await ws_->send_text(std::move(text));
      if (ended_) co_return;
      if (!sent) {
        end_now(SocketEnd{SocketEnd::Kind::Failed, failure + sent.error().display()});
        co_return;
      }
    }
  }

  asio::awaitable<void> read_loop() {
    auto self = shared_from_this();
    while (!ended_ && ws_) {
      net::WsMessage m = co_await ws_->read();
      if (ended_) co_return;
      switch (m.kind) {
        case net::WsMessage::Kind::Text:
          if (m.data == "pong") {
            pong_pending_ = false;
            break;
          }
          if (auto msg = read_server_message(m.data); !msg) {
            // A frame that cannot be read is skipped and the session goes on. Not each one gets a
            // log line; when one is admitted, its count includes the frames passed over in
            // silence.
            if (auto line = live().ignored_lines.admit()) {
              if (line->events == 1) log::warn("live", "live: ignoring frame: {}", msg.error().log_text());
              else
                log::warn("live", "live: ignoring frame: {} ({} frames since the last line)", msg.error().log_text(),
                          line->events);
            }
          } else {
            // plays_alerts_ is the value of the switch at the start of the session; a change of
            // the switch reconnects, so it need not be read again here.
            handle_server_message(live(), std::move(*msg), plays_alerts_);
          }
          break;
        case net::WsMessage::Kind::Close:
        case net::WsMessage::Kind::End: end_now(SocketEnd{SocketEnd::Kind::Failed, "connection closed"}); co_return;
        case net::WsMessage::Kind::Error:
          end_now(SocketEnd{SocketEnd::Kind::Failed, "connection error: " + m.data});
          co_return;
        default: break;  // binary frames and protocol pings: the client answers pings itself
      }
    }
  }

  // The first call decides how the session ended and later ones return at once. Runs on the
  // strand, as ended_ and most other members have no lock. Without a value the end goes
  // unreported.
  void end_now(std::optional<SocketEnd> end) {
    if (ended_) return;
    ended_ = true;
    ping_timer_.cancel();
    alive_timer_.cancel();
    pong_timer_.cancel();
    wake_writer_.cancel();
    outgoing_.reset();
    ws_.reset();  // closes the connection
    // Called last, when the session has let go of its timers, queue and socket, since the
    // supervisor may plan the next one from here. Clearing the callback afterwards frees what it
    // holds.
    if (end && !stopped_.load() && done_) done_(std::move(*end));
    done_ = nullptr;
  }

  // The order of these three matters: the strand is made from live_, and the timer from the
  // strand.
  std::shared_ptr<LiveService> live_;
  Strand strand_;
  // Never expires by itself; cancelling it is the signal that writes_ has a new entry.
  asio::steady_timer wake_writer_;
  std::string url_;
  std::string credential_;
  Done done_;
  // Atomic because abandon() sets it from outside the strand, unlike ended_ below, which belongs
  // to the strand.
  std::atomic<bool> stopped_{false};
  bool ended_ = false;
  bool plays_alerts_ = false;
  bool pong_pending_ = false;
  std::uint64_t pong_mark_ = 0;
  std::optional<net::WsClient> ws_;
  std::optional<rt::QueueReceiver<std::string>> outgoing_;
  // Each entry is a message and the words that begin the error text should its sending fail.
  std::deque<std::pair<std::string, std::string>> writes_;
  rt::TimerHandle ping_timer_;
  rt::TimerHandle alive_timer_;
  rt::TimerHandle pong_timer_;
};

}  // namespace

// The supervisor: every step runs under its mutex, started by a wake-up, a timer or a session end.
class Supervisor : public std::enable_shared_from_this<Supervisor> {
 public:
  explicit Supervisor(std::shared_ptr<LiveService> live) : live_(std::move(live)) {}

  void start() {
    std::weak_ptr<Supervisor> weak = weak_from_this();
    live_->reconnect_wake.set_waker([weak] {
      if (auto s = weak.lock()) s->on_wake();
    });
    std::lock_guard g(mu_);
    connect();
  }

  void stop() {
    std::lock_guard g(mu_);
    live_->reconnect_wake.set_waker(nullptr);
    if (session_) session_->abandon();
    session_.reset();
    wait_timer_.cancel();
    // Final for whatever is still on its way: on_end, on_wait_over and on_wake each return in this
    // phase, so a callback that was already waiting for the mutex starts nothing.
    phase_ = Phase::Stopped;
  }

 private:
  enum class Phase { Idle, Session, Waiting, Stopped };

  LiveService& live() { return *live_; }

  // Starts a session, with credential and address asked for anew each time. The caller holds mu_
  // and has ended the session or wait before it.
  void connect() {
    auto credential = device_authorization(live());
    auto base = live().ports().credentials ? live().ports().credentials->api_base() : std::nullopt;
    // Without a credential or an address no timer is set: the supervisor stays idle until a
    // wake-up, such as a sign-in, makes it try again.
    if (!credential || !base) {
      clear_live_connection(live());
      reset_live_status(live());
      if (live().ports().widgets) live().ports().widgets->publish("{}");
      phase_ = Phase::Idle;
      attempt_ = 0;
      return;
    }
    set_live_connecting(live());
    started_ = live().clock().now();
    phase_ = Phase::Session;
    std::uint64_t id = ++session_id_;
    std::weak_ptr<Supervisor> weak = weak_from_this();
    // The callback carries the number of its session, so that on_end can tell a late report from
    // one of the current session.
    session_ = std::make_shared<SocketSession>(live_, live_socket_url(*base), *credential, [weak, id](SocketEnd end) {
      if (auto s = weak.lock()) s->on_end(id, std::move(end));
    });
    session_->start();
  }

  void cleanup_after_session() {
    stop_live_alerts(live());
    {
      std::lock_guard g(live().outgoing_mu);
      live().outgoing.reset();
    }
    {
      std::lock_guard g(live().connected_mu);
      live().connected = false;
    }
    mark_session_reconnecting(live());
    std::map<std::string, LiveService::RequestSlot> dropped;
    {
      std::lock_guard g(live().pending_mu);
      // The requests are swapped out under the lock and destroyed after it, so that whatever their
      // waiters do in answer does not run with pending_mu held.
      dropped.swap(live().pending_requests);
    }
    dropped.clear();  // every waiter sees its connection gone
    // A session that lasted long enough, counted from the start of the connection attempt, makes
    // the next back-off begin at about 1 s again. Shorter ones let the waits keep growing.
    if (rt::saturating_elapsed(started_, live().clock().now()) >= live().timings().attempt_reset) attempt_ = 0;
  }

  void on_end(std::uint64_t id, SocketEnd end) {
    std::lock_guard g(mu_);
    // Drops the report of a session that was replaced. If session 4 was given up on a wake-up
    // while its end was already being reported, 4 no longer equals the current 5.
    if (phase_ != Phase::Session || id != session_id_) return;
    session_.reset();
    cleanup_after_session();
    rt::Duration wait;
    // A refused credential waits a fixed time and does not advance attempt_, as trying again soon
    // would meet the same refusal.
    if (end.kind == SocketEnd::Kind::AuthRefused) {
      log::warn("live", "live: {}", end.message);
      set_live_auth_error(live(), end.message);
      wait = live().timings().auth_wait;
    } else {
      log::info("live", "live: {}", end.message);
      set_live_error(live(), end.message);
      wait = reconnect_delay(attempt_, live().ports().jitter
                                           ? live().ports().jitter()
                                           : static_cast<double>(ids::random_below(1u << 30)) / (1u << 30));
    }
    phase_ = Phase::Waiting;
    // Cancelling cannot call back a timer callback that is already waiting for the mutex; its old
    // number makes on_wait_over ignore it, even if another wait has begun by then.
    std::uint64_t wait_id = ++wait_id_;
    std::weak_ptr<Supervisor> weak = weak_from_this();
    wait_timer_ = live().timers().after(wait, [weak, wait_id] {
      if (auto s = weak.lock()) s->on_wait_over(wait_id);
    });
  }

  void on_wait_over(std::uint64_t id) {
    std::lock_guard g(mu_);
    if (phase_ != Phase::Waiting || id != wait_id_) return;
    connect();
  }

  void on_wake() {
    std::lock_guard g(mu_);
    // Takes the stored wake-up. If an earlier call has already used it, there is nothing left to
    // do.
    if (!live().reconnect_wake.try_take()) return;
    switch (phase_) {
      case Phase::Session:
        session_->abandon();
        // An abandoned session does not report its end, so the cleanup that on_end would do is
        // done here, before the next connection.
        session_.reset();
        cleanup_after_session();
        break;
      case Phase::Waiting: wait_timer_.cancel(); break;
      case Phase::Idle: break;
      case Phase::Stopped: return;
    }
    // A wake-up means that something has changed, so earlier failures no longer count towards the
    // back-off.
    attempt_ = 0;
    connect();
  }

  std::shared_ptr<LiveService> live_;
  // Recursive, because a step reached again on the thread that already holds it would block for
  // ever on a plain mutex.
  std::recursive_mutex mu_;
  Phase phase_ = Phase::Idle;
  std::uint32_t attempt_ = 0;
  rt::Instant started_;
  std::uint64_t session_id_ = 0;
  std::uint64_t wait_id_ = 0;
  std::shared_ptr<SocketSession> session_;
  rt::TimerHandle wait_timer_;
};

void stop_live_connection(Supervisor& supervisor) { supervisor.stop(); }

std::shared_ptr<Supervisor> run_live_connection(std::shared_ptr<LiveService> live) {
  auto s = std::make_shared<Supervisor>(std::move(live));
  s->start();
  return s;
}

// The subscriptions and the two switches as last acted on. The store's wakers hold this weakly, so
// the following ends when the owner lets go of the handle.
struct LiveFollowers {
  std::shared_ptr<LiveService> live;
  store::LibraryReceiver library;
  store::SettingsReceiver settings;
  bool player = false;
  bool tts = false;
};

std::shared_ptr<LiveFollowers> follow_library_and_settings(std::shared_ptr<LiveService> live) {
  auto& store = *live->ports().store;
  auto f = std::make_shared<LiveFollowers>(LiveFollowers{live, store.subscribe_library(), store.subscribe_settings()});
  // Marks the present settings as seen, so that only later changes count.
  Settings now = f->settings.borrow_and_mark();
  f->player = now.tips.trune_player;
  f->tts = now.tips.trune_tts;
  std::weak_ptr<LiveFollowers> weak = f;
  // The store calls wakers while it still holds its lock: the work runs on the runtime.
  auto later = [rt = live->ports().runtime](std::function<void()> job) {
    if (rt) rt->post(std::move(job));
    else job();
  };
  f->library.set_waker([weak, later] {
    later([weak] {
      auto self = weak.lock();
      // Several changes can post several jobs; the first marks the library as seen and the others
      // stop here.
      if (!self || !self->library.has_changed()) return;
      self->library.borrow_and_mark();
      LiveService& l = *self->live;
      bool open;
      {
        std::lock_guard g(l.outgoing_mu);
        open = l.outgoing.has_value();
      }
      // Nothing is lost when the ids cannot be sent now: the hello of the next session carries the
      // full list.
      if (!open) return l.reconnect_wake.notify_one();
      if (!live_send(l, client::Items{store::item_ids(*l.ports().store)})) l.reconnect_wake.notify_one();
    });
  });
  f->settings.set_waker([weak, later] {
    later([weak] {
      auto self = weak.lock();
      if (!self || !self->settings.has_changed()) return;
      Settings s = self->settings.borrow_and_mark();
      // Other settings change too, and they must not cut the connection. These two are told to the
      // service in the hello, which is why a change of them needs a new session.
      if (s.tips.trune_player == self->player && s.tips.trune_tts == self->tts) return;
      self->player = s.tips.trune_player;
      self->tts = s.tips.trune_tts;
      self->live->reconnect_wake.notify_one();
    });
  });
  return f;
}

}  // namespace qb::live
