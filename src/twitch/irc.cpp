/*
 * Splits raw IRC lines into tags, sender, command, parameters and trailing text, and turns chat
 * messages and user notices into engine events. split_irc_line comes first; its IrcLine then goes
 * to parse_irc_line or is_channel_missing_notice. Tag values are unescaped during the split, so
 * the later steps compare plain text. An absent result means the line is malformed, names no
 * sender or is of no interest here.
 */
#include "twitch/irc.hpp"

#include <algorithm>

#include "text/text.hpp"

namespace qb::twitch {
namespace {

// The first tag wins when a key is repeated. The pointer refers into the vector and is valid only
// while that stays unchanged.
const IrcTag* find_tag(const std::vector<IrcTag>& tags, std::string_view key) {
  for (const auto& t : tags)
    if (t.key == key) return &t;
  return nullptr;
}

bool tag_is(const std::vector<IrcTag>& tags, std::string_view key, std::string_view value) {
  auto t = find_tag(tags, key);
  return t && t->value == value;
}

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Letters then digits, nothing else: "Cheer100", "kappa5".
bool is_cheer_word(std::string_view w) {
  // For "Cheer100" i stops at 5 and "100" remains, all digits. "hello" has no digits and "100" no
  // letters, so both are refused.
  std::size_t i = 0;
  while (i < w.size() && ascii_letter(w[i])) ++i;
  if (i == 0 || i == w.size()) return false;
  return std::all_of(w.begin() + static_cast<std::ptrdiff_t>(i), w.end(), ascii_digit);
}

// Rebuilds the text from the words it keeps, joined by single spaces: "Cheer100 hi  there" becomes
// "hi there".
std::string without_cheer_words(std::string_view text) {
  std::string out, word;
  auto flush = [&] {
    if (!word.empty() && !is_cheer_word(word)) {
      if (!out.empty()) out += ' ';
      out += word;
    }
    word.clear();
  };
  for (std::size_t i = 0; i < text.size();) {
    std::size_t before = i;
    // next_scalar moves i past one character, and the original bytes between before and i are what
    // gets copied.
    char32_t c = text::next_scalar(text, i);
    if (text::is_white_space(c)) flush();
    else word.append(text.substr(before, i - before));
  }
  // The last word has no white space after it to trigger the flush.
  flush();
  return out;
}

std::string message_text(const IrcLine& line) {
  std::string_view text = line.trailing.value_or("");
  // The literal is split because a hex escape takes every hex digit that follows, and the "AC" of
  // "ACTION" would be read as part of it. The whole prefix is 8 bytes long.
  constexpr std::string_view kAction =
      "\x01"
      "ACTION ";
  if (text.size() >= 8 && text.starts_with(kAction)) {
    text.remove_prefix(8);
    while (!text.empty() && text.back() == '\x01') text.remove_suffix(1);
  }
  return std::string(text);
}

std::optional<engine::ChatEvent> parse_privmsg(const IrcLine& line) {
  auto sender = irc_login(line);
  if (!sender) return std::nullopt;
  std::string text = message_text(line);
  const auto& tags = line.tags;
  // The order decides when a line carries several marks: positive bits make it a cheer even if a
  // reward id is present. Zero or malformed bits fall through to the next check.
  if (auto bits = irc_tag_value(tags, "bits"); bits && *bits > 0)
    return engine::ChatCheer{sender->user, sender->display_name, without_cheer_words(text), *bits};
  if (auto reward = find_tag(tags, "custom-reward-id"); reward && !reward->value.empty())
    return engine::ChatRedemption{sender->user, sender->display_name, reward->value, std::move(text)};
  engine::ChatMessage chat{sender->user, sender->display_name, std::move(text)};
  // Each role can come from its badge, and all but the broadcaster's from a tag as well; a founder
  // badge counts as a subscriber.
  chat.moderator = tag_is(tags, "mod", "1") || parse_badges(tags, "moderator");
  chat.broadcaster = parse_badges(tags, "broadcaster");
  chat.subscriber =
      tag_is(tags, "subscriber", "1") || parse_badges(tags, "subscriber") || parse_badges(tags, "founder");
  chat.vip = tag_is(tags, "vip", "1") || parse_badges(tags, "vip");
  return chat;
}

// An absent, malformed or zero value becomes 1, so months and gift counts are never 0.
std::uint32_t positive_or_one(const std::vector<IrcTag>& tags, std::string_view key) {
  auto v = irc_tag_value(tags, key);
  return v && *v > 0 ? *v : 1;
}

// The sender here is the giver; the event has no message.
std::optional<engine::ChatEvent> gift(const IrcLine& line, std::uint32_t count) {
  auto sender = irc_login(line);
  if (!sender) return std::nullopt;
  return engine::ChatSub{sender->user, sender->display_name, "", 1, count, true};
}

std::optional<engine::ChatEvent> parse_usernotice(const IrcLine& line) {
  auto id_tag = find_tag(line.tags, "msg-id");
  if (!id_tag) return std::nullopt;
  const std::string& id = id_tag->value;
  const auto& tags = line.tags;
  if (id == "sub" || id == "resub" || id == "giftpaidupgrade" || id == "primepaidupgrade" ||
      id == "anongiftpaidupgrade") {
    auto sender = irc_login(line);
    if (!sender) return std::nullopt;
    return engine::ChatSub{sender->user,
                           sender->display_name,
                           text::trim(line.trailing.value_or("")),
                           positive_or_one(tags, "msg-param-cumulative-months"),
                           1,
                           false};
  }
  if (id == "subgift" || id == "anonsubgift") {
    // One gift of a community gift: its "submysterygift" line already counts it.
    if (find_tag(tags, "msg-param-community-gift-id")) return std::nullopt;
    return gift(line, 1);
  }
  // A community gift of 5 gives one event with a count of 5.
  if (id == "submysterygift" || id == "anonsubmysterygift")
    return gift(line, positive_or_one(tags, "msg-param-mass-gift-count"));
  if (id == "raid") {
    auto login = find_tag(tags, "msg-param-login");
    // The raid's own login parameter goes before the general login tag; when it is absent or
    // empty, irc_login falls back to its usual order.
    auto sender = irc_login(line, login ? std::optional<std::string_view>(login->value) : std::nullopt);
    if (!sender) return std::nullopt;
    return engine::ChatRaid{sender->user, sender->display_name,
                            irc_tag_value(tags, "msg-param-viewerCount").value_or(0)};
  }
  return std::nullopt;
}

}  // namespace

IrcTag next_irc_token(std::string_view piece) {
  auto eq = piece.find('=');
  // Without "=", substr takes the whole piece as the key and the value stays empty.
  IrcTag tag{piece.substr(0, eq), {}};
  if (eq == std::string_view::npos) return tag;
  std::string_view raw = piece.substr(eq + 1);
  tag.value.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\') {
      tag.value += raw[i];
      continue;
    }
    if (++i == raw.size()) break;  // a lone backslash at the end is dropped
    switch (raw[i]) {
      case ':': tag.value += ';'; break;
      case 's': tag.value += ' '; break;
      case 'r': tag.value += '\r'; break;
      case 'n': tag.value += '\n'; break;
      // An unknown escape loses its backslash and keeps the character, which also turns a doubled
      // backslash into one.
      default: tag.value += raw[i];
    }
  }
  return tag;
}

