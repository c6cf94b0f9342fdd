/*
 * Keeps a connection to each tip service going while its token is set, until the settings channel
 * closes. Each listener is a coroutine on its own strand: it reads the token, runs its provider's
 * connection and races that against a token change. Whichever finishes first decides whether it
 * reconnects at once, waits out a back-off or stops. The connections report back through
 * publish_connected and deliver, and share one Listener with the loop, so the back-off, the resume
 * token and the repeat filter outlast a single connection.
 */
#include "tips/listener.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "log/log.hpp"
#include "runtime/asio.hpp"
#include "runtime/waits.hpp"
#include "status/hub.hpp"
#include "text/text.hpp"
#include "tips/connection.hpp"

namespace qb::tips {
namespace {

namespace asio = boost::asio;

std::string token_of(Listener& l) {
  const Settings s = l.rx.borrow_and_mark();
  return text::trim(l.provider == TipProvider::StreamElements ? s.tips.streamelements_token : s.tips.streamlabs_token);
}

void publish(Listener& l, std::string state, std::string detail = {}) {
  status::status_set_tip_source(*l.state->status, l.provider,
                                status::ServiceStatus{std::move(state), std::move(detail)});
}

// True when the token differs from the one in use; false when the settings channel closed. One
// plain pointer as the only parameter: GCC 12 can leave a coroutine's reference parameters unset
// in its frame.
asio::awaitable<bool> wait_tip_settings_change(Listener* l) {
  bool open = true;
  bool changed = false;
  while (open && !changed) {
    open = co_await rt::next_version(l->rx);
    // Compares only this provider's trimmed token, so a change to any other setting leaves the
    // connection alone.
    if (open) changed = token_of(*l) != l->token_in_use;
  }
  co_return changed;
}

asio::awaitable<Result<void>> run_tip_connection(Listener& l, const std::string& token) {
  Result<void> ended;
  if (l.provider == TipProvider::StreamElements) ended = co_await run_streamelements(l, token);
  else ended = co_await run_streamlabs(l, token);
  co_return ended;
}

void start_over(Listener& l, bool& error_shown) {
  l.backoff = std::chrono::seconds(1);
  l.reconnect_token.reset();
  error_shown = false;
}

asio::awaitable<void> run_tip_listener(Listener& l) {
  auto ex = co_await asio::this_coro::executor;
  const std::string_view word = provider_word(l.provider);
  bool error_shown = false;
  for (;;) {
    l.token_in_use = token_of(l);
    // A reference into the Listener: it stays valid for the connection coroutine because
    // token_in_use is assigned only at the top of the loop.
    const std::string& token = l.token_in_use;
    if (token.empty()) {
      publish(l, "off");
      if (!co_await rt::next_version(l.rx)) co_return;
      start_over(l, error_shown);
      continue;
    }
    // During retries the last error stays on display until a connection succeeds, instead of
    // alternating with "connecting".
    if (!error_shown) publish(l, "connecting");
    auto won = co_await rt::race(ex, run_tip_connection(l, token), wait_tip_settings_change(&l));
    // Element 0 holds the order of completion: a leading 1 means that the settings wait finished
    // before the connection did.
    if (std::get<0>(won)[0] == 1) {
      if (!std::get<4>(won)) co_return;
      start_over(l, error_shown);
      continue;
    }
    if (auto thrown = std::get<1>(won)) std::rethrow_exception(thrown);
    Result<void>& ended = std::get<2>(won);
    if (ended) {
      log::info("tips", "{}: server requested reconnect", word);
      error_shown = false;
      continue;
    }
    // The connect URLs carry the token or the resume token, so both are masked before the text
    // reaches the log and the status.
    std::string text = redact_token(redact_token(ended.error().display(), token), l.resume_in_use);
    log::warn("tips", "{}: {}", word, text);
    publish(l, "error", text);
    error_shown = true;
    auto after = co_await rt::race(ex, rt::sleep_for(*l.opt.timers, l.backoff), wait_tip_settings_change(&l));
    if (std::get<0>(after)[0] == 0) {
      // Doubled only after a full wait: with the 60 s default the waits are 1, 2, 4, 8, 16, 32,
      // then 60 s.
      l.backoff = std::min(l.backoff * 2, l.opt.max_backoff);
    } else if (!std::get<4>(after)) {
      co_return;
    } else {
      start_over(l, error_shown);
    }
  }
}

// Takes a plain pointer: GCC 12 mishandles coroutine parameters (and lambda captures) that need
// a destructor, so the task takes ownership once it runs.
asio::awaitable<void> run_owned_listener(Listener* raw) {
  std::unique_ptr<Listener> listener(raw);
  co_await run_tip_listener(*listener);
}

}  // namespace

void publish_connected(Listener& l) {
  l.backoff = std::chrono::seconds(1);
  publish(l, "connected");
}

void deliver(Listener& l, ParsedTip tip) {
  engine::deliver_tip(*l.state->engine, l.repeats, tip.id, std::move(tip.tip));
}

void spawn_tip_listeners(std::shared_ptr<AppState> state, rt::Runtime& runtime, TipListenerOptions options) {
  // The defaults must be in place before a Listener is built, as its constructor dereferences the
  // clock.
  if (!options.clock) options.clock = &rt::SystemClock::instance();
  if (!options.timers) options.timers = &runtime.timers();
  for (TipProvider provider : {TipProvider::StreamElements, TipProvider::Streamlabs}) {
    asio::co_spawn(asio::make_strand(rt::io_context(runtime)),
                   run_owned_listener(new Listener(state, runtime, options, provider)), [](std::exception_ptr e) {
                     if (!e) return;
                     try {
                       std::rethrow_exception(e);
                     } catch (const std::exception& x) {
                       log::error("tips", "tips: listener stopped: {}", x.what());
                     }
                   });
  }
}

}  // namespace qb::tips
