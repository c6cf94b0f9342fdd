#pragma once
// A pull reader over JSON text: document order, positions, iterative skipping and a nesting
// budget. Strings must be valid UTF-8. Positions follow one rule: line = 1 + line feeds before
// the byte, column = the byte's 1-based offset in its line; at the end of the text the last
// byte counts (an empty text is line 1 column 0).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/error.hpp"

namespace qb::json {

// One token at the read position. Strings view the text or the reader's scratch buffer and
// stay valid until the next string is read.
struct Token {
  enum class Kind : std::uint8_t { null, boolean, u64, i64, f64, string, array_start, object_start };
  Kind kind = Kind::null;
  bool b = false;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  std::string_view s;
  std::size_t start = 0;  // offset of the token's first byte

  Found found() const;  // its description; arrays and objects as "sequence" and "map"
};

class TextReader {
 public:
  static constexpr int kDepthBudget = 128;  // at most 127 levels are entered

  explicit TextReader(std::string_view text) : text_(text) {}

  std::string_view text() const { return text_; }
  std::size_t offset() const { return pos_; }
  bool at_end() { return peek() < 0; }

  // Skips blanks (space, tab, LF, CR); the next byte without consuming it, or -1 at the end.
  int peek() {
    // Every blank is at most a space: anything above needs no further look.
    if (pos_ < text_.size() && static_cast<unsigned char>(text_[pos_]) > ' ')
      return static_cast<unsigned char>(text_[pos_]);
    return skip_blanks();
  }
  // Consumes `c` when it is the next non-blank byte.
  bool consume(char c) {
    if (peek() != static_cast<unsigned char>(c)) return false;
    ++pos_;
    return true;
  }
  // The position rule for the byte at `offset`.
  Position position_of(std::size_t offset) const;
  // Attaches the position of `offset`.
  Error at(std::size_t offset, Error e) const;
  // Attaches the position of the next unread byte (the byte just after what was read).
  Error here(Error e) const { return at(pos_, std::move(e)); }

  // Reads a scalar, or recognises (without consuming) the bracket that opens an array or
  // object. Syntax errors carry their position.
  Expected<Token> token();
  // Reads a string value (after blanks); anything else is an invalid-type error against
  // `expected`, positioned by the rule for refused values.
  Expected<std::string_view> string(std::string_view expected);

  // Spends one level of the nesting budget ("recursion limit exceeded" at the bracket), then
  // consumes the '[' or '{' at the read position.
  Expected<void> enter();
  void leave() { ++budget_; }

  // Object members. `first` is true for the first call after `enter()` on a '{'. Gives false
  // after consuming the closing brace. After a key, the colon is consumed and the value is
  // next; `after_key()` is the first non-blank byte after the key (duplicate-key errors).
  Expected<bool> next_key(bool first, std::string_view& key);
  std::size_t after_key() const { return after_key_; }
  // Array elements, likewise; gives false after consuming the closing bracket.
  Expected<bool> next_element(bool first);
  // After the last expected element: the closing bracket, else "trailing comma" /
  // "trailing characters" at the first surplus byte.
  Expected<void> end_array();

  // The number of elements of the array just entered that are arrays or objects, by a scan that
  // moves nothing and checks nothing beyond brackets and strings: a hint for sizing a list of
  // records once, exact for well-formed text.
  std::size_t count_elements() const;
  // A guess of the same from the first part of the array alone, with room to spare for
  // elements that grow along it: exact when the array ends within that part.
  std::size_t guess_elements() const;

  // Where reading stands, to come back to after a read that is only tried first.
  struct Mark {
    std::size_t pos;
    int budget;
  };
  Mark mark() const { return {pos_, budget_}; }
  void rewind(Mark m) { pos_ = m.pos, budget_ = m.budget; }

  // Whether lists of records try the quick pass (json/fast_text.hpp) on each record first; off,
  // only the careful reader runs (tests and fuzzing hold the two to the same results).
  bool quick_pass() const { return quick_pass_; }
  void set_quick_pass(bool on) { quick_pass_ = on; }

  // Passes over one well-formed value without the nesting budget and without recursion.
  Expected<void> skip_value();
  // Only blanks may follow: else "trailing characters" at the first other byte.
  Expected<void> finish();

 private:
  friend class FastText;
  int skip_blanks();
  Expected<std::string_view> read_string_body(std::size_t quote);
  Expected<Token> read_number(std::size_t start);
  Expected<void> read_literal(std::string_view word, std::size_t start);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t after_key_ = 0;
  int budget_ = kDepthBudget;
  bool quick_pass_ = true;
  // The quick pass's last step over a line break and indent at each depth it enters.
  std::uint8_t indents_[24] = {};
  std::string scratch_;
};

}  // namespace qb::json
