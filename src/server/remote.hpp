#pragma once
// The running server's port as commands read it from the status, QR codes of links as SVG, and
// the web address check of the tip page's QR code.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "server/ports.hpp"

namespace qb::server {

// The SVG document of the text's QR code (level M, smallest version, 4-module quiet zone, at
// least 240 px square); the empty text, logged, when the text does not fit.
std::string render_qr_svg(std::string_view text);

// The port of the running server, read from the end of its server base; none before the first
// bind. Fails with "err.overlayNotReady" while the server has an error: nobody listens there.
Result<std::optional<std::uint16_t>> running_server_port(const ServerStatusView& status);

// An absolute http or https address in its normalised form (lower-case scheme and host, no
// default port, "/" for an empty path); "err.badUrl" otherwise.
Result<std::string> normalize_web_url(std::string_view url);

}  // namespace qb::server
