/*
 * Works on UTF-8 by decoding one scalar at a time and copying the original bytes, so a cut does
 * not split a character. sanitize_speech_text runs a fixed chain: notes, then split into words,
 * links, blocked words, and long repeats last. Blocked words are compared through keys,
 * lower-cased runs of letters and digits with look-alikes folded, while the removal itself uses
 * byte offsets into the text. truncate_text stands apart and shares only the trimming of trailing
 * white space.
 */
#include "engine/speech_clean.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "text/text.hpp"

namespace qb::engine {
namespace {

bool is_alnum(char32_t c) { return text::is_alphabetic(c) || text::is_numeric(c); }

// `end` is the byte just past the last scalar that is not white space, so a text of white space
// alone gives the empty text.
std::string trim_end(std::string_view s) {
  std::size_t end = 0, i = 0;
  while (i < s.size()) {
    char32_t c = text::next_scalar(s, i);
    if (!text::is_white_space(c)) end = i;
  }
  return std::string(s.substr(0, end));
}

// Each look-alike character and the ASCII letter it stands for.
constexpr std::pair<char32_t, char> kLookalikes[] = {
    {U'4', 'a'},   {0x0251, 'a'}, {0x03B1, 'a'}, {0x0430, 'a'}, {0x1D00, 'a'}, {0x0299, 'b'}, {0x03B2, 'b'},
    {0x0432, 'b'}, {0x0441, 'c'}, {0x1D04, 'c'}, {0x0501, 'd'}, {0x1D05, 'd'}, {U'3', 'e'},   {0x025B, 'e'},
    {0x03B5, 'e'}, {0x0435, 'e'}, {0x1D07, 'e'}, {0xA730, 'f'}, {0x0261, 'g'}, {0x0262, 'g'}, {0x029C, 'h'},
    {0x043D, 'h'}, {0x04BB, 'h'}, {U'1', 'i'},   {0x0269, 'i'}, {0x026A, 'i'}, {0x03B9, 'i'}, {0x0456, 'i'},
    {0x0458, 'j'}, {0x1D0A, 'j'}, {0x03BA, 'k'}, {0x043A, 'k'}, {0x1D0B, 'k'}, {0x029F, 'l'}, {0x03BC, 'm'},
    {0x043C, 'm'}, {0x1D0D, 'm'}, {0x0274, 'n'}, {U'0', 'o'},   {0x03BF, 'o'}, {0x043E, 'o'}, {0x1D0F, 'o'},
    {0x03C1, 'p'}, {0x0440, 'p'}, {0x1D18, 'p'}, {0x051B, 'q'}, {0xA7AF, 'q'}, {0x0280, 'r'}, {U'5', 's'},
    {0x0455, 's'}, {0xA731, 's'}, {U'7', 't'},   {0x03C4, 't'}, {0x0442, 't'}, {0x1D1B, 't'}, {0x03C5, 'u'},
    {0x1D1C, 'u'}, {0x03BD, 'v'}, {0x1D20, 'v'}, {0x03C9, 'w'}, {0x051D, 'w'}, {0x1D21, 'w'}, {0x03C7, 'x'},
    {0x0445, 'x'}, {0x028F, 'y'}, {0x0443, 'y'}, {0x1D22, 'z'},
};

// Lower-casing comes first because the table lists small letters: "H3LL0" becomes "h3ll0", then
// "hello". Blocked entries pass through here too, so a digit in an entry still meets the same
// digit in the text.
std::string match_key(std::string_view run) {
  std::string lower = text::to_lower(run), out;
  for (std::size_t i = 0; i < lower.size();) {
    char32_t c = text::next_scalar(lower, i);
    auto it = std::find_if(std::begin(kLookalikes), std::end(kLookalikes), [&](auto& p) { return p.first == c; });
    if (it != std::end(kLookalikes)) out += it->second;
    else text::append_utf8(out, c);
  }
  return out;
}

// `start` and `end` are byte offsets into the original text, `end` exclusive. `key` can differ in
// length from that span, so it must not be used to compute offsets.
struct Run {
  std::size_t start, end;
  std::string key;
};

std::vector<Run> alnum_runs(std::string_view s) {
  constexpr std::size_t kNone = std::string_view::npos;
  std::vector<Run> runs;
  std::size_t start = kNone;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t before = i;
    char32_t c = text::next_scalar(s, i);
    if (is_alnum(c)) {
      if (start == kNone) start = before;
    } else if (start != kNone) {
      // `before` is the offset of the separator just read, which makes it the exclusive end of the
      // run.
      runs.push_back({start, before, match_key(s.substr(start, before - start))});
      start = kNone;
    }
  }
  // A run that reaches the end of the text meets no separator, so it is closed here.
  if (start != kNone) runs.push_back({start, s.size(), match_key(s.substr(start))});
  return runs;
}

std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t before = i;
    char32_t c = text::next_scalar(s, i);
    if (text::is_white_space(c)) {
      if (!cur.empty()) out.push_back(std::move(cur));
      // A moved-from string has no promised content, so it is emptied before the next word.
      cur.clear();
    } else {
      cur.append(s.substr(before, i - before));
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

std::string join(const std::vector<std::string>& ws) {
  std::string out;
  for (const auto& w : ws) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Takes one word without white space. Leading punctuation is skipped, so a link in brackets is
// still found; then a known prefix decides, or else the shape of the host before the first slash.
// "(foo.bar/baz)" gives host "foo.bar" and is a link; "3.50" is not, its ending being no letters,
// nor is "e.g.", whose ending is a single letter.
bool is_link(std::string_view word) {
  std::size_t i = 0;
  while (i < word.size()) {
    std::size_t before = i;
    if (is_alnum(text::next_scalar(word, i))) {
      i = before;
      break;
    }
  }
  std::string w = text::ascii_lower(word.substr(std::min(i, word.size())));
  if (w.starts_with("http://") || w.starts_with("https://") || w.starts_with("www.")) return true;
  std::string_view host = std::string_view(w).substr(0, w.find('/'));
  while (!host.empty() && !ascii_alnum(host.back())) host.remove_suffix(1);
  auto dot = host.find('.', 1);
  if (host.empty() || dot == std::string_view::npos) return false;
  auto last = host.rfind('.');
  auto name = host.substr(0, last), tld = host.substr(last + 1);
  // Only ASCII letters, digits, hyphens and dots pass, so a host with other letters counts as a
  // link only through the prefixes above.
  if (!std::all_of(name.begin(), name.end(), [](char c) { return ascii_alnum(c) || c == '-' || c == '.'; }))
    return false;
  return tld.size() >= 2 && std::all_of(tld.begin(), tld.end(), [](char c) { return (c >= 'a' && c <= 'z'); });
}

// "a[[b]]c" becomes "ac". A note that is never closed takes the rest of the text with it.
std::string remove_notes(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  for (;;) {
    auto open = s.find("[[", i);
    if (open == std::string_view::npos) {
      out.append(s.substr(i));
      return out;
    }
    out.append(s.substr(i, open - i));
    // The search starts past the opening brackets, and the next round starts past the closing
    // ones, so `i` moves forward each time.
    auto close = s.find("]]", open + 2);
    if (close == std::string_view::npos) return out;
    i = close + 2;
  }
}

// Joins the keys of neighbouring runs and looks the result up, so separators do not hide a word.
// With the key "bad", "so b.a-d!" has the runs so, b, a, d; the last three match and "so !" is
// left. A match covers whole runs, so "badge" stays.
std::string remove_blocked(const std::string& s, const std::vector<std::string>& keys, std::size_t longest) {
  auto runs = alnum_runs(s);
  std::string out;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < runs.size();) {
    std::string candidate;
    std::optional<std::size_t> match;
    for (std::size_t j = i; j < runs.size(); ++j) {
      candidate += runs[j].key;
      // `longest` is the byte size of the longest key: a longer candidate cannot match, which ends
      // the inner loop early.
      if (candidate.size() > longest) break;
      // The loop goes on after a hit, so the longest phrase starting at run `i` wins.
      if (std::find(keys.begin(), keys.end(), candidate) != keys.end()) match = j;
    }
    if (!match) {
      ++i;
      continue;
    }
    // Copies what lies between the previous match and this one, separators included; `copied`
    // marks how far the source has been dealt with.
    out.append(s, copied, runs[i].start - copied);
    copied = runs[*match].end;
    i = *match + 1;
  }
  out.append(s, copied);
  return out;
}

std::string shorten_repeats(std::string_view s) {
  std::string out;
  char32_t prev = 0;
  int repeat = 0;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t before = i;
    char32_t c = text::next_scalar(s, i);
    // The `repeat > 0` test keeps the initial `prev` from counting as a character already read.
    repeat = (repeat > 0 && c == prev) ? repeat + 1 : 1;
    prev = c;
    if (repeat <= 3) out.append(s.substr(before, i - before));
  }
  return out;
}

}  // namespace

