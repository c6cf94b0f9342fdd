// Placeholder bodies so that users can build against the headers; replaced piece by piece.
#include "json/json.hpp"

namespace qb::json {
namespace {
// The one failure every unfinished reader returns. It goes through custom(), so it carries a
// message and no position.
Error todo() { return custom("json: not implemented yet"); }
}  // namespace

// Widens any number to double. Integers above 2^53 may be rounded, since a double has 53 bits of
// precision: 9007199254740993 becomes 9007199254740992. Every kind but the two integer ones goes
// to as_f64(), so call this only on a value known to be a number.
double Value::as_number() const {
  switch (kind()) {
    case Kind::u64: return static_cast<double>(as_u64());
    case Kind::i64: return static_cast<double>(as_i64());
    default: return as_f64();
  }
}
// A null pointer means either "not an object" or "no such key"; a member that is present with a
// null value gives a pointer to that null. The pointer leads into the object itself, so it must
// not outlive the member.
const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  auto it = as_object().find(key);
  return it == as_object().end() ? nullptr : &it->second;
}
// std::as_const picks the const overload; without it this function would call itself for ever.
// Casting the const away again is sound because *this is not const here.
Value* Value::find(std::string_view key) { return const_cast<Value*>(std::as_const(*this).find(key)); }
// Writing through a null value turns it into an object first, so v["a"]["b"] on a null v builds
// both levels. A missing key is inserted with a null value, which means that merely reading
// through this operator can add a member; use find() to look without changing.
Value& Value::operator[](std::string_view key) {
  if (is_null()) v_ = Object{};
  auto& o = as_object();
  auto it = o.find(key);
  // The key is copied into a std::string only when it is absent. emplace returns a pair whose
  // first part is the iterator to the new member.
  if (it == o.end()) it = o.emplace(std::string(key), Value()).first;
  return it->second;
}
// A null value becomes an empty array first, so a list can be grown from a default Value.
void Value::push_back(Value v) {
  if (is_null()) v_ = Array{};
  as_array().push_back(std::move(v));
}

// Gives the message alone; the position is not part of the text.
std::string Error::text() const { return message; }
// The value is ignored, so every value is described alike.
Found Found::of(const Value&) { return {}; }
std::string Found::describe() const { return "null"; }
std::string describe_float(double) { return {}; }
std::string describe_string(std::string_view) { return {}; }
Error invalid_type(const Found&, std::string_view) { return todo(); }
Error invalid_value(const Found&, std::string_view) { return todo(); }
Error invalid_length(std::size_t, std::string_view) { return todo(); }
Error missing_field(std::string_view) { return todo(); }
Error duplicate_field(std::string_view) { return todo(); }
Error unknown_variant(std::string_view, std::span<const std::string_view>) { return todo(); }
Error custom(std::string message) { return Error{std::move(message), std::nullopt}; }
std::string word_list(std::span<const std::string_view>) { return {}; }
std::string elements_text(std::string_view, std::size_t) { return {}; }

Found Token::found() const { return {}; }
// -1 is the answer for the end of the text, so any text looks empty through this body.
int TextReader::peek() { return -1; }
Position TextReader::position_of(std::size_t) const { return {}; }
// Hands the error back as it came, without setting a position.
Error TextReader::at(std::size_t, Error e) const { return e; }
Expected<Token> TextReader::token() { return unexpected(todo()); }
Expected<std::string_view> TextReader::string(std::string_view) { return unexpected(todo()); }
Expected<void> TextReader::enter() { return unexpected(todo()); }
Expected<bool> TextReader::next_key(bool, std::string_view&) { return unexpected(todo()); }
Expected<bool> TextReader::next_element(bool) { return unexpected(todo()); }
Expected<void> TextReader::end_array() { return unexpected(todo()); }
Expected<void> TextReader::skip_value() { return unexpected(todo()); }
Expected<void> TextReader::finish() { return unexpected(todo()); }

// Both forms give a default Content and take nothing over from the value.
Content Content::from_value(const Value&) { return {}; }
Content Content::from_value(Value&&) { return {}; }
Expected<Content> Content::read(TextReader&) { return unexpected(todo()); }
Value Content::to_value() const { return {}; }
const Content* Content::find(std::string_view) const { return nullptr; }
Found found_of(const Content&) { return {}; }

