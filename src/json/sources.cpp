/*
 * Answers the record readers' questions (a boolean, a word, the next key) from three sources: a
 * parsed Value, buffered Content, or JSON text read token by token. The node_ templates hold the
 * checks that the first two share; ContentIn passes their errors through here(), ValueIn returns
 * them as they are, and TextIn places its errors through the reader. A container must be opened
 * before it is stepped through, since open resets the position. In the two tree sources each
 * successful step leaves cur_ on the child to read next.
 */
#include "json/sources.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <string>

namespace qb::json {
namespace {

// These overloads give Value and Content one spelling, so the templates below can be written once
// for both.
Found describe_node(const Value& v) { return Found::of(v); }
Found describe_node(const Content& c) { return found_of(c); }
// Returns a reference into the node, so the node must outlive its use. The caller checks that the
// kind is an object first.
const auto& members(const Value& v) { return v.as_object(); }
const auto& members(const Content& c) { return c.as_object(); }

// Compares exactly and returns the position of the first equal word, which callers use as the
// enumerator or alternative number: "b" in {"a", "b"} gives 1.
std::optional<std::size_t> match(std::string_view s, std::span<const std::string_view> words) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == s) return i;
  }
  return std::nullopt;
}

// Nothing is converted: the number 0 or the string "true" is refused like any other wrong kind.
template <class Node>
Expected<bool> node_bool(const Node& v, std::string_view expected) {
  if (v.kind() == Kind::boolean) return v.as_bool();
  return unexpected(invalid_type(describe_node(v), expected));
}

// Keeps the class the node already has and fills only the matching member, so read u, i or f
// according to cls. Range checks are left to the caller.
template <class Node>
Expected<Number> node_number(const Node& v, std::string_view expected) {
  Number n;
  switch (v.kind()) {
    case Kind::u64:
      n.cls = Number::Class::u64;
      n.u = v.as_u64();
      return n;
    case Kind::i64:
      n.cls = Number::Class::i64;
      n.i = v.as_i64();
      return n;
    case Kind::f64:
      n.cls = Number::Class::f64;
      n.f = v.as_f64();
      return n;
    default: return unexpected(invalid_type(describe_node(v), expected));
  }
}

// A word or a one-member object {"word": null}; the buffered form also takes {"word": {}}.
template <class Node>
Expected<std::size_t> node_word(const Node& v, std::span<const std::string_view> words, bool empty_object_unit) {
  if (v.kind() == Kind::string) {
    if (auto i = match(v.as_string(), words)) return *i;
    return unexpected(unknown_variant(v.as_string(), words));
  }
  if (v.kind() != Kind::object) return unexpected(invalid_type(describe_node(v), "string or map"));
  const auto& m = members(v);
  if (m.size() != 1) return unexpected(invalid_value(Found::map(), "map with a single key"));
  // The size check above is what makes begin() valid to dereference.
  const auto& [name, inner] = *m.begin();
  // The name is judged before its content, so {"nope": 1} with an unknown word reports the word
  // and not the 1.
  auto i = match(name, words);
  if (!i) return unexpected(unknown_variant(name, words));
  bool unit =
      inner.kind() == Kind::null || (empty_object_unit && inner.kind() == Kind::object && members(inner).empty());
  if (!unit) return unexpected(invalid_type(describe_node(inner), "unit"));
  return *i;
}

// Stricter than node_word: only a plain string will do, and the {"word": null} form is refused.
template <class Node>
Expected<std::size_t> node_tag(const Node& v, std::span<const std::string_view> words) {
  if (v.kind() != Kind::string) return unexpected(invalid_type(describe_node(v), "variant identifier"));
  if (auto i = match(v.as_string(), words)) return *i;
  return unexpected(unknown_variant(v.as_string(), words));
}

// Accept::map rules out arrays and Accept::list rules out objects; any other setting takes both,
// and the returned Shape tells the caller which way to step.
template <class Node>
Expected<Shape> node_open(const Node& v, std::string_view expected, Accept accept) {
  if (v.kind() == Kind::array && accept != Accept::map) return Shape::array;
  if (v.kind() == Kind::object && accept != Accept::list) return Shape::object;
  return unexpected(invalid_type(describe_node(v), expected));
}

