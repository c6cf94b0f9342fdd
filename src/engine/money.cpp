/*
 * Turns an integer amount in minor units into display text: the currency code sets the number of
 * decimals, then the place of the symbol or code.
 */
#include "engine/money.hpp"

#include <fmt/format.h>

#include <array>

namespace qb::engine {
namespace {

// Amounts in these currencies are printed undivided: 500 stays 500, not 5.
constexpr std::array<std::string_view, 15> kNoDecimals{"BIF", "CLP", "DJF", "GNF", "JPY", "KMF", "KRW", "MGA",
                                                       "PYG", "RWF", "VND", "VUV", "XAF", "XOF", "XPF"};
constexpr std::array<std::string_view, 5> kThreeDecimals{"BHD", "JOD", "KWD", "OMR", "TND"};

int decimals(std::string_view code) {
  if (code.size() != 3) return 2;
  for (auto c : kNoDecimals)
    if (c == code) return 0;
  for (auto c : kThreeDecimals)
    if (c == code) return 3;
  return 2;
}

}  // namespace

std::string format_minor_amount(std::int64_t amount, std::string_view currency) {
  std::string code(currency);
  // The tables and comparisons below hold upper-case codes, so "usd" must become "USD" first.
  for (char& c : code)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  int d = decimals(code);
  std::uint64_t divisor = d == 0 ? 1 : (d == 2 ? 100 : 1000);
  // Through unsigned so the lowest amount keeps its magnitude.
  std::uint64_t magnitude = amount < 0 ? (~static_cast<std::uint64_t>(amount) + 1) : static_cast<std::uint64_t>(amount);
  std::uint64_t whole = magnitude / divisor, fraction = magnitude % divisor;
  // The fraction is zero-padded to the currency's decimals: 1205 USD cents give 12 and 5, printed
  // as 12.05, not 12.5.
  std::string number = fraction == 0 ? fmt::format("{}", whole) : fmt::format("{}.{:0{}}", whole, fraction, d);
  // Kept apart from the number because a small negative amount has a whole part of 0: -5 in USD
  // becomes "-$0.05".
  std::string_view sign = amount < 0 ? "-" : "";
  if (code == "USD") return fmt::format("{}${}", sign, number);
  if (code == "EUR") return fmt::format("{}€{}", sign, number);
  if (code == "GBP") return fmt::format("{}£{}", sign, number);
  if (code == "SEK" || code == "NOK" || code == "DKK") return fmt::format("{}{} kr", sign, number);
  if (code.empty()) return fmt::format("{}{}", sign, number);
  return fmt::format("{}{} {}", sign, number, code);
}

}  // namespace qb::engine
