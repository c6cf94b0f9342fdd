/*
 * Lays out a float's shortest digits by splitting the scientific form into sign, digits and
 * exponent, then placing the point itself.
 */
#include "json/float_text.hpp"

#include <charconv>
#include <cstdlib>

namespace qb::json::detail {
namespace {

template <class F>
void append_impl(std::string& out, F v, int min_plain, int max_plain) {
  // to_chars without a precision gives the shortest round-trip digits: "-d.ddde+XX".
  char buf[64];
  // One byte is held back for the terminator that atoi needs below.
  auto res = std::to_chars(buf, buf + sizeof buf - 1, v, std::chars_format::scientific);
  *res.ptr = '\0';
  const char* p = buf;
  const char* end = res.ptr;
  if (*p == '-') {
    out += '-';
    ++p;
  }
  char digits[32];
  int n = 0;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') digits[n++] = *p;
  }
  // Skips the 'e'; atoi takes the sign and leading zeros.
  int exp = std::atoi(p + 1);
  if (exp < min_plain || exp > max_plain) {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits + 1, n - 1);
    }
    out += exp < 0 ? "e-" : "e+";
    char eb[8];
    auto er = std::to_chars(eb, eb + sizeof eb, exp < 0 ? -exp : exp);
    out.append(eb, er.ptr);
    return;
  }
  // 0.00123 has exponent -3, so two zeros precede the digits.
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out.append(digits, n);
    return;
  }
  int whole = exp + 1;
  // 100 has one digit and `whole` 3, so two zeros are added; 1234.5 splits after four digits.
  if (n <= whole) {
    out.append(digits, n);
    out.append(static_cast<std::size_t>(whole - n), '0');
    out += ".0";
    return;
  }
  out.append(digits, whole);
  out += '.';
  out.append(digits + whole, n - whole);
}

}  // namespace

void append_shortest(std::string& out, double v, int min_plain, int max_plain) {
  append_impl(out, v, min_plain, max_plain);
}
// Kept as float: widening 0.1f to double first would print 0.10000000149011612.
void append_shortest(std::string& out, float v, int min_plain, int max_plain) {
  append_impl(out, v, min_plain, max_plain);
}

}  // namespace qb::json::detail
