#pragma once
// The import's failures as the windows show them: keyed texts (json/keyed_text.hpp) made from a
// line's label and its failure, which is recognised by the fixed messages of this module and of
// the HTTP client. The English lines stay what the log says.

#include <cstddef>
#include <string>
#include <string_view>

#include "error/error.hpp"

namespace qb::import {

std::string shown_import_problem(std::string_view label, const Error& failure);
std::string shown_no_media(std::string_view label);
std::string shown_import_limit(std::size_t files);

// A failed link import (a plain download or a streaming-site clip) of `address`; the host it
// names is the address's own, so a reader sees where it went wrong.
std::string shown_url_failure(std::string_view address, const Error& failure);

}  // namespace qb::import
