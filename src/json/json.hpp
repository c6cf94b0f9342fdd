#pragma once
// The JSON engine: parsed values, a positioned pull reader over text, the buffered form,
// the error texts, the writers and the key-table record framework.
//
// Declaring a record: a plain struct plus one key table. The table order is the field index,
// the element order of the array form and the key order of every written form.
//
//   struct Look { std::optional<std::string> preset, bg; std::optional<std::uint32_t> dur; };
//   template <> struct qb::json::Record<Look> {
//     static constexpr std::string_view name = "Look";               // "struct Look"
//     static constexpr auto fields = std::tuple{
//         field("preset", &Look::preset).optional().omit_empty(),     // none when absent; the
//         field("bg", &Look::bg).optional().omit_empty(),             // array form needs all
//         field("dur", &Look::dur).optional().omit_empty()};          // "... with 3 elements"
//   };
//
// What an absent key takes (object form, and the array form when it ends early):
//   (default)          the field of the record default: Record<T>::defaults() when the record
//                      declares `static T defaults();` (built once per read), else T{} with
//                      its member initialisers: `float volume = 0.8f;`
//   .or_value(lit)     the field's own literal default (number, bool, enum, text)
//   .optional()        none in the object form; a short array form fails ("invalid length")
//   .required()        "missing field `k`"; a short array form fails
// std::optional members read null as none (other members refuse null with the kind's type
// error). Written, none is null unless the field says .omit_empty().
//
// Kinds come from the member type: std::string, bool, std::uint8/16/32/64_t, std::int32/64_t,
// float (f32: nearest value, saturating at ±FLT_MAX, written at f32 width), double (f64),
// std::optional<X>, std::vector<X>, std::map<std::string, X> ("a map"), and nested records,
// enumerations and unions. json::Value members hold any JSON as it is.
//
// Enumerations: a C++ enum whose values are 0..N-1 in word order.
//   enum class Role { sub, vip, mod };
//   template <> struct qb::json::Enum<Role> {
//     static constexpr std::array<std::string_view, 3> words{"sub", "vip", "mod"};
//   };
// Read as a word or {"word": null} (the buffered form also takes {"word": {}}); written as the word.
//
// Tagged unions: a std::variant of records that each name their word; the tag ("type", or
// "t", "op") may stand anywhere in the object; the array form starts with the tag; written,
// the tag comes first.
//   struct Cheer { std::uint32_t min_bits = 0; std::optional<std::uint32_t> max_bits; };
//   template <> struct qb::json::Record<Cheer> {
//     static constexpr std::string_view name = "Trigger::Cheer";  // "struct variant Trigger::Cheer with 2 elements"
//     static constexpr std::string_view word = "cheer";
//     static constexpr auto fields = std::tuple{field("minBits", &Cheer::min_bits).required(),
//                                               field("maxBits", &Cheer::max_bits).optional()};
//   };
//   using Trigger = std::variant<ChatCommand, ..., Cheer, ...>;
//   template <> struct qb::json::Union<Trigger> {
//     static constexpr std::string_view name = "Trigger";  // "internally tagged enum Trigger"
//     static constexpr std::string_view tag = "type";
//   };
//
// Reading:  read_value<T>(const Value&)  command arguments (texts copied)
//           read_value<T>(Value&&)       a value handed over (texts moved)
//           read_text<T>(TextReader&)    JSON text at the reader's position
//           read_text<T>(string_view)    a whole document (trailing characters refused)
//           read_content<T>(Content)     the buffered form
// Writing:  write_compact(v), write_pretty(v), write(TextWriter&, v), to_value(v)
// Lookup:   field_index<T>(key) (field_count<T>() for a skipped key), expecting<T>()
// Errors:   Expected<T> holds a json::Error; error.text() is the message with
//           " at line L column C" on the text route; error.to_error() gives a qb::Error;
//           error.log_text() hides quoted input (tokens in the wrong place) for logs.
// Odd kinds: specialise Codec<T> with `template <class In> static Expected<T> read(In)`,
//           `static void write(TextWriter&, const T&)` and `static Value to_value(const T&)`.

#include "json/content.hpp"
#include "json/error.hpp"
#include "json/parse.hpp"
#include "json/record.hpp"
#include "json/text_reader.hpp"
#include "json/value.hpp"
#include "json/write.hpp"
