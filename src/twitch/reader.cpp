/*
 * Keeps a chat connection open for the configured channel and turns its lines into engine events
 * and status changes. spawn_chat_reader starts one coroutine on a strand; its loop in
 * run_chat_reader takes the channel from the settings and races a connection attempt against a
 * settings change and a reconnect notification. run_chat_connection logs in and reads frames,
 * handle_frame acts on their lines, and the Outcome passed back decides whether the loop
 * reconnects at once or waits first. They share one Reader, whose backoff doubles after each full
 * wait and returns to one second on a join.
 */
#include "twitch/reader.hpp"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include <array>
#include <expected>

#include "engine/dispatch.hpp"
#include "ids/ids.hpp"
#include "log/log.hpp"
#include "net/ws_client.hpp"
#include "runtime/asio.hpp"
#include "runtime/waits.hpp"
#include "status/hub.hpp"
#include "store/data/store.hpp"
#include "twitch/channel.hpp"
#include "twitch/irc.hpp"

namespace qb::twitch {
namespace {

namespace asio = boost::asio;
using rt::Duration;

// Why an attempt ended. `not_found` makes the loop wait at least not_found_wait before it tries
// again.
struct Failure {
  bool not_found = false;
  Error error;
};
// Success: the server asked for a reconnect.
using Outcome = std::expected<void, Failure>;

// Lives in run_owned_reader's frame, so the references and pointers handed to the inner coroutines
// stay valid while the loop runs.
struct Reader {
  std::shared_ptr<AppState> state;
  rt::Runtime& runtime;
  ChatReaderOptions opt;
  store::SettingsReceiver rx;
  Duration backoff = std::chrono::seconds(1);
  std::string channel{};  // of the current attempt
};

std::unexpected<Failure> failure(std::string text, bool not_found = false) {
  return std::unexpected(Failure{not_found, Error(std::move(text))});
}

std::string not_found_text(const std::string& channel) {
  return "Twitch channel #" + channel + " not found \u2014 check the channel name";
}

std::atomic<bool> process_connected_once{false};

// Joined: what a "ROOMSTATE" or "366" line confirms.
void joined(Reader& r, const std::string& channel) {
  // Reset on the join, not on the connect: a server that accepts sockets but never confirms the
  // channel still meets growing waits.
  r.backoff = std::chrono::seconds(1);
  status::status_set_twitch(*r.state->status, "connected", "#" + channel);
  auto* once = r.opt.connected_once ? r.opt.connected_once : &process_connected_once;
  // exchange returns the old value, so repeated joins, and the two confirming lines of one join,
  // report a single time.
  if (!once->exchange(true) && r.opt.record_usage) r.opt.record_usage("twitch.connected", "{}");
}

// Handles the lines of one text frame; a value ends the connection.
asio::awaitable<std::optional<Outcome>> handle_frame(Reader& r, net::WsClient& ws, const std::string& channel,
                                                     const std::string& frame, bool& is_joined) {
  // `rest` and the parsed lines are views into `frame`, which the caller keeps alive across the
  // sends below. "A\r\nB" is handled as "A", then "B".
  std::string_view rest = frame;
  for (;;) {
    auto cut = rest.find("\r\n");
    std::string_view piece = rest.substr(0, cut);
    if (auto line = split_irc_line(piece)) {
      const auto& cmd = line->command;
      if (cmd == "ROOMSTATE" || cmd == "366") {
        is_joined = true;
        joined(r, channel);
      } else if (cmd == "PING") {
        // The reply must carry the PING's own text. It is copied into a string because the send
        // takes ownership.
        std::string pong = "PONG :" + std::string(line->trailing.value_or(r.opt.host));
        if (auto sent = co_await ws.send_text(std::move(pong)); !sent)
          co_return std::unexpected(Failure{false, sent.error()});
      } else if (cmd == "NOTICE" && !line->params.empty() && line->params[0] == "*") {
        // The server addresses "*" while the login is not complete, so this notice is about the
        // login and ends the attempt with its text.
        co_return failure(line->trailing ? std::string(*line->trailing) : "login rejected");
      } else if (cmd == "NOTICE" && is_channel_missing_notice(*line)) {
        co_return failure(not_found_text(channel), true);
      } else if (cmd == "RECONNECT") {
        co_return Outcome{};
      } else if (auto event = parse_irc_line(*line)) {
        engine::engine_handle_chat_event(*r.state->engine, std::move(*event));
      }
    }
    // Tested after the piece is handled, so a last line without a line break still counts.
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 2);
  }
  co_return std::nullopt;
}

// Runs one attempt from connect to its end. A JOIN for an unknown channel may simply go
// unanswered, so passing the join deadline is reported as not found.
asio::awaitable<Outcome> run_chat_connection(Reader& r, const std::string& channel) {
  auto ex = co_await asio::this_coro::executor;
  net::WsConnectOptions connect;
  connect.url = r.opt.url;
  connect.ca_file = r.opt.ca_file;
  auto ws = co_await net::WsClient::connect(r.runtime, connect);
  if (!ws) co_return std::unexpected(Failure{false, ws.error().error()});

  const std::string nick = "justinfan" + std::to_string(10000 + ids::random_below(90000));
  // Anonymous logins are accepted with any password; this is the customary one.
  const std::string password = std::string("SCHMOOPIIE");
  // The capabilities come first: without them the chat sends no tags and no ROOMSTATE.
  std::array<std::string, 4> login{"CAP REQ :twitch.tv/tags twitch.tv/commands", "PASS " + password, "NICK " + nick,
                                   "JOIN #" + channel};
  for (auto& line : login) {
    if (auto sent = co_await ws->send_text(std::move(line)); !sent)
      co_return std::unexpected(Failure{false, sent.error()});
  }

  const rt::Clock& clock = *r.opt.clock;
  // Fixed once after the login, so other traffic before the join cannot push it back.
  const rt::Instant join_deadline = clock.now() + r.opt.join_limit;
  bool is_joined = false;
  for (;;) {
    Duration limit = r.opt.idle_limit;
    // With the defaults, a read begun 4 s after the login waits at most 11 s; once joined, the
    // full 360 s.
    if (!is_joined) limit = std::min(limit, join_deadline.since_origin - clock.now().since_origin);
    // Handling a frame can run past the deadline, which makes the difference negative.
    if (limit < Duration{0}) limit = Duration{0};
    auto got = co_await rt::race(ex, ws->read(), rt::sleep_for(*r.opt.timers, limit));
    // Slot 0 holds the finishing order: 0 is the read, 1 the timer.
    if (std::get<0>(got)[0] == 1) {
      // The clock is asked again because an idle limit shorter than the join limit can also fire
      // before the join.
      if (!is_joined && clock.now() >= join_deadline) co_return failure(not_found_text(channel), true);
      co_return failure("Twitch stopped responding");
    }
    net::WsMessage& m = std::get<2>(got);
    switch (m.kind) {
      case net::WsMessage::Kind::Text:
        if (auto end = co_await handle_frame(r, *ws, channel, m.data, is_joined)) co_return std::move(*end);
        break;
      case net::WsMessage::Kind::Close: co_return failure("connection closed by Twitch");
      case net::WsMessage::Kind::End: co_return failure("connection closed");
      case net::WsMessage::Kind::Error: co_return failure(m.data);
      default: break;  // binary, ping and pong frames carry no chat
    }
  }
}

// True when the channel changed (or chat went off); false when the settings channel closed.
// One plain pointer as the only parameter: GCC 12 can leave a coroutine's reference parameters
// unset in its frame.
asio::awaitable<bool> wait_chat_restart(Reader* r) {
  bool open = true;
  bool restart = false;
  while (open && !restart) {
    open = co_await rt::next_version(r->rx);
    // Names are compared after normalizing, so a change to another setting leaves the connection
    // alone. A cleared channel gives no value, which differs from the current one and restarts.
    if (open) restart = normalize_channel_name(r->rx.borrow_and_mark().twitch) != std::optional(r->channel);
  }
  co_return restart;
}

constexpr std::string_view kControlInChannel =
    "The Twitch channel name cannot contain line breaks or control characters";

asio::awaitable<void> run_chat_reader(Reader& r) {
  auto ex = co_await asio::this_coro::executor;
  auto& reconnect = *r.state->chat_reconnect;
  auto& hub = *r.state->status;
  for (;;) {
    // Marks this settings version as seen, so the waits below wake for a later one only.
    auto channel = normalize_channel_name(r.rx.borrow_and_mark().twitch);
    if (!channel) {
      status::status_set_twitch(hub, "off", "");
      if (!co_await rt::next_version(r.rx)) co_return;
      r.backoff = std::chrono::seconds(1);
      continue;
    }
    if (std::any_of(channel->begin(), channel->end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; })) {
      // A line break would end the JOIN line and start another command: such a name is refused.
      status::status_set_twitch(hub, "error", std::string(kControlInChannel));
      if (!co_await rt::next_version(r.rx)) co_return;
      r.backoff = std::chrono::seconds(1);
      continue;
    }
    // Set before the race, since wait_chat_restart compares new settings with it.
    r.channel = *channel;
    status::status_set_twitch(hub, "connecting", "#" + *channel);
    auto won = co_await rt::race(ex, run_chat_connection(r, *channel), wait_chat_restart(&r), rt::notified(reconnect));
    // 0: the connection ended, 1: the settings wait ended, 2: a reconnect was asked for.
    const std::size_t first = std::get<0>(won)[0];
    if (first == 1) {
      if (!std::get<4>(won)) co_return;
      r.backoff = std::chrono::seconds(1);
      continue;
    }
    if (first == 2) {
      r.backoff = std::chrono::seconds(1);
      continue;
    }
    if (auto thrown = std::get<1>(won)) std::rethrow_exception(thrown);
    Outcome& outcome = std::get<2>(won);
    if (outcome) {
      log::info("twitch", "twitch: server requested reconnect");
      continue;
    }
    std::string text = outcome.error().error.display();
    log::warn("twitch", "twitch #{}: {}", *channel, text);
    status::status_set_twitch(hub, "error", text);
    // With the defaults and a backoff of 4 s, a missing channel waits 300 s and other failures 4
    // s.
    Duration wait = outcome.error().not_found ? std::max(r.backoff, r.opt.not_found_wait) : r.backoff;
    auto after =
        co_await rt::race(ex, rt::sleep_for(*r.opt.timers, wait), wait_chat_restart(&r), rt::notified(reconnect));
    const std::size_t ended = std::get<0>(after)[0];
    if (ended == 0) {
      // With the default limit the waits run 1, 2, 4, 8, 16, then 30 s.
      r.backoff = std::min(r.backoff * 2, r.opt.max_backoff);
    } else if (ended == 1 && !std::get<4>(after)) {
      co_return;
    } else {
      r.backoff = std::chrono::seconds(1);
    }
  }
}

// Takes a plain pointer: GCC 12 mishandles coroutine parameters (and lambda captures) that need
// a destructor, so the task takes ownership once it runs.
asio::awaitable<void> run_owned_reader(Reader* raw) {
  std::unique_ptr<Reader> reader(raw);
  co_await run_chat_reader(*reader);
}

}  // namespace

void spawn_chat_reader(std::shared_ptr<AppState> state, rt::Runtime& runtime, ChatReaderOptions options) {
  if (!options.clock) options.clock = &rt::SystemClock::instance();
  if (!options.timers) options.timers = &runtime.timers();
  // Subscribed before `state` is moved into the Reader below.
  auto rx = state->store->subscribe_settings();
  asio::co_spawn(asio::make_strand(rt::io_context(runtime)),
                 run_owned_reader(new Reader{std::move(state), runtime, std::move(options), std::move(rx)}),
                 asio::detached);
}

}  // namespace qb::twitch