// Counts code points, not bytes. With "hello big world", 9 ends right before a space and keeps
// "hello big", while 7 falls inside "big" and goes back to "hello".
std::string truncate_text(std::string_view text, std::size_t n) {
  if (text::code_points(text) <= n) return std::string(text);
  std::size_t cut = text::first_scalars(text, n).size();
  std::size_t after = cut;
  // The text has more than `n` code points here, so there is one to read after the cut.
  char32_t next = text::next_scalar(text, after);
  if (text::is_white_space(next)) return trim_end(text.substr(0, cut));
  auto space = text.substr(0, cut).rfind(' ');
  // A single word longer than the limit has no space to go back to and is cut inside.
  if (space == std::string_view::npos) return trim_end(text.substr(0, cut));
  return trim_end(text.substr(0, space));
}

std::string sanitize_speech_text(std::string_view input, const std::vector<std::string>& blocked_words) {
  std::vector<std::string> keys;
  std::size_t longest = 0;
  for (const auto& entry : blocked_words) {
    std::string key;
    for (const auto& r : alnum_runs(entry)) key += r.key;
    // An entry without letters or digits has no key. If no entry has one, `longest` stays 0 and
    // the blocked-word pass is skipped.
    if (key.empty()) continue;
    longest = std::max(longest, key.size());
    keys.push_back(std::move(key));
  }
  std::vector<std::string> kept;
  // Notes go before the split, since a note may hold spaces and would fall apart into words.
  for (auto& w : words(remove_notes(input)))
    if (!is_link(w)) kept.push_back(std::move(w));
  std::string s = join(kept);
  // A removed word leaves the spaces on both sides of it, so the text is split and joined once
  // more.
  if (longest > 0) s = join(words(remove_blocked(s, keys, longest)));
  return shorten_repeats(s);
}

}  // namespace qb::engine
