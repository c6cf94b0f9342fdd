#include "engine/triggers.hpp"
#include "engine/overload.hpp"

#include <algorithm>

#include "text/text.hpp"

namespace qb::engine {
namespace {

bool holds_role(const ChatMessage& m, Role r) {
  switch (r) {
    case Role::Sub: return m.subscriber;
    case Role::Vip: return m.vip;
    case Role::Mod: return m.moderator;
  }
  return false;
}

bool roles_allow(const std::vector<Role>& roles, const ChatMessage& m) {
  if (roles.empty() || m.broadcaster) return true;
  return std::any_of(roles.begin(), roles.end(), [&](Role r) { return holds_role(m, r); });
}

std::string_view first_word(std::string_view s) {
  std::size_t i = 0, start = s.size();
  while (i < s.size()) {
    std::size_t before = i;
    if (!text::is_white_space(text::next_scalar(s, i))) {
      start = before;
      break;
    }
  }
  std::size_t end = start;
  for (i = start; i < s.size();) {
    if (text::is_white_space(text::next_scalar(s, i))) break;
    end = i;
  }
  return s.substr(start, end - start);
}

bool is_word_char(char32_t c) { return c == U'_' || text::is_alphabetic(c) || text::is_numeric(c); }

// The scalar that ends right before byte `pos`.
char32_t scalar_before(std::string_view s, std::size_t pos) {
  std::size_t start = pos - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && pos - start < 4) --start;
  std::size_t i = start;
  return text::next_scalar(s, i);
}

bool contains_whole_word(std::string_view message, std::string_view word) {
  std::size_t from = 0;
  while (from <= message.size()) {
    std::size_t at = message.find(word, from);
    if (at == std::string_view::npos) return false;
    std::size_t end = at + word.size();
    bool left_ok = at == 0 || !is_word_char(scalar_before(message, at));
    std::size_t after = end;
    bool right_ok = end == message.size() || !is_word_char(text::next_scalar(message, after));
    if (left_ok && right_ok) return true;
    // Resume one character after the rejected occurrence's start, not behind its end, so an
    // occurrence overlapping a rejected one is still found ("ha ha" in "aha ha ha").
    std::size_t next = at;
    text::next_scalar(message, next);
    from = next;
  }
  return false;
}

bool command_matches(const trigger::ChatCommand& t, const ChatMessage& m) {
  if (t.command.empty()) return false;
  auto word = first_word(m.text);
  if (word.empty()) return false;
  return text::to_lower(word) == text::to_lower(t.command) && roles_allow(t.roles, m);
}

bool keyword_matches(const trigger::ChatKeyword& t, const ChatMessage& m) {
  std::string keyword = text::to_lower(text::trim(t.keyword));
  if (keyword.empty()) return false;
  return contains_whole_word(text::to_lower(m.text), keyword) && roles_allow(t.roles, m);
}

bool cheer_matches(const trigger::Cheer& t, const ChatCheer& c) {
  return c.bits >= t.min_bits && (!t.max_bits || c.bits <= *t.max_bits);
}

bool points_match(const trigger::ChannelPoints& t, const ChatRedemption& r) {
  return !t.reward_id.empty() && t.reward_id == r.reward_id;
}

bool sub_matches(const trigger::Sub& t, const ChatSub& s) { return !s.is_gift || t.include_gifts; }

bool raid_matches(const trigger::Raid& t, const ChatRaid& r) { return r.viewers >= t.min_viewers; }

// A NaN amount fails both comparisons, so it never fires.
bool tip_matches(const trigger::Tip& t, const TipEvent& tip) {
  return tip.amount >= t.min_amount && (!t.max_amount || tip.amount <= *t.max_amount);
}

// The rule, when the event is of the kind it reads; an event of any other kind never fires it.
template <class E, class T>
bool on(const StreamEvent& event, const T& t, bool (*rule)(const T&, const E&)) {
  const E* e = std::get_if<E>(&event);
  return e && rule(t, *e);
}

}  // namespace

// The trigger alone is visited, one handler per kind naming the event it reads: a trigger kind
// added to the card's variant fails to compile here until it says when it fires.
bool trigger_matches(const Trigger& trigger, const StreamEvent& event) {
  return std::visit(Overload{
                        [&](const trigger::ChatCommand& t) { return on(event, t, command_matches); },
                        [&](const trigger::ChatKeyword& t) { return on(event, t, keyword_matches); },
                        // The dispatch itself plays entrances, on a viewer's first chat line.
                        [](const trigger::Entrance&) { return false; },
                        [&](const trigger::Cheer& t) { return on(event, t, cheer_matches); },
                        [&](const trigger::ChannelPoints& t) { return on(event, t, points_match); },
                        [&](const trigger::Sub& t) { return on(event, t, sub_matches); },
                        [&](const trigger::Raid& t) { return on(event, t, raid_matches); },
                        [&](const trigger::Tip& t) { return on(event, t, tip_matches); },
                    },
                    trigger);
}

}  // namespace qb::engine
