/*
 * Builds Content trees from a parsed Value or straight from a TextReader, and turns them back into
 * a Value. All these conversions recurse through arrays and objects. Content appends object
 * members to a list, so they keep their order of arrival and a repeated key stays in twice; that
 * difference from Value matters in find and to_value.
 */
#include "json/content.hpp"

#include "json/text_reader.hpp"

namespace qb::json {

Content Content::from_value(const Value& v) {
  switch (v.kind()) {
    case Kind::null: return Content();
    case Kind::boolean: return Content(v.as_bool());
    case Kind::u64: return Content(v.as_u64());
    case Kind::i64: return Content(v.as_i64());
    case Kind::f64: return Content(v.as_f64());
    case Kind::string: return Content(v.as_string());
    case Kind::array: {
      Elements e;
      e.reserve(v.as_array().size());
      for (const auto& x : v.as_array()) e.push_back(from_value(x));
      return Content(std::move(e));
    }
    case Kind::object: {
      Members m;
      m.reserve(v.as_object().size());
      for (const auto& [k, x] : v.as_object()) m.emplace_back(k, from_value(x));
      return Content(std::move(m));
    }
  }
  return Content();
}

// Moves strings and nested values out of v instead of copying them, so v should not be relied on
// afterwards. Object keys are still copied.
Content Content::from_value(Value&& v) {
  switch (v.kind()) {
    case Kind::string: return Content(std::move(v.as_string()));
    case Kind::array: {
      Elements e;
      e.reserve(v.as_array().size());
      for (auto& x : v.as_array()) e.push_back(from_value(std::move(x)));
      return Content(std::move(e));
    }
    case Kind::object: {
      Members m;
      m.reserve(v.as_object().size());
      for (auto& [k, x] : v.as_object()) m.emplace_back(k, from_value(std::move(x)));
      return Content(std::move(m));
    }
    // The remaining kinds hold nothing worth moving. The const view selects the copying overload;
    // passing v on as an rvalue would call this one again without end.
    default: return from_value(std::as_const(v));
  }
}

// Reads one value and stops, without checking what follows it. An error at any depth is handed up
// unchanged and the partly built tree is dropped.
Expected<Content> Content::read(TextReader& r) {
  auto t = r.token();
  if (!t) return unexpected(std::move(t.error()));
  switch (t->kind) {
    case Token::Kind::null: return Content();
    case Token::Kind::boolean: return Content(t->b);
    case Token::Kind::u64: return Content(t->u);
    case Token::Kind::i64: return Content(t->i);
    case Token::Kind::f64: return Content(t->f);
    case Token::Kind::string: return Content(std::string(t->s));
    case Token::Kind::array_start: {
      // Each successful enter is matched by a leave once the container ends; on an error the
      // reader is left as it stands.
      if (auto e = r.enter(); !e) return unexpected(std::move(e.error()));
      Elements out;
      for (bool first = true;; first = false) {
        auto more = r.next_element(first);
        if (!more) return unexpected(std::move(more.error()));
        if (!*more) break;
        auto c = read(r);
        if (!c) return c;
        out.push_back(std::move(*c));
      }
      r.leave();
      return Content(std::move(out));
    }
    case Token::Kind::object_start: {
      if (auto e = r.enter(); !e) return unexpected(std::move(e.error()));
      Members out;
      std::string_view key;
      for (bool first = true;; first = false) {
        auto more = r.next_key(first, key);
        if (!more) return unexpected(std::move(more.error()));
        if (!*more) break;
        // The key is a view set by the reader, so it is copied before the nested read moves that
        // same reader on.
        std::string k(key);
        auto c = read(r);
        if (!c) return c;
        out.emplace_back(std::move(k), std::move(*c));
      }
      r.leave();
      return Content(std::move(out));
    }
  }
  return Content();
}

Value Content::to_value() const {
  switch (kind()) {
    case Kind::null: return Value();
    case Kind::boolean: return Value(as_bool());
    case Kind::u64: return Value(as_u64());
    case Kind::i64: return Value(as_i64());
    case Kind::f64: return Value(as_f64());
    case Kind::string: return Value(as_string());
    case Kind::array: {
      Array a;
      a.reserve(as_array().size());
      for (const auto& x : as_array()) a.push_back(x.to_value());
      return Value(std::move(a));
    }
    case Kind::object: {
      Object o;
      // A later duplicate replaces the earlier one: members a=1, a=2 become a single a=2.
      for (const auto& [k, x] : as_object()) o.insert_or_assign(k, x.to_value());
      return Value(std::move(o));
    }
  }
  return Value();
}

// Searches from the front, so with members a=1, a=2 it finds 1. A null pointer means either no
// such key or not an object, and a found pointer refers into this Content, so it must not outlive
// it.
const Content* Content::find(std::string_view key) const {
  if (kind() != Kind::object) return nullptr;
  for (const auto& [k, v] : as_object()) {
    if (k == key) return &v;
  }
  return nullptr;
}

// Scalars carry their value into the result, while arrays and objects report only their kind.
Found found_of(const Content& c) {
  switch (c.kind()) {
    case Kind::null: return Found::null();
    case Kind::boolean: return Found::boolean(c.as_bool());
    case Kind::u64: return Found::unsigned_int(c.as_u64());
    case Kind::i64: return Found::signed_int(c.as_i64());
    case Kind::f64: return Found::floating(c.as_f64());
    case Kind::string: return Found::string(c.as_string());
    case Kind::array: return Found::sequence();
    case Kind::object: return Found::map();
  }
  return Found::null();
}

}  // namespace qb::json
