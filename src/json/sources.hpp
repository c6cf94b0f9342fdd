#pragma once
// The three inputs the record readers run over, with one protocol so that every record is
// read by one algorithm: a parsed value (keys in byte order, no positions), JSON text
// (document order, duplicates, positions, budget) and buffered content (read order with
// duplicates; errors carry the end of the union they came from). Used by record.hpp.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/content.hpp"
#include "json/error.hpp"
#include "json/text_reader.hpp"
#include "json/value.hpp"

namespace qb::json {

enum class Shape : std::uint8_t { object, array };
// What an opening accepts: a record takes both shapes, a list only arrays, a map only objects.
enum class Accept : std::uint8_t { record, list, map };

// A number in its class, as every source hands it over.
struct Number {
  enum class Class : std::uint8_t { u64, i64, f64 };
  Class cls = Class::u64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  Found found() const;
};

class ValueIn {
 public:
  // `owned`: the caller gave the value up and texts may be moved out of it.
  ValueIn(const Value& v, bool owned) : v_(&v), owned_(owned) {}

  Error here(Error e) const { return e; }
  Found found() const { return Found::of(*v_); }
  Expected<bool> take_null() const { return v_->is_null(); }
  Expected<bool> boolean(std::string_view expected);
  Expected<std::string> string(std::string_view expected);
  Expected<Number> number(std::string_view expected);
  // An enumeration word: a string, or an object with one member whose value is null.
  Expected<std::size_t> word(std::span<const std::string_view> words);
  // The tag of a union: a string naming a variant.
  Expected<std::size_t> tag(std::span<const std::string_view> words);
  Expected<Content> buffer();

  // Opens a record, list or map, or refuses the value against `expected`.
  Expected<Shape> open(std::string_view expected, Accept accept = Accept::record);
  Expected<bool> next_key(std::string_view& key);
  Expected<bool> next_element();
  // How many elements the opened array holds, so a list can be sized once.
  std::size_t elements_hint() const { return v_->as_array().size(); }
  ValueIn value() const { return ValueIn(*cur_, owned_); }
  Expected<void> skip() { return {}; }
  Error duplicate(std::string_view key) const { return duplicate_field(key); }
  Error missing(std::string_view key) const { return missing_field(key); }
  Error short_array(std::size_t count, std::string_view text) const { return invalid_length(count, text); }
  // Elements left over after `consumed`: "invalid length {all}, expected fewer elements in array".
  Expected<void> end_array(std::size_t consumed);
  void close() {}

 private:
  const Value* v_;
  bool owned_;
  const Value* cur_ = nullptr;
  Object::const_iterator it_{};
  std::size_t index_ = 0;
  bool started_ = false;
};

class TextIn {
 public:
  explicit TextIn(TextReader& r) : r_(&r) {}

  Error here(Error e) const { return r_->here(std::move(e)); }
  Expected<bool> boolean(std::string_view expected);
  Expected<std::string> string(std::string_view expected);
  Expected<Number> number(std::string_view expected);
  // Consumes a null when one stands next.
  Expected<bool> take_null();
  Expected<std::size_t> word(std::span<const std::string_view> words);
  Expected<std::size_t> tag(std::span<const std::string_view> words);
  Expected<Content> buffer() { return Content::read(*r_); }

  Expected<Shape> open(std::string_view expected, Accept accept = Accept::record);
  Expected<bool> next_key(std::string_view& key);
  Expected<bool> next_element();
  // Text is read once, front to back: the count is not known ahead.
  std::size_t elements_hint() const { return 0; }
  TextIn value() const { return TextIn(*r_); }
  Expected<void> skip() { return r_->skip_value(); }
  Error duplicate(std::string_view key) const { return r_->at(r_->after_key(), duplicate_field(key)); }
  Error missing(std::string_view key) const { return r_->here(missing_field(key)); }
  Error short_array(std::size_t count, std::string_view text) const { return r_->here(invalid_length(count, text)); }
  Expected<void> end_array(std::size_t consumed);
  void close() { r_->leave(); }
  // Where the value just read ended (the union's end for its buffered remainder).
  std::size_t end_offset() const { return r_->offset(); }

  TextReader& reader() const { return *r_; }

 private:
  TextReader* r_;
  bool first_ = true;
};

// Asks the kernel for huge pages over the whole 2 MiB pages of a fresh, untouched allocation:
// a list of thousands of large records is written through at once, and faulting it in 4 KiB at
// a time cost more than reading the text it came from.
void prefer_huge_pages(void* data, std::size_t bytes);

// Where errors of a buffered remainder point: the end of the union in its text, worked out
// only when an error needs it (counting lines on every union would be quadratic).
struct EndMark {
  const TextReader* reader = nullptr;
  std::size_t offset = 0;
  std::optional<Position> position;

  std::optional<Position> resolve() const {
    if (reader) return reader->position_of(offset);
    return position;
  }
};

class ContentIn {
 public:
  ContentIn(const Content& c, EndMark end) : c_(&c), end_(end) {}

  Error here(Error e) const {
    e.position = end_.resolve();
    return e;
  }
  Found found() const { return found_of(*c_); }
  Expected<bool> take_null() const { return c_->is_null(); }
  Expected<bool> boolean(std::string_view expected);
  Expected<std::string> string(std::string_view expected);
  Expected<Number> number(std::string_view expected);
  // Like the value form, but the member value may also be an empty object.
  Expected<std::size_t> word(std::span<const std::string_view> words);
  Expected<std::size_t> tag(std::span<const std::string_view> words);
  Expected<Content> buffer() { return *c_; }

  Expected<Shape> open(std::string_view expected, Accept accept = Accept::record);
  Expected<bool> next_key(std::string_view& key);
  Expected<bool> next_element();
  std::size_t elements_hint() const { return c_->as_array().size(); }
  ContentIn value() const { return ContentIn(*cur_, end_); }
  Expected<void> skip() { return {}; }
  Error duplicate(std::string_view key) const { return here(duplicate_field(key)); }
  Error missing(std::string_view key) const { return here(missing_field(key)); }
  Error short_array(std::size_t count, std::string_view text) const { return here(invalid_length(count, text)); }
  // Left over: "invalid length {all}, expected {consumed} elements in sequence".
  Expected<void> end_array(std::size_t consumed);
  void close() {}
  EndMark end_mark() const { return end_; }

 private:
  const Content* c_;
  EndMark end_;
  const Content* cur_ = nullptr;
  std::size_t index_ = 0;
};

}  // namespace qb::json
