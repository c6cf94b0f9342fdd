#pragma once
// Cleans log lines and error texts before they leave the machine in a diagnostics report:
// home-folder paths, authorization values, e-mail addresses, query strings, secret values and
// long tokens become fixed placeholders; everything else, white space included, stays.

#include <optional>
#include <string>
#include <string_view>

namespace qb::feedback {

std::string redact_log_text(std::string_view text, std::optional<std::string_view> home);
std::string redact_authorization(std::string_view text);
std::string redact_secret_value(std::string_view word);
bool is_secret_key(std::string_view key);

}  // namespace qb::feedback