// Consumes the line from the front: tags, prefix, then command and parameters. Tags or a prefix
// with no space after them leave no room for a command, so the line is refused.
std::optional<IrcLine> split_irc_line(std::string_view raw) {
  while (!raw.empty() && (raw.back() == '\r' || raw.back() == '\n')) raw.remove_suffix(1);
  if (raw.empty()) return std::nullopt;
  IrcLine line;
  auto skip_spaces = [&] {
    while (!raw.empty() && raw.front() == ' ') raw.remove_prefix(1);
  };
  if (raw.front() == '@') {
    auto space = raw.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    std::string_view section = raw.substr(1, space - 1);
    raw.remove_prefix(space);
    while (!section.empty()) {
      // Splitting comes before unescaping: a semicolon inside a value arrives as "\:" and becomes
      // ";" only in next_irc_token, so it cannot split the tag.
      auto semi = section.find(';');
      auto piece = section.substr(0, semi);
      if (!piece.empty()) line.tags.push_back(next_irc_token(piece));
      if (semi == std::string_view::npos) break;
      section.remove_prefix(semi + 1);
    }
    skip_spaces();
  }
  if (!raw.empty() && raw.front() == ':') {
    auto space = raw.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    std::string_view prefix = raw.substr(1, space - 1);
    // "nick!user@host" gives "nick"; a prefix with neither mark is taken whole.
    line.nick = prefix.substr(0, prefix.find_first_of("!@"));
    raw.remove_prefix(space);
    skip_spaces();
  }
  std::string_view head = raw;
  // Only the first " :" separates, so "PRIVMSG #c :hi :)" keeps "hi :)" as its trailing text. The
  // prefix, which has a colon of its own, is already gone.
  if (auto cut = raw.find(" :"); cut != std::string_view::npos) {
    head = raw.substr(0, cut);
    line.trailing = raw.substr(cut + 2);
  }
  bool first = true;
  while (!head.empty()) {
    auto space = head.find(' ');
    auto word = head.substr(0, space);
    // Repeated spaces produce empty words, which must not be taken for the command or a parameter.
    if (!word.empty()) {
      if (first) line.command = word;
      else line.params.push_back(word);
      first = false;
    }
    if (space == std::string_view::npos) break;
    head.remove_prefix(space + 1);
  }
  // Still true only if no word was found, so a returned line has a command.
  if (first) return std::nullopt;
  return line;
}

