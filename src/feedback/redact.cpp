/*
 * Removes home paths, credentials, e-mail addresses and long tokens from log text before it goes
 * into a report. redact_log_text first runs the home folder and authorization steps over the whole
 * text, because their values can contain spaces. It then walks the result word by word, with flags
 * that carry a key name or scheme over to the word holding its value. Each remaining word goes
 * through redact_secret_value, which ends in redact_tokens for whatever no other rule claimed.
 */
#include "feedback/redact.hpp"

#include <array>
#include <vector>

#include "text/text.hpp"

namespace qb::feedback {

namespace {

bool is_letter_or_digit(char32_t c) { return text::is_alphabetic(c) || text::is_numeric(c); }
bool one_of(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

// The scalar starting at `i`, and its end.
char32_t scalar_at(std::string_view s, std::size_t i, std::size_t& end) {
  end = i;
  return text::next_scalar(s, end);
}

// The start of the scalar that ends at `i`.
std::size_t scalar_before(std::string_view s, std::size_t i) {
  // Needs i > 0, since i - 1 would wrap; callers loop only while something is left before `i`.
  std::size_t j = i - 1;
  while (j > 0 && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80) --j;
  return j;
}

std::string redact_home(std::string_view text, std::string_view home) {
  while (!home.empty() && (home.back() == '\\' || home.back() == '/')) home.remove_suffix(1);
  // A home of "/" is empty once its slashes are stripped, and so short a prefix would match all
  // over the text.
  if (home.size() <= 2) return std::string(text);
  std::string h(home), fwd(home), back(home), dbl;
  for (auto& c : fwd)
    if (c == '\\') c = '/';
  for (auto& c : back)
    if (c == '/') c = '\\';
  for (char c : h) {
    dbl += c;
    if (c == '\\') dbl += '\\';
  }
  // Logs may write the same folder with either slash or with backslashes doubled by escaping, so
  // all these spellings are searched.
  const std::array<std::string_view, 4> forms = {h, fwd, back, dbl};
  std::string out;
  std::size_t rest = 0;
  for (;;) {
    std::size_t best = std::string_view::npos, best_len = 0;
    for (auto f : forms) {
      auto p = text.find(f, rest);
      if (p == std::string_view::npos) continue;
      // The earliest match wins, and at the same position the longest, so no tail of a longer
      // spelling is left behind.
      if (p < best || (p == best && f.size() > best_len)) {
        best = p;
        best_len = f.size();
      }
    }
    if (best == std::string_view::npos) {
      out.append(text.substr(rest));
      return out;
    }
    out.append(text.substr(rest, best - rest));
    std::size_t after = best + best_len, end;
    char before = best > rest ? text[best - 1] : '\0';
    // A path that opens right after a quote runs to the matching quote, spaces included:
    // "/home/x/My Files/a" in quotes becomes "~/[path]" in the same quotes. Without a quote it
    // ends at white space or closing punctuation. If no end is found, the rest of the text is
    // dropped with it.
    if (before == '"' || before == '\'') {
      end = text.find(before, after);
    } else {
      end = std::string_view::npos;
      for (std::size_t i = after; i < text.size();) {
        std::size_t next;
        char32_t c = scalar_at(text, i, next);
        if (text::is_white_space(c) || (c < 0x80 && one_of(static_cast<char>(c), "\"'),]"))) {
          end = i;
          break;
        }
        i = next;
      }
    }
    if (end == std::string_view::npos) end = text.size();
    out += "~/[path]";
    rest = end;
  }
}

std::size_t find_ascii_icase(std::string_view hay, std::string_view needle, std::size_t from) {
  for (std::size_t i = from; i + needle.size() <= hay.size(); ++i)
    if (text::ascii_iequals(hay.substr(i, needle.size()), needle)) return i;
  return std::string_view::npos;
}

// Replaces runs of at least 32 token characters that mix letters and digits. A 40-letter run or a
// 32-digit number stays, as do shorter runs; other bytes are copied as they are and separate the
// runs.
std::string redact_tokens(std::string_view word) {
  auto token_char = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || one_of(c, "+-=_");
  };
  std::string out;
  for (std::size_t i = 0; i < word.size();) {
    if (!token_char(word[i])) {
      out += word[i++];
      continue;
    }
    std::size_t j = i;
    bool digit = false, letter = false;
    for (; j < word.size() && token_char(word[j]); ++j) {
      digit |= word[j] >= '0' && word[j] <= '9';
      letter |= (word[j] >= 'A' && word[j] <= 'Z') || (word[j] >= 'a' && word[j] <= 'z');
    }
    if (j - i >= 32 && digit && letter) out += "[token]";
    else out.append(word.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace

// Surrounding punctuation is stripped first, so a quoted or bracketed key name is still
// recognised.
bool is_secret_key(std::string_view key) {
  auto keep = [](char32_t c) { return is_letter_or_digit(c) || c == '_'; };
  std::size_t b = 0, e = key.size();
  while (b < e) {
    std::size_t n;
    if (keep(scalar_at(key, b, n))) break;
    b = n;
  }
  while (e > b) {
    std::size_t s = scalar_before(key, e), n;
    if (keep(scalar_at(key, s, n))) break;
    e = s;
  }
  auto kept = key.substr(b, e - b);
  // The settings' own camel-case key names ("freesoundKey", "giphyKey") hold API keys too.
  if (kept.size() > 3 && kept.ends_with("Key")) return true;
  std::string k = text::ascii_lower(kept);
  static constexpr std::array<std::string_view, 12> kNames = {"token",  "secret",    "password", "passwd",
                                                              "apikey", "api_key",   "key",      "code",
                                                              "sig",    "signature", "auth",     "cookie"};
  // A longer key matches by its ending if an underscore precedes the name or the name has more
  // than four letters. "access_key" and "accesstoken" match; "monkey" and "barcode" don't, because
  // "key" and "code" are too short to count without the underscore.
  for (auto name : kNames) {
    if (k == name) return true;
    if (k.size() > name.size() && k.ends_with(name) && (k[k.size() - name.size() - 1] == '_' || name.size() > 4))
      return true;
  }
  return false;
}

std::string redact_authorization(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  constexpr std::string_view kWord = "authorization";
  for (;;) {
    auto at = find_ascii_icase(text, kWord, pos);
    if (at == std::string_view::npos) {
      out.append(text.substr(pos));
      return out;
    }
    std::size_t word_end = at + kWord.size();
    out.append(text.substr(pos, word_end - pos));
    std::size_t run_end = word_end;
    while (run_end < text.size() && one_of(text[run_end], " \"':=")) ++run_end;
    auto run = text.substr(word_end, run_end - word_end);
    // Without a ":" or "=" after the word, or with nothing behind it, there is no value to hide,
    // so "authorization failed" stays readable.
    if (run.empty() || run_end == text.size() || run.find_first_of(":=") == std::string_view::npos) {
      pos = word_end;
      continue;
    }
    out.append(run);
    // The value runs over spaces up to a quote, comma or brace, which takes in both scheme and
    // credential: "Authorization: Bearer abc, next" becomes "Authorization: [redacted], next".
    auto value_end = text.find_first_of("\"',}", run_end);
    if (value_end == std::string_view::npos) value_end = text.size();
    out += "[redacted]";
    pos = value_end;
  }
}

// The first rule that applies decides. The recursive calls get a strictly shorter part of the
// word, so they come to an end.
std::string redact_secret_value(std::string_view word) {
  // E-mail address.
  if (auto at = word.find('@'); at != std::string_view::npos) {
    std::size_t local = at;
    while (local > 0) {
      std::size_t s = scalar_before(word, local), n;
      char32_t c = scalar_at(word, s, n);
      if (!(is_letter_or_digit(c) || (c < 0x80 && one_of(static_cast<char>(c), "%+-._")))) break;
      local = s;
    }
    std::size_t dom_end = at + 1;
    while (dom_end < word.size()) {
      std::size_t n;
      char32_t c = scalar_at(word, dom_end, n);
      if (!(is_letter_or_digit(c) || c == '-' || c == '.')) break;
      dom_end = n;
    }
    while (dom_end > at + 1 && word[dom_end - 1] == '.') --dom_end;
    // Trailing dots were taken off the domain, so a sentence's full stop stays in the text. A
    // domain without an inner dot, as in "user@host", is not treated as an address.
    auto domain = word.substr(at + 1, dom_end - at - 1);
    if (local < at && !domain.empty() && domain.find('.') != std::string_view::npos)
      return std::string(word.substr(0, local)) + "[email]" + redact_secret_value(word.substr(dom_end));
  }
  // Query string.
  if (auto q = word.find('?'); q != std::string_view::npos && word.find('=', q + 1) != std::string_view::npos) {
    // Closing punctuation ends the query and is kept: "cb?code=1)" becomes "cb?[redacted])".
    auto end = word.find_first_of("\"'),]", q + 1);
    if (end == std::string_view::npos) end = word.size();
    return redact_secret_value(word.substr(0, q)) + "?[redacted]" + std::string(word.substr(end));
  }
  // Key and value.
  if (auto sep = word.find_first_of(":="); sep != std::string_view::npos) {
    auto value = word.substr(sep + 1);
    // A value of nothing but closing punctuation hides nothing, so the word is left to the token
    // rule.
    if (!value.empty() && value.find_first_not_of("\"'),}") != std::string_view::npos &&
        is_secret_key(word.substr(0, sep)))
      return std::string(word.substr(0, sep + 1)) + "[redacted]";
  }
  return redact_tokens(word);
}

std::string redact_log_text(std::string_view input, std::optional<std::string_view> home) {
  std::string staged = home ? redact_home(input, *home) : std::string(input);
  staged = redact_authorization(staged);
  std::string_view text = staged;
  std::string out;
  // redact_next hides the following word whatever it is; after_scheme hides it only if it looks
  // like a credential.
  bool redact_next = false, after_scheme = false;
  // Whether the word before was a secret key name on its own ("password = x").
  bool prev_secret_key = false;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t n;
    // White space is copied unchanged, so the text keeps its layout.
    if (text::is_white_space(scalar_at(text, i, n))) {
      out.append(text.substr(i, n - i));
      i = n;
      continue;
    }
    std::size_t end = i;
    while (end < text.size()) {
      std::size_t m;
      if (text::is_white_space(scalar_at(text, end, m))) break;
      end = m;
    }
    auto word = text.substr(i, end - i);
    i = end;
    // Read and cleared at once, so a key name affects only the word directly after it.
    bool was_secret_key = prev_secret_key;
    prev_secret_key = false;
    if (redact_next) {
      out += "[redacted]";
      redact_next = after_scheme = false;
      continue;
    }
    // "Device 1:ab" loses its second word because of the colon, while "Device ready" stays: five
    // bytes and no colon.
    if (after_scheme && (word.size() > 7 || word.find(':') != std::string_view::npos)) {
      out += "[redacted]";
      redact_next = after_scheme = false;
      continue;
    }
    after_scheme = false;
    // For "password = x", the first word sets prev_secret_key, the "=" turns that into
    // redact_next, and "x" comes out as "[redacted]".
    if (text::code_points(word) == 1) {
      // A lone separator after a secret key name still hides the value that follows.
      redact_next = was_secret_key && (word == "=" || word == ":");
    } else {
      if (word == "Device" || (word.size() == 6 && text::ascii_iequals(word, "bearer"))) after_scheme = true;
      if (word.back() == '=' || word.back() == ':') {
        // Covers "password: x", where the separator is attached to the key and the value is the
        // next word.
        redact_next = is_secret_key(word.substr(0, word.size() - 1));
      } else {
        redact_next = false;
        if (was_secret_key && (word.front() == '=' || word.front() == ':')) {
          // "password =hunter2": the separator opens the word.
          out += word.front();
          out += "[redacted]";
          continue;
        }
        // Only a bare name counts here; a word with a separator inside, such as "token=abc", is
        // handled whole by redact_secret_value.
        prev_secret_key = word.find_first_of(":=") == std::string_view::npos && is_secret_key(word);
      }
    }
    out += redact_secret_value(word);
  }
  return out;
}

}  // namespace qb::feedback
