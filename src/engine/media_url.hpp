#pragma once
// The address under which the local server serves a media file of the library.

#include <string>
#include <string_view>

#include "error/error.hpp"

namespace qb::engine {

// base + "/media/" + name. Fails with "bad server base {}" (parse failure as cause) or
// "server base {} cannot hold a path".
Result<std::string> media_url(std::string_view server_base, std::string_view file_name);

}  // namespace qb::engine
