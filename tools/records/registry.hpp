#pragma once
// The kinds the `records` tool knows. A family registers its kinds from its own source file:
//
//   #include "registry.hpp"
//   namespace {
//   const qb::records::Registrar card{"card", qb::records::record_kind<qb::Item>()};
//   }
//
// A kind gets the whole standard input and the route, and answers the compact written form
// or the reader's error.

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "json/json.hpp"

namespace qb::records {

enum class Route { value, text };

using KindFn = std::function<json::Expected<std::string>(std::string_view input, Route route)>;

void add_kind(std::string name, KindFn fn);
// The registered kind, or null.
const KindFn* find_kind(std::string_view name);
std::string kind_names();
// The shapes of the records the windows and the overlay page read (json/schema.hpp), with
// "readers" naming each reader's roots; as a value and as JSON text.
json::Value schema_value();
std::string schema_text();
// The JSDoc typedefs of the records `reader` ("windows", "overlay") reads, as a script module.
std::string jsdoc_text(const json::Value& schema, std::string_view reader);

struct Registrar {
  Registrar(std::string name, KindFn fn) { add_kind(std::move(name), std::move(fn)); }
};

// The usual kind: `value` parses the input and reads the value it hands over, `text` reads
// the text as a whole document; either way the record is written compact.
template <class T>
KindFn record_kind() {
  return [](std::string_view input, Route route) -> json::Expected<std::string> {
    json::Expected<T> r = [&]() -> json::Expected<T> {
      if (route == Route::text) return json::read_text<T>(input);
      auto v = json::parse(input);
      if (!v) return json::unexpected(std::move(v.error()));
      return json::read_value<T>(std::move(*v));
    }();
    if (!r) return json::unexpected(std::move(r.error()));
    return json::write_compact(*r);
  };
}

}  // namespace qb::records
