#pragma once
// The engine's entry for viewer events: chat lines of the streaming site and tips of the tip
// listeners. One event completes a pending redemption binding, or fires a viewer's entrance
// cards and then every card whose triggers match it.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/engine.hpp"
#include "engine/stream_event.hpp"

namespace qb::engine {

// A chat line that carries something to act on, as the chat reader parses it.
using ChatEvent = std::variant<ChatMessage, ChatCheer, ChatRedemption, ChatSub, ChatRaid>;

struct DispatchResult {
  // Library cards with a matching trigger (currency refusals and waiting tips included; entrances
  // and a completed binding not).
  std::uint32_t matched = 0;
  std::vector<std::string> outcomes;  // one outcome word per matched card, in library order
  bool operator==(const DispatchResult&) const = default;
};

// {"matched": n, "outcomes": [...]}, "matched" first.
std::string dispatch_result_to_json(const DispatchResult& result);

// `wait_for_overlay` is true for real events: a tip whose card needs an overlay page then waits
// for one instead of playing without it.
DispatchResult engine_handle_event(Engine& engine, StreamEvent event, bool wait_for_overlay);
// The chat reader's entry.
void engine_handle_chat_event(Engine& engine, ChatEvent event);

// Arms (or, with none, clears) the binding of the next channel-point redemption to a card.
void engine_bind_next_redemption(Engine& engine, std::optional<std::string> item_id);
// Forgets which viewers already fired their entrance, and when chat was last seen.
void reset_entrances(Engine& engine);

// A made-up tip of `amount` in `currency` (used as given) from the provider "test"; it never
// waits for an overlay page.
DispatchResult test_tip_body(Engine& engine, double amount, std::string currency);

// The tip ids of the tip listeners delivered in the last 600 s, so a tip a provider sends twice
// (a reconnect replays recent tips) pays for one play only.
class TipIdFilter {
 public:
  explicit TipIdFilter(const rt::Clock& clock) : clock_(clock) {}
  // True when the tip is new (and now remembered); false for a repeat within the window. An empty
  // id cannot be told apart from another and always passes.
  bool admit(const std::string& provider, const std::string& id);

 private:
  const rt::Clock& clock_;
  std::mutex mu_;
  std::map<std::pair<std::string, std::string>, Instant> seen_;
};

inline constexpr std::chrono::seconds kTipRepeatWindow{600};

// The tip listeners' entry: drops a repeated tip id, otherwise dispatches the tip as a real
// event. True when the tip was dispatched.
bool deliver_tip(Engine& engine, TipIdFilter& filter, const std::string& tip_id, TipEvent tip);

}  // namespace qb::engine