// Gives "1 element in sequence", but "0 elements in sequence" and "3 elements in sequence".
std::string in_sequence(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " element in sequence" : " elements in sequence");
}

// Any kind other than u64 or i64 is taken as floating, so the caller must first make sure the
// token is a number, as TextIn::number does.
Number number_of(const Token& t) {
  Number n;
  if (t.kind == Token::Kind::u64) {
    n.cls = Number::Class::u64;
    n.u = t.u;
  } else if (t.kind == Token::Kind::i64) {
    n.cls = Number::Class::i64;
    n.i = t.i;
  } else {
    n.cls = Number::Class::f64;
    n.f = t.f;
  }
  return n;
}

}  // namespace

Found Number::found() const {
  switch (cls) {
    case Class::u64: return Found::unsigned_int(u);
    case Class::i64: return Found::signed_int(i);
    case Class::f64: break;
  }
  return Found::floating(f);
}

// ---- parsed value ----

Expected<bool> ValueIn::boolean(std::string_view expected) { return node_bool(*v_, expected); }

Expected<std::string> ValueIn::string(std::string_view expected) {
  if (!v_->is_string()) return unexpected(invalid_type(describe_node(*v_), expected));
  // An owned value gives its text away instead of copying it, so the same node can't be read a
  // second time for that text.
  if (owned_) return std::move(const_cast<Value*>(v_)->as_string());
  return v_->as_string();
}

Expected<Number> ValueIn::number(std::string_view expected) { return node_number(*v_, expected); }
Expected<std::size_t> ValueIn::word(std::span<const std::string_view> words) { return node_word(*v_, words, false); }
Expected<std::size_t> ValueIn::tag(std::span<const std::string_view> words) { return node_tag(*v_, words); }

Expected<Content> ValueIn::buffer() {
  // As with string, an owned node is moved from, here with everything below it; a borrowed one is
  // left as it was.
  if (owned_) return Content::from_value(std::move(*const_cast<Value*>(v_)));
  return Content::from_value(*v_);
}

Expected<Shape> ValueIn::open(std::string_view expected, Accept accept) {
  started_ = false;
  index_ = 0;
  return node_open(*v_, expected, accept);
}

// started_ separates the first call, which sets it_ to begin, from later ones, which advance it.
// After a false answer, call open before calling this again, or ++it_ would step past the end. The
// key is a view into the object, so it lasts only as long as the object's own key.
Expected<bool> ValueIn::next_key(std::string_view& key) {
  const auto& o = v_->as_object();
  if (!started_) {
    it_ = o.begin();
    started_ = true;
  } else {
    ++it_;
  }
  if (it_ == o.end()) return false;
  key = it_->first;
  cur_ = &it_->second;
  return true;
}

// cur_ points at the element just passed while index_ is already on the next one, so repeated
// calls at the end keep answering false.
Expected<bool> ValueIn::next_element() {
  const auto& a = v_->as_array();
  if (index_ >= a.size()) return false;
  cur_ = &a[index_++];
  return true;
}

// Refuses leftovers only: 5 elements with 3 consumed is an error that reports length 5. Too few
// elements must be noticed by the caller when next_element answers false.
Expected<void> ValueIn::end_array(std::size_t consumed) {
  std::size_t all = v_->as_array().size();
  if (all > consumed) return unexpected(invalid_length(all, "fewer elements in array"));
  return {};
}

// ---- buffered content ----

Expected<bool> ContentIn::boolean(std::string_view expected) {
  auto r = node_bool(*c_, expected);
  if (!r) return unexpected(here(std::move(r.error())));
  return r;
}

Expected<std::string> ContentIn::string(std::string_view expected) {
  if (c_->kind() != Kind::string) return unexpected(here(invalid_type(describe_node(*c_), expected)));
  // Copies, since the content is only borrowed here and stays readable afterwards.
  return c_->as_string();
}

