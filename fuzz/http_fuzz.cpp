// The local server's request reading over arbitrary bytes: the header parser with the server's
// limit, then the access rules on what it read (token, Host, Origin, fetch marks, LAN peers),
// for a loopback and a LAN peer, with the phone remote off and on.
#include <boost/asio/ip/address.hpp>
#include <boost/beast/http.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "runtime/clock.hpp"
#include "server/access.hpp"

namespace http = boost::beast::http;
using namespace qb::server;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  http::request_parser<http::empty_body> parser;
  parser.header_limit(16 * 1024);
  boost::beast::error_code ec;
  parser.put(boost::asio::buffer(data, size), ec);
  if (ec || !parser.is_header_done()) return 0;
  auto& req = parser.get();
  HeaderList headers;
  for (const auto& field : req) headers.add(field.name_string(), field.value());
  std::string_view target = req.target();
  std::size_t q = target.find('?');
  RequestFacts facts;
  facts.method = req.method_string();
  facts.path = target.substr(0, q);
  if (q != std::string_view::npos) facts.query = target.substr(q + 1);
  facts.headers = &headers;

  static qb::rt::ManualClock clock;
  for (bool lan : {false, true}) {
    const ServerConfig settings{.overlay_port = 7840,
                                .remote_enabled = lan,
                                .remote_token = "0123456789abcdef0123456789abcdef",
                                .portrait = false,
                                .stage = {}};
    for (const char* peer : {"127.0.0.1", "192.168.1.20"}) {
      facts.peer = boost::asio::ip::make_address(peer);
      FailedTokenTable failed(clock);
      auto denied = check_access(settings, failed, settings.overlay_port, facts);
      if (denied && (denied->status < 400 || denied->status > 599 || denied->message.empty())) std::abort();
    }
  }
  if (auto host = headers.find("host")) (void)parse_host_port(*host);
  if (auto origin = headers.find("origin")) (void)origin_allowed(*origin, 7840);
  (void)presented_token(headers, facts.query);
  return 0;
}