std::optional<std::uint32_t> irc_tag_value(const std::vector<IrcTag>& tags, std::string_view key) {
  auto t = find_tag(tags, key);
  if (!t) return std::nullopt;
  std::string_view v = t->value;
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (!ascii_digit(c)) return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after every digit, so n is at most UINT32_MAX before the next multiplication and
    // cannot overflow 64 bits. "4294967296" gives none, not a wrapped 0.
    if (n > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

bool parse_badges(const std::vector<IrcTag>& tags, std::string_view badge) {
  auto t = find_tag(tags, "badges");
  if (!t) return false;
  std::string_view list = t->value;
  for (;;) {
    auto comma = list.find(',');
    auto item = list.substr(0, comma);
    // Compares the whole name before the slash: "subscriber/12" matches "subscriber" but not
    // "sub".
    if (item.substr(0, item.find('/')) == badge) return true;
    if (comma == std::string_view::npos) return false;
    list.remove_prefix(comma + 1);
  }
}

// Tries the given login, then the login tag, then the prefix's nick. The nick comes last because a
// notice sent by the server itself has the server's name there.
std::optional<IrcSender> irc_login(const IrcLine& line, std::optional<std::string_view> precedence) {
  std::optional<std::string_view> login;
  if (precedence && !precedence->empty()) {
    login = precedence;
  } else if (auto t = find_tag(line.tags, "login"); t && !t->value.empty()) {
    login = t->value;
  } else {
    login = line.nick;
  }
  if (!login) return std::nullopt;
  IrcSender s{text::to_lower(*login), {}};
  auto display = find_tag(line.tags, "display-name");
  // An absent or empty display name falls back to the lower-case login.
  s.display_name = display && !display->value.empty() ? display->value : s.user;
  return s;
}

std::optional<engine::ChatEvent> parse_irc_line(const IrcLine& line) {
  if (line.command == "PRIVMSG") return parse_privmsg(line);
  if (line.command == "USERNOTICE") return parse_usernotice(line);
  return std::nullopt;
}

bool is_channel_missing_notice(const IrcLine& line) {
  // A known id settles it; with another id or none, the wording of the trailing text decides.
  if (auto id = find_tag(line.tags, "msg-id")) {
    const auto& v = id->value;
    if (v == "msg_banned" || v == "msg_channel_blocked" || v == "msg_channel_suspended") return true;
  }
  if (!line.trailing) return false;
  return line.trailing->find("does not exist") != std::string_view::npos ||
         line.trailing->find("has been suspended") != std::string_view::npos;
}

}  // namespace qb::twitch
