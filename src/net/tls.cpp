/*
 * Sets up certificate checking for TLS clients in two steps: a context that verifies the peer's
 * chain, then, on each SSL before its handshake, the name or address the certificate must carry,
 * without which any host's valid certificate would pass.
 */
#include "net/tls.hpp"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/system/system_error.hpp>

namespace qb::net {

namespace ssl = boost::asio::ssl;

Result<std::shared_ptr<ssl::context>> client_tls_context(const std::string& ca_file) {
  try {
    auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
    ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                     ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    ctx->set_default_verify_paths();
    // Adds to the default roots rather than replacing them; an unreadable file throws and comes
    // back as the "setting up TLS" failure.
    if (!ca_file.empty()) ctx->load_verify_file(ca_file);
    ctx->set_verify_mode(ssl::verify_peer);
    return ctx;
  } catch (const boost::system::system_error& e) {
    return fail(std::string("setting up TLS: ") + e.what());
  }
}

Status prepare_tls_peer(SSL* ssl, const std::string& host) {
  boost::system::error_code ec;
  boost::asio::ip::make_address(host, ec);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  if (!ec) {
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) return fail("TLS: cannot check address " + host);
    return {};
  }
  if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1) return fail("TLS: cannot set server name " + host);
  // "*.example.com" can still match, but "w*.example.com" cannot.
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0) != 1) return fail("TLS: cannot check host " + host);
  return {};
}

std::string tls_error_text(const boost::system::error_code& ec) {
  std::string text = ec.message();
  if (ec.category() == boost::asio::error::get_ssl_category()) {
    char buf[256];
    ERR_error_string_n(static_cast<unsigned long>(ec.value()), buf, sizeof buf);
    if (text.empty()) text = buf;
  }
  return text;
}

}  // namespace qb::net