Found Number::found() const { return {}; }
Expected<bool> ValueIn::boolean(std::string_view) { return unexpected(todo()); }
Expected<std::string> ValueIn::string(std::string_view) { return unexpected(todo()); }
Expected<Number> ValueIn::number(std::string_view) { return unexpected(todo()); }
Expected<std::size_t> ValueIn::word(std::span<const std::string_view>) { return unexpected(todo()); }
Expected<std::size_t> ValueIn::tag(std::span<const std::string_view>) { return unexpected(todo()); }
Expected<Content> ValueIn::buffer() { return unexpected(todo()); }
Expected<Shape> ValueIn::open(std::string_view, bool) { return unexpected(todo()); }
Expected<bool> ValueIn::next_key(std::string_view&) { return unexpected(todo()); }
Expected<bool> ValueIn::next_element() { return unexpected(todo()); }
Expected<void> ValueIn::end_array(std::size_t) { return unexpected(todo()); }

Expected<bool> TextIn::boolean(std::string_view) { return unexpected(todo()); }
Expected<std::string> TextIn::string(std::string_view) { return unexpected(todo()); }
Expected<Number> TextIn::number(std::string_view) { return unexpected(todo()); }
Expected<bool> TextIn::take_null() { return unexpected(todo()); }
Expected<std::size_t> TextIn::word(std::span<const std::string_view>) { return unexpected(todo()); }
Expected<std::size_t> TextIn::tag(std::span<const std::string_view>) { return unexpected(todo()); }
Expected<Shape> TextIn::open(std::string_view, bool) { return unexpected(todo()); }
Expected<bool> TextIn::next_key(std::string_view&) { return unexpected(todo()); }
Expected<bool> TextIn::next_element() { return unexpected(todo()); }
Expected<void> TextIn::end_array(std::size_t) { return unexpected(todo()); }

Expected<bool> ContentIn::boolean(std::string_view) { return unexpected(todo()); }
Expected<std::string> ContentIn::string(std::string_view) { return unexpected(todo()); }
Expected<Number> ContentIn::number(std::string_view) { return unexpected(todo()); }
Expected<std::size_t> ContentIn::word(std::span<const std::string_view>) { return unexpected(todo()); }
Expected<std::size_t> ContentIn::tag(std::span<const std::string_view>) { return unexpected(todo()); }
Expected<Shape> ContentIn::open(std::string_view, bool) { return unexpected(todo()); }
Expected<bool> ContentIn::next_key(std::string_view&) { return unexpected(todo()); }
Expected<bool> ContentIn::next_element() { return unexpected(todo()); }
Expected<void> ContentIn::end_array(std::size_t) { return unexpected(todo()); }

// The append functions leave the string as it was, and the writer's methods below produce no
// output.
void append_string(std::string&, std::string_view) {}
void append_u64(std::string&, std::uint64_t) {}
void append_i64(std::string&, std::int64_t) {}
void append_f32(std::string&, float) {}
void append_f64(std::string&, double) {}
void TextWriter::begin_object() {}
void TextWriter::key(std::string_view) {}
void TextWriter::end_object() {}
void TextWriter::begin_array() {}
void TextWriter::end_array() {}
void TextWriter::null() {}
void TextWriter::boolean(bool) {}
void TextWriter::u64(std::uint64_t) {}
void TextWriter::i64(std::int64_t) {}
void TextWriter::f32(float) {}
void TextWriter::f64(double) {}
void TextWriter::string(std::string_view) {}
void TextWriter::value(const Value&) {}
std::string to_compact(const Value&) { return {}; }
std::string to_pretty(const Value&, std::string_view) { return {}; }

// Fails for every input, well-formed or not.
Expected<Value> parse(std::string_view) { return unexpected(todo()); }
// Each view is turned into a std::string before it is joined. With arg "id", command "open" and
// message "boom" the result is "invalid args `id` for command `open`: boom".
std::string invalid_args(std::string_view arg, std::string_view command, std::string_view message) {
  return "invalid args `" + std::string(arg) + "` for command `" + std::string(command) + "`: " + std::string(message);
}
}  // namespace qb::json