Expected<Number> ContentIn::number(std::string_view expected) {
  auto r = node_number(*c_, expected);
  if (!r) return unexpected(here(std::move(r.error())));
  return r;
}

Expected<std::size_t> ContentIn::word(std::span<const std::string_view> words) {
  // The true lets {"word": {}} pass as well, which ValueIn::word refuses.
  auto r = node_word(*c_, words, true);
  if (!r) return unexpected(here(std::move(r.error())));
  return r;
}

Expected<std::size_t> ContentIn::tag(std::span<const std::string_view> words) {
  auto r = node_tag(*c_, words);
  if (!r) return unexpected(here(std::move(r.error())));
  return r;
}

Expected<Shape> ContentIn::open(std::string_view expected, Accept accept) {
  index_ = 0;
  auto r = node_open(*c_, expected, accept);
  if (!r) return unexpected(here(std::move(r.error())));
  return r;
}

// Walks the members by index in their stored order. read_union appends every member it buffers, so
// a repeated key comes out twice and the record reader can notice it.
Expected<bool> ContentIn::next_key(std::string_view& key) {
  const auto& m = c_->as_object();
  if (index_ >= m.size()) return false;
  key = m[index_].first;
  cur_ = &m[index_].second;
  ++index_;
  return true;
}

Expected<bool> ContentIn::next_element() {
  const auto& e = c_->as_array();
  if (index_ >= e.size()) return false;
  cur_ = &e[index_++];
  return true;
}

Expected<void> ContentIn::end_array(std::size_t consumed) {
  std::size_t all = c_->as_array().size();
  // The expected length is what the reader consumed: 5 elements with 3 consumed reports 5 against
  // "3 elements in sequence".
  if (all > consumed) return unexpected(here(invalid_length(all, in_sequence(consumed))));
  return {};
}

// ---- JSON text ----

namespace {
// A refused value is positioned at its opening bracket, a refused scalar just after it.
Error refuse(TextReader& r, const Token& t, std::string_view expected) {
  if (t.kind == Token::Kind::array_start || t.kind == Token::Kind::object_start) {
    return r.at(t.start, invalid_type(t.found(), expected));
  }
  return r.here(invalid_type(t.found(), expected));
}
}  // namespace

Expected<bool> TextIn::boolean(std::string_view expected) {
  auto t = r_->token();
  if (!t) return unexpected(std::move(t.error()));
  if (t->kind == Token::Kind::boolean) return t->b;
  return unexpected(refuse(*r_, *t, expected));
}

Expected<std::string> TextIn::string(std::string_view expected) {
  // The reader checks the kind itself and builds the error from expected, so refuse isn't needed
  // here.
  auto s = r_->string(expected);
  if (!s) return unexpected(std::move(s.error()));
  return std::string(*s);
}

Expected<Number> TextIn::number(std::string_view expected) {
  auto t = r_->token();
  if (!t) return unexpected(std::move(t.error()));
  // This check is the guard number_of relies on.
  if (t->kind == Token::Kind::u64 || t->kind == Token::Kind::i64 || t->kind == Token::Kind::f64) return number_of(*t);
  return unexpected(refuse(*r_, *t, expected));
}

// Only null starts with n in JSON, so one peeked character decides. False means no token was taken
// and the caller can go on to read the value; true means the null is already consumed.
Expected<bool> TextIn::take_null() {
  if (r_->peek() != 'n') return false;
  auto t = r_->token();
  if (!t) return unexpected(std::move(t.error()));
  return true;
}

