/*
 * Turns one chat or tip event into plays. A redemption first completes a waiting reward binding
 * and then fires nothing; otherwise the matching cards are copied out of the store, a chat line
 * fires its entrances, and the matches go one by one to a refusal, to the waiting tips or to
 * request_play. Chat events and tips of the listeners enter as real events, the test tip as one
 * that does not wait for an overlay page. The pending binding and the viewers already greeted live
 * in the engine's state under its lock, while the tip filter has a lock of its own.
 */
#include "engine/dispatch.hpp"

#include <fmt/format.h>

#include "engine/dispatch_json.hpp"
#include "engine/play.hpp"
#include "engine/play_rules.hpp"
#include "engine/triggers.hpp"
#include "json/write.hpp"
#include "log/log.hpp"
#include "store/item/item_json.hpp"
#include "text/text.hpp"

namespace qb::engine {
namespace {

// Chat silence after which every viewer's entrance fires again (a new stream).
constexpr std::chrono::seconds kEntranceReset{21'600};
constexpr std::size_t kRewardLabelChars = 8;

std::optional<std::string> non_empty(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

// Returns a reference to one of its arguments, so the caller's strings must outlive the use of the
// result. A display name of blanks alone counts as missing.
const std::string& shown_name(const std::string& display_name, const std::string& login) {
  return text::trim(display_name).empty() ? login : display_name;
}

// Changes a to z only, so the bytes of multi-byte characters stay as they are.
std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The text after a chat command's word: none when nothing but blanks follows the word.
std::optional<std::string> command_argument(std::string_view message) {
  // Blanks before the word are skipped, and the first blank after it ends the word: " !tts  hi "
  // gives "hi", while "!tts " leaves an empty rest and so gives none.
  std::size_t i = 0;
  bool in_word = false;
  while (i < message.size()) {
    // next_scalar moves i past the character, so its start is kept for the cut below.
    std::size_t at = i;
    bool blank = text::is_white_space(text::next_scalar(message, i));
    if (!blank) {
      in_word = true;
    } else if (in_word) {
      auto rest = text::trim(message.substr(at));
      return non_empty(rest);
    }
  }
  return std::nullopt;
}

// Only chat lines can be exempt; cheers, redemptions, subs, raids and tips get false here whoever
// sent them.
bool is_exempt(const StreamEvent& event, const Settings& settings) {
  const auto* m = std::get_if<ChatMessage>(&event);
  if (!m) return false;
  if (m->broadcaster) return true;
  // An unset channel must not count as a match for a message with an empty login.
  if (!settings.twitch.channel.empty() && text::ascii_iequals(settings.twitch.channel, m->login)) return true;
  for (Role role : settings.cooldown_exempt_roles) {
    if ((role == Role::Sub && m->subscriber) || (role == Role::Vip && m->vip) || (role == Role::Mod && m->moderator))
      return true;
  }
  return false;
}

// The number in a Twitch source depends on the kind: bits for a cheer, gifts or months for a sub,
// viewers for a raid, none for a chat line or a redemption. Empty texts become none instead of an
// empty message.
PlaySource source_of(const StreamEvent& event) {
  struct Build {
    PlaySource operator()(const ChatMessage& m) const {
      return TwitchSource{m.login, "chat", std::nullopt, non_empty(m.text), shown_name(m.display_name, m.login)};
    }
    PlaySource operator()(const ChatCheer& c) const {
      return TwitchSource{c.login, "cheer", c.bits, non_empty(c.text), shown_name(c.display_name, c.login)};
    }
    PlaySource operator()(const ChatRedemption& r) const {
      return TwitchSource{r.login, "redemption", std::nullopt, non_empty(r.input), shown_name(r.display_name, r.login)};
    }
    PlaySource operator()(const ChatSub& s) const {
      if (s.is_gift)
        return TwitchSource{s.login, "gift", s.gift_count, std::nullopt, shown_name(s.display_name, s.login)};
      return TwitchSource{s.login, "sub", s.months, non_empty(s.text), shown_name(s.display_name, s.login)};
    }
    PlaySource operator()(const ChatRaid& r) const {
      return TwitchSource{r.login, "raid", r.viewers, std::nullopt, shown_name(r.display_name, r.login)};
    }
    PlaySource operator()(const TipEvent& t) const {
      // A tip without a usable name is shown under its user key.
      return TipSource{t.provider, text::trim(t.user_name).empty() ? t.user_key : t.user_name, t.amount, t.currency,
                       non_empty(t.message)};
    }
  };
  return std::visit(Build{}, event);
}

// The refusal text of a tip in another currency than the streamer's; none when it may play.
std::optional<std::string> currency_refusal(const TipEvent& tip, const Settings& settings) {
  std::string want = text::trim(settings.tips.currency);
  // With no currency set, tips in any currency may play.
  if (want.empty()) return std::nullopt;
  std::string got = text::trim(tip.currency);
  // Case and outer blanks do not matter: " eur" passes for "EUR", while "usd" gives "tip in USD is
  // not your tip currency EUR".
  if (text::ascii_iequals(got, want)) return std::nullopt;
  return fmt::format("tip in {} is not your tip currency {}", ascii_upper(got), ascii_upper(want));
}

void emit_library(Engine& e) {
  auto* events = e.events();
  if (!events) return;
  std::string payload;
  // The JSON is written inside the store's reading and sent after it, so the library is not held
  // while the event goes out.
  store::with_library(e.store(), [&](const std::vector<Item>& items) { write_items_json(items, payload); });
  if (auto r = events->emit("library", std::move(payload)); !r)
    log::warn("engine", "emitting library: {}", r.error().display());
}

// The redemption binds its reward to the card that waited for it; the redemption fires nothing.
bool complete_binding(Engine& e, const ChatRedemption& redemption) {
  // Taking the binding also clears it, so it is used up even when the card is gone or the save
  // fails below. True then still tells the caller that the redemption is spent.
  std::optional<std::string> bound = e.take_pending_binding();
  if (!bound) return false;
  status::status_clear_binding_redemption(e.status());
  auto card = store::store_get_item(e.store(), *bound);
  if (!card) {
    log::warn("engine", "binding redemption: item {} no longer exists", *bound);
    return true;
  }
  const std::string& reward = redemption.reward_id;
  // A trigger this card already has for the same reward goes first, so binding it twice leaves one
  // trigger and not two. Other cards bound to the reward are not touched.
  std::erase_if(card->triggers, [&](const Trigger& t) {
    const auto* cp = std::get_if<trigger::ChannelPoints>(&t);
    return cp && cp->reward_id == reward;
  });
  card->triggers.push_back(
      trigger::ChannelPoints{reward, fmt::format("Reward {}", text::first_scalars(reward, kRewardLabelChars))});
  if (auto saved = store::store_save_item(e.store(), std::move(*card)); !saved) {
    log::warn("engine", "binding redemption: {}", saved.error().display());
    return true;
  }
  emit_library(e);
  return true;
}

bool fires_entrance(const Item& card, std::string_view login) {
  for (const auto& t : card.triggers) {
    const auto* en = std::get_if<trigger::Entrance>(&t);
    // An entrance without a user greets nobody.
    if (en && !en->user.empty() && text::ascii_iequals(en->user, login)) return true;
  }
  return false;
}

// A viewer's first chat message (since the last reset) plays every card that greets them.
void fire_entrances(Engine& e, const ChatMessage& m, const std::vector<Item>& library, bool exempt) {
  if (e.is_paused()) return;  // a message during a pause is not remembered either
  // This call records the viewer and the time of the message, so it must run for chat lines that
  // no card greets too; otherwise the silence would be measured wrongly.
  if (!e.note_chat_from(text::to_lower(m.login), kEntranceReset)) return;
  TwitchSource source{m.login, "entrance", std::nullopt, non_empty(m.text), shown_name(m.display_name, m.login)};
  for (const auto& card : library) {
    if (!fires_entrance(card, m.login)) continue;
    // A card that fails is logged and the remaining greeters still get their turn.
    if (auto r = play_item_by_id(e, card.id, source, exempt); !r)
      log::warn("engine", "firing entrance {}: {}", card.id, r.error().display());
  }
}

// The pointer leads into the card's own trigger list and is valid only as long as that card is
// unchanged.
const Trigger* first_match(const Item& card, const StreamEvent& event) {
  for (const auto& t : card.triggers)
    if (trigger_matches(t, event)) return &t;
  return nullptr;
}

bool matches_as_command(const Item& card, const StreamEvent& event) {
  for (const auto& t : card.triggers)
    if (std::holds_alternative<trigger::ChatCommand>(t) && trigger_matches(t, event)) return true;
  return false;
}

}  // namespace

std::string dispatch_result_to_json(const DispatchResult& result) { return json::write_compact(result); }

DispatchResult engine_handle_event(Engine& e, StreamEvent event, bool wait_for_overlay) {
  DispatchResult result;
  if (const auto* r = std::get_if<ChatRedemption>(&event); r && complete_binding(e, *r)) return result;

  const auto* message = std::get_if<ChatMessage>(&event);
  // Only the cards this event can fire leave the store lock, all from one reading of the
  // library: a chat line never copies the whole library.
  std::vector<Item> greeters, library;
  // A card can land in both lists, and then fires once as an entrance and once as a match.
  store::with_library(e.store(), [&](const std::vector<Item>& items) {
    for (const auto& card : items) {
      if (message && fires_entrance(card, message->login)) greeters.push_back(card);
      if (first_match(card, event)) library.push_back(card);
    }
  });
  // One snapshot serves the whole event, so a settings change halfway cannot treat two of its
  // cards differently.
  auto snapshot = e.store().settings_snapshot();
  const Settings& settings = *snapshot;
  bool exempt = is_exempt(event, settings);
  if (message) fire_entrances(e, *message, greeters, exempt);

  PlaySource source = source_of(event);
  const auto* tip = std::get_if<TipEvent>(&event);
  std::optional<std::string> refusal = tip ? currency_refusal(*tip, settings) : std::nullopt;

  bool same_message = false;
  for (const auto& card : library) {
    if (!first_match(card, event)) continue;
    ++result.matched;
    // The refusal is logged for each matching card, and the card still counts as matched with the
    // outcome word for blocked.
    if (refusal) {
      record_play_log_entry(e, make_play_log_entry(e.clock(), &card, source, outcome::kBlocked, *refusal));
      result.outcomes.emplace_back(outcome::kBlocked);
      continue;
    }
    // Each card gets its own copy, because the source is moved away below and the command's
    // argument must not reach the next card.
    PlaySource play_source = source;
    if (message && matches_as_command(card, event)) {
      // For a command card the message is only the text after the word; a card matched by another
      // trigger keeps the whole line.
      if (auto* tw = std::get_if<TwitchSource>(&play_source)) tw->message = command_argument(message->text);
    }
    // Checked after the refusal, so a tip in the wrong currency is never parked.
    if (wait_for_overlay && tip && e.overlay().receiver_count() == 0 && detail::needs_overlay(card, settings)) {
      park_tip(e, card.id, std::move(play_source));
      result.outcomes.emplace_back(outcome::kOffline);
      continue;
    }
    auto answer = request_play(e, PlayRequest{card, std::move(play_source), exempt, same_message, std::nullopt});
    // Tells the later cards that this chat line already has a play: if the first card is blocked,
    // the second plays and a third follows, only the third is requested with true. It must be read
    // before the outcome is moved out below.
    if (message && (answer.play_id || answer.outcome == outcome::kQueued)) same_message = true;
    result.outcomes.push_back(std::move(answer.outcome));
  }
  return result;
}

void engine_handle_chat_event(Engine& e, ChatEvent event) {
  (void)engine_handle_event(e, std::visit([](auto&& v) -> StreamEvent { return std::move(v); }, std::move(event)),
                            true);
}

// The engine's binding is set before the status shows it. None clears both.
void engine_bind_next_redemption(Engine& e, std::optional<std::string> item_id) {
  e.set_pending_binding(item_id);
  status::status_set_binding_redemption(e.status(), std::move(item_id));
}

void reset_entrances(Engine& e) { e.reset_entrances(); }

std::optional<std::string> Engine::take_pending_binding() {
  std::lock_guard g(mu_);
  // Read and cleared under one lock, so two redemptions at the same moment cannot both take the
  // binding.
  return std::exchange(state_.pending_binding, std::nullopt);
}

void Engine::set_pending_binding(std::optional<std::string> item_id) {
  std::lock_guard g(mu_);
  state_.pending_binding = std::move(item_id);
}

// The login must come in lower case, or one viewer could count as two.
bool Engine::note_chat_from(const std::string& login, rt::Duration reset) {
  std::lock_guard g(mu_);
  auto& st = state_;
  Instant now = clock_->now();
  // The silence is that of the whole chat, as a message from anyone renews last_chat. With a reset
  // of 21,600 s, a gap of 21,599 s keeps the list and one of 21,600 s clears it.
  if (st.last_chat && rt::saturating_elapsed(*st.last_chat, now) >= reset) st.entrances_seen.clear();
  st.last_chat = now;
  return st.entrances_seen.insert(login).second;
}

void Engine::reset_entrances() {
  std::lock_guard g(mu_);
  state_.entrances_seen.clear();
  state_.last_chat.reset();
}

// Goes past the tip id filter, so it can be repeated at once; the currency check still applies.
DispatchResult test_tip_body(Engine& e, double amount, std::string currency) {
  TipEvent tip{"test", "trune-test", "Quibbet test", std::move(currency), "Test tip", amount};
  return engine_handle_event(e, std::move(tip), false);
}

bool TipIdFilter::admit(const std::string& provider, const std::string& id) {
  std::lock_guard g(mu_);
  Instant now = clock_.now();
  // Old ids leave before the look-up, which also keeps the map from growing without end. An id
  // first seen at 0 s is refused at 599 s and passes at 600 s.
  std::erase_if(seen_, [&](const auto& kv) { return rt::saturating_elapsed(kv.second, now) >= kTipRepeatWindow; });
  if (id.empty()) return true;
  // try_emplace keeps the first time, so a repeat does not lengthen the window. The provider is
  // part of the key because two providers may use the same id.
  return seen_.try_emplace({provider, id}, now).second;
}

bool deliver_tip(Engine& e, TipIdFilter& filter, const std::string& tip_id, TipEvent tip) {
  // The id is remembered before the dispatch, so a repeat that arrives while the first is still
  // being handled is dropped as well.
  if (!filter.admit(tip.provider, tip_id)) return false;
  (void)engine_handle_event(e, std::move(tip), true);
  return true;
}

}  // namespace qb::engine
