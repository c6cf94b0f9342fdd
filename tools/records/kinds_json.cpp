// Kinds of the engine itself: any JSON value, as the parser reads it and the writer writes it.
#include "registry.hpp"

namespace {

using qb::records::Route;

// Both routes end in `to_compact` of a `Value`, so their outputs for one input can be compared
// directly. They differ in how the `Value` comes about: `parse` builds it at once, while the text
// route reads a `Content` and converts it.
const qb::records::Registrar json_kind{"json",
                                       [](std::string_view input, Route route) -> qb::json::Expected<std::string> {
                                         if (route == Route::text) {
                                           qb::json::TextReader r(input);
                                           auto c = qb::json::Content::read(r);
                                           if (!c) return qb::json::unexpected(std::move(c.error()));
                                           // A value that read without error is not yet accepted:
                                           // `finish` can still report an error of its own, which
                                           // then replaces the result.
                                           if (auto f = r.finish(); !f)
                                             return qb::json::unexpected(std::move(f.error()));
                                           return qb::json::to_compact(c->to_value());
                                         }
                                         auto v = qb::json::parse(input);
                                         if (!v) return qb::json::unexpected(std::move(v.error()));
                                         return qb::json::to_compact(*v);
                                       }};

}  // namespace
