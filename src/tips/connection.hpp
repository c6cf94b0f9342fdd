#pragma once
// What one tip connection shares with its listener (internal to the tips module). Heavy (Asio).

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "engine/dispatch.hpp"
#include "runtime/runtime.hpp"
#include "store/data/store.hpp"
#include "tips/listener.hpp"
#include "tips/tip_event.hpp"

namespace qb::tips {

// The state of one listener task, kept across its connections.
struct Listener {
  Listener(std::shared_ptr<AppState> s, rt::Runtime& rt, TipListenerOptions o, TipProvider p)
      : state(std::move(s)), runtime(rt), opt(std::move(o)), provider(p), rx(state->store->subscribe_settings()),
        repeats(*opt.clock) {}
  std::shared_ptr<AppState> state;
  rt::Runtime& runtime;
  TipListenerOptions opt;
  TipProvider provider;
  store::SettingsReceiver rx;
  engine::TipIdFilter repeats;
  std::string token_in_use;  // trimmed; empty: the provider is off
  std::chrono::nanoseconds backoff = std::chrono::seconds(1);
  // StreamElements only: the resume token for the next connection, and the one the current
  // connection was opened with (kept out of error texts like the token).
  std::optional<std::string> reconnect_token;
  std::string resume_in_use;
};

// Fully connected: the back-off starts again from 1 s.
void publish_connected(Listener& l);
void deliver(Listener& l, ParsedTip tip);

// Success: the service asked for a reconnect (StreamElements only).
boost::asio::awaitable<Result<void>> run_streamlabs(Listener& l, const std::string& token);
boost::asio::awaitable<Result<void>> run_streamelements(Listener& l, const std::string& token);

}  // namespace qb::tips
