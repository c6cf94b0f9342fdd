#pragma once
// Internal: client TLS set-up shared by the WebSocket client.

#include <openssl/ssl.h>

#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>
#include <memory>
#include <string>

#include "error/error.hpp"

namespace qb::net {

// Peer verification on, the system's roots plus `ca_file` (PEM) when it is not empty.
Result<std::shared_ptr<boost::asio::ssl::context>> client_tls_context(const std::string& ca_file);
// SNI for host names, and the name or address the certificate must carry.
Status prepare_tls_peer(SSL* ssl, const std::string& host);
std::string tls_error_text(const boost::system::error_code& ec);

}  // namespace qb::net