// Takes "word" or {"word": null}, stepping through the object by hand so that each place the text
// can end or go wrong has its own message. A negative peek means the text has ended.
Expected<std::size_t> TextIn::word(std::span<const std::string_view> words) {
  auto fail = [&](const char* m) { return unexpected(r_->here(custom(m))); };
  int c = r_->peek();
  if (c < 0) return fail("EOF while parsing a value");
  if (c == '"') {
    auto s = r_->string("a string");
    if (!s) return unexpected(std::move(s.error()));
    if (auto i = match(*s, words)) return *i;
    return unexpected(r_->here(unknown_variant(*s, words)));
  }
  if (c != '{') return fail("expected value");
  // enter takes the brace too, so the next peek sees the first character inside. It is paired with
  // the leave() after the closing brace.
  if (auto e = r_->enter(); !e) return unexpected(std::move(e.error()));
  c = r_->peek();
  if (c == '}') return fail("expected value");
  if (c < 0) return fail("EOF while parsing an object");
  if (c != '"') return fail("key must be a string");
  auto name = r_->string("a string");
  if (!name) return unexpected(std::move(name.error()));
  // Looked up before reading on, so an unknown word is reported ahead of a missing colon or a bad
  // value after it.
  auto i = match(*name, words);
  if (!i) return unexpected(r_->here(unknown_variant(*name, words)));
  c = r_->peek();
  if (c < 0) return fail("EOF while parsing an object");
  if (!r_->consume(':')) return fail("expected `:`");
  c = r_->peek();
  if (c < 0) return fail("EOF while parsing a value");
  auto t = r_->token();
  if (!t) return unexpected(std::move(t.error()));
  // Unlike the buffered form, {"word": {}} is refused here.
  if (t->kind != Token::Kind::null) return unexpected(refuse(*r_, *t, "unit"));
  c = r_->peek();
  if (c < 0) return fail("EOF while parsing an object");
  // A second member ends up here: in {"a": null, "b": null} the comma stands where the brace must
  // be.
  if (!r_->consume('}')) return fail("expected value");
  r_->leave();
  return *i;
}

Expected<std::size_t> TextIn::tag(std::span<const std::string_view> words) {
  int c = r_->peek();
  if (c == '"') {
    auto s = r_->string("variant identifier");
    if (!s) return unexpected(std::move(s.error()));
    if (auto i = match(*s, words)) return *i;
    return unexpected(r_->here(unknown_variant(*s, words)));
  }
  // No token can succeed from here on; it is read only so the error can say what was found, or why
  // it couldn't be read.
  auto t = r_->token();
  if (!t) return unexpected(std::move(t.error()));
  return unexpected(refuse(*r_, *t, "variant identifier"));
}

Expected<Shape> TextIn::open(std::string_view expected, Accept accept) {
  // Marks that no member has been read yet, which the first next_key or next_element passes to the
  // reader and clears.
  first_ = true;
  int c = r_->peek();
  // A bracket that accept rules out isn't entered; it falls through to token() and is refused at
  // its own position.
  if ((c == '[' && accept != Accept::map) || (c == '{' && accept != Accept::list)) {
    if (auto e = r_->enter(); !e) return unexpected(std::move(e.error()));
    return c == '[' ? Shape::array : Shape::object;
  }
  auto t = r_->token();
  if (!t) return unexpected(std::move(t.error()));
  return unexpected(refuse(*r_, *t, expected));
}

Expected<bool> TextIn::next_key(std::string_view& key) {
  // The flag is cleared before the read, so every call after the first tells the reader that a
  // member has gone before.
  bool first = first_;
  first_ = false;
  return r_->next_key(first, key);
}

Expected<bool> TextIn::next_element() {
  bool first = first_;
  first_ = false;
  return r_->next_element(first);
}

// The count goes unused: the reader judges the end from the text itself, while the tree sources
// compare it with a known size.
Expected<void> TextIn::end_array(std::size_t) { return r_->end_array(); }

void prefer_huge_pages(void* data, std::size_t bytes) {
  // 2 MiB, or 2097152 bytes. The masks below work only because this is a power of two.
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  // Rounds the start up and the end down, so only whole aligned blocks inside the buffer are
  // advised and neighbouring memory is left alone. A buffer of 6 MiB starting at 3 MiB ends at 9
  // MiB and gives 4 to 8 MiB; one of 2 MiB at the same start gives 4 to 4, and nothing is asked.
  const std::uintptr_t first = (start + kHuge - 1) & ~(kHuge - 1), last = (start + bytes) & ~(kHuge - 1);
  // Only advice: where the system keeps huge pages off, the list is faulted in as before.
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace qb::json
