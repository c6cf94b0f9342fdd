/*
 * Builds the value tree in one loop over the reader's tokens. Each round stores one value through
 * `slot`, then the inner loop finds where the next one goes, closing finished containers on the
 * way. The first error from the reader ends the parse, and the partial tree is dropped.
 */
#include "json/parse.hpp"

#include <vector>

#include "json/text_reader.hpp"

namespace qb::json {
namespace {

// Array and object starts never get here, as parse takes them first.
Value scalar(const Token& t) {
  switch (t.kind) {
    case Token::Kind::boolean: return Value(t.b);
    case Token::Kind::u64: return Value(t.u);
    case Token::Kind::i64: return Value(t.i);
    case Token::Kind::f64: return Value(t.f);
    case Token::Kind::string: return Value(std::string(t.s));
    default: return Value();
  }
}

}  // namespace

Expected<Value> parse(std::string_view text) {
  TextReader r(text);
  Value root;
  // The open containers from the root down; nesting costs heap, never stack.
  struct Frame {
    Value* container;
    bool first;
  };
  // These pointers into the tree stay good because a container gains a member only while it is
  // innermost, when no frame points into its members.
  std::vector<Frame> open;
  Value* slot = &root;
  for (;;) {
    auto t = r.token();
    if (!t) return unexpected(std::move(t.error()));
    if (t->kind == Token::Kind::array_start || t->kind == Token::Kind::object_start) {
      if (auto e = r.enter(); !e) return unexpected(std::move(e.error()));
      *slot = t->kind == Token::Kind::array_start ? Value::array() : Value::object();
      open.push_back({slot, true});
    } else {
      *slot = scalar(*t);
    }
    // A container just opened comes here too, with `first` true, so `[]` closes at once. In
    // `[[1]]` the 1 is followed by two pops, then finish.
    for (;;) {
      if (open.empty()) {
        if (auto f = r.finish(); !f) return unexpected(std::move(f.error()));
        return root;
      }
      Frame& f = open.back();
      bool first = f.first;
      f.first = false;
      if (f.container->is_array()) {
        auto more = r.next_element(first);
        if (!more) return unexpected(std::move(more.error()));
        if (*more) {
          auto& a = f.container->as_array();
          a.emplace_back();
          slot = &a.back();
          break;
        }
      } else {
        std::string_view key;
        auto more = r.next_key(first, key);
        if (!more) return unexpected(std::move(more.error()));
        if (*more) {
          // Of repeated keys the last one wins.
          auto [it, inserted] = f.container->as_object().try_emplace(std::string(key));
          if (!inserted) it->second = Value();
          slot = &it->second;
          break;
        }
      }
      // Pairs with enter, keeping the reader's depth in step with `open`.
      r.leave();
      open.pop_back();
    }
  }
}

std::string invalid_args(std::string_view arg, std::string_view command, std::string_view message) {
  return "invalid args `" + std::string(arg) + "` for command `" + std::string(command) + "`: " + std::string(message);
}

}  // namespace qb::json
