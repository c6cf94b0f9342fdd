#pragma once
// Unicode-aware text helpers over UTF-8 strings.

#include <cstddef>
#include <string>
#include <string_view>

namespace qb::text {

// Full Unicode lower-casing (root locale): "VIRTUAL Ünit" -> "virtual ünit".
std::string to_lower(std::string_view s);
// Whether to_lower(s) equals `lowered`, for scanning many texts against one: most texts are
// compared as they are decoded, without making their lower-cased copy.
bool lower_case_equals(std::string_view s, std::string_view lowered);
// Full Unicode upper-casing (root locale): "straße" -> "STRASSE".
std::string to_upper(std::string_view s);
// Removes leading and trailing Unicode White_Space (includes U+00A0 and U+3000).
std::string trim(std::string_view s);
bool is_white_space(char32_t c);
bool is_alphabetic(char32_t c);
// Numeric general categories Nd, Nl and No.
bool is_numeric(char32_t c);
// Number of Unicode scalar values; invalid bytes count one each.
std::size_t code_points(std::string_view s);
// The first `n` scalar values of `s`.
std::string first_scalars(std::string_view s, std::size_t n);
// ASCII-only case-insensitive equality (other bytes must match exactly).
bool ascii_iequals(std::string_view a, std::string_view b);
std::string ascii_lower(std::string_view s);
bool is_valid_utf8(std::string_view s);

// Decodes one scalar at `i`, advancing it; invalid bytes give U+FFFD and advance by one.
char32_t next_scalar(std::string_view s, std::size_t& i);
void append_utf8(std::string& out, char32_t c);
// `s` with every invalid byte replaced by U+FFFD.
std::string lossy_utf8(std::string_view s);

// `s` without the spaces and tabs at its ends, as header and environment lists pad their items.
std::string_view trim_blanks(std::string_view s);
// The next item of a comma-separated list, trimmed of blanks, taken off the front of `list`
// (empty items come out empty); call while `list` is not empty.
std::string_view next_list_item(std::string_view& list);

}  // namespace qb::text
