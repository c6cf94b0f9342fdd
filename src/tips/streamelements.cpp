// The StreamElements connection: JSON messages, a subscription to the tips topic, and resuming
// with the service's reconnect token.

#include "ids/ids.hpp"
#include "json/parse.hpp"
#include "net/ws_client.hpp"
#include "runtime/waits.hpp"
#include "text/percent.hpp"
#include "tips/connection.hpp"
#include "tips/streamelements_messages.hpp"

namespace qb::tips {

namespace asio = boost::asio;

// Without a resume token the order is connect, Welcome, subscribe frame, Subscribed. With one,
// Welcome alone counts as connected and no subscribe frame is sent.
asio::awaitable<Result<void>> run_streamelements(Listener& l, const std::string& token) {
  // A reconnect token serves one connection, whatever becomes of it.
  std::optional<std::string> resume = std::exchange(l.reconnect_token, std::nullopt);
  // Stays set after the connection ends, because run_tip_listener still needs it to mask the error
  // text.
  l.resume_in_use = resume.value_or("");
  net::WsConnectOptions connect;
  connect.url = resume ? l.opt.streamelements_url + "?reconnect_token=" + text::form_urlencode(*resume)
                       : l.opt.streamelements_url;
  connect.ca_file = l.opt.ca_file;
  auto ex = co_await asio::this_coro::executor;
  auto ws = co_await net::WsClient::connect(l.runtime, connect);
  if (!ws) co_return fail("cannot reach StreamElements: " + ws.error().description);
  const std::string nonce = ids::uuid_v4();

  for (;;) {
    // The sleep starts afresh for each read, so a frame of whatever kind, pings included, restarts
    // the silence limit (75 s by default).
    auto got = co_await rt::race(ex, ws->read(), rt::sleep_for(*l.opt.timers, l.opt.streamelements_silence));
    if (std::get<0>(got)[0] == 1) co_return fail("StreamElements stopped responding");
    net::WsMessage& m = std::get<2>(got);
    switch (m.kind) {
      case net::WsMessage::Kind::Error: co_return fail(m.data);
      case net::WsMessage::Kind::End: co_return fail("connection closed by StreamElements");
      case net::WsMessage::Kind::Close: co_return fail("connection closed by StreamElements " + m.data);
      case net::WsMessage::Kind::Text: break;
      default: continue;  // binary frames, and pings the client has answered itself
    }
    auto message = json::parse(m.data);
    // Text that is not JSON is skipped and the connection stays open.
    if (!message) continue;
    auto action = handle_streamelements_message(*message);
    if (std::holds_alternative<se::Welcome>(action)) {
      if (resume) {
        publish_connected(l);
      } else if (auto sent = co_await ws->send_text(subscribe_frame(token, nonce)); !sent) {
        co_return fail(sent.error());
      }
    } else if (std::holds_alternative<se::Subscribed>(action)) {
      publish_connected(l);
    } else if (auto* failed = std::get_if<se::Failed>(&action)) {
      co_return fail(failed->text);
    } else if (auto* again = std::get_if<se::Reconnect>(&action)) {
      // Left for the next call, which takes it out of the Listener. Returning success makes
      // run_tip_listener reconnect without a back-off wait; if the service sent no token, the next
      // connection subscribes anew.
      l.reconnect_token = again->token;
      co_return Result<void>{};
    } else if (auto* tip = std::get_if<se::Tip>(&action)) {
      deliver(l, std::move(tip->tip));
    }
  }
}

}  // namespace qb::tips
