#pragma once
// Reads one input on every route and compares the outcome with one expectation, so each edge
// case is one table row: the compact written form of what was read, or "error: <message>".
// A text-route error must carry a position: the expectation's message, then " at line ".

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "json/json.hpp"
#include "store/item/json_tables.hpp"

namespace qb::testing {

template <class T>
std::string outcome(const json::Expected<T>& r) {
  return r ? json::write_compact(*r) : "error: " + r.error().text();
}

// Both value routes: a command argument the caller keeps and a value handed over.
template <class T>
std::string via_value(std::string_view input) {
  auto parsed = json::parse(input);
  if (!parsed) return "parse error: " + parsed.error().text();
  std::string kept = outcome(json::read_value<T>(*parsed));
  std::string owned = outcome(json::read_value<T>(std::move(*parsed)));
  EXPECT_EQ(kept, owned) << "the two value routes differ on " << input;
  return kept;
}

template <class T>
std::string via_text(std::string_view input) {
  return outcome(json::read_text<T>(input));
}

struct Case {
  std::string_view input;
  // The written form, or "error: <message>" without the position of the text route.
  std::string want;
  // Where the text route differs: its whole outcome, position included.
  std::string_view want_text = {};
};

inline void expect_text_outcome(std::string_view input, const std::string& got, std::string_view want,
                                std::string_view want_text) {
  if (!want_text.empty()) {
    EXPECT_EQ(got, want_text) << "text route: " << input;
  } else if (want.starts_with("error: ")) {
    EXPECT_TRUE(got.starts_with(std::string(want) + " at line "))
        << "text route: " << input << "\n  got: " << got << "\n want: " << want << " at line ...";
  } else {
    EXPECT_EQ(got, want) << "text route: " << input;
  }
}

// Value and text routes alike, except for the position the text route adds.
template <class T>
void expect_reads(const Case& c) {
  EXPECT_EQ(via_value<T>(c.input), c.want) << "value route: " << c.input;
  expect_text_outcome(c.input, via_text<T>(c.input), c.want, c.want_text);
}

// Cases where the routes differ on purpose (repeated keys, surplus elements): one expectation each.
struct RouteCase {
  std::string_view input;
  std::string want_value;
  std::string_view want_text;  // an error without position is matched as a prefix
};

template <class T>
void expect_routes(const RouteCase& c) {
  EXPECT_EQ(via_value<T>(c.input), c.want_value) << "value route: " << c.input;
  expect_text_outcome(c.input, via_text<T>(c.input), c.want_text,
                      c.want_text.find(" at line ") != std::string_view::npos ? c.want_text : std::string_view{});
}

}  // namespace qb::testing
