// The local play API: card list, pause state, plays by id or name, random plays, stop and pause.
// The pause state, and a card list already made for the library's version, are answered at once
// on the network thread. A play that cannot wait is done there too (the play control says which);
// every other play, the stop and pause changes run on the blocking pool, as does the making of
// a card list, which every request asking meanwhile shares; the handler's coroutine waits for
// them without holding the network thread. Each route is one row of the table at the end, with
// its methods and handlers, so the router matches a path once.

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>
#include "runtime/asio.hpp"
#include "runtime/blocking.hpp"

#include "server/context.hpp"
#include "server/json_out.hpp"
#include "server/routes.hpp"
#include "text/percent.hpp"
#include "text/text.hpp"

namespace qb::server {

namespace {

// "remote" only when x-trune-remote is exactly "1".
plays::ApiPlaySource source_of(const RequestFacts& f) {
  auto h = f.headers->find("x-trune-remote");
  if (h && *h == "1") return plays::RemoteSource{};
  return plays::ApiSource{};
}

std::optional<std::string> query_value(const RequestFacts& f, std::string_view name) {
  if (!f.query) return std::nullopt;
  for (auto& [k, v] : text::form_pairs(*f.query))
    if (k == name) return v;
  return std::nullopt;
}

Reply bad_query(std::string_view detail) {
  return text_reply(400, fmt::format("Failed to deserialize query string: {}", detail));
}

Reply outcome_reply(const Result<std::string>& outcome) {
  if (!outcome) return json_error(500, outcome.error().display());
  std::string body;
  json::Object o(body);
  o.key("outcome").str(*outcome);
  o.close();
  return json_reply(200, std::move(body));
}

Reply paused_reply(bool paused) {
  std::string body;
  json::Object o(body);
  o.key("ok").boolean(true).key("paused").boolean(paused);
  o.close();
  return json_reply(200, std::move(body));
}

asio::awaitable<Reply> set_paused_response(std::shared_ptr<ServerContext> ctx, bool value) {
  auto plays = ctx->deps.plays;
  std::function<Result<bool>()> job = [plays, value]() -> Result<bool> {
    plays->set_paused(value);
    return true;
  };
  auto done = co_await rt::on_blocking_pool<bool>(ctx->runtime, job);
  if (!done) co_return json_error(500, done.error().display());
  co_return paused_reply(value);
}

Reply items_reply(std::shared_ptr<const LibrarySnapshot> snap) {
  Reply r = json_reply(200, std::string());
  r.static_body = snap->items_body;
  r.body_owner = std::move(snap);
  return r;
}

// Making the list copies the whole library under the store's lock: never on the network thread,
// which answers only a list already made.
std::optional<Reply> api_items_at_once(ServerContext& ctx, const Request&) {
  if (auto snap = ctx.library.kept(ctx.services())) return items_reply(std::move(snap));
  return std::nullopt;
}

asio::awaitable<Reply> api_items(std::shared_ptr<ServerContext> ctx, const Request&) {
  auto snap = co_await ctx->library.get(ctx->deps.services, ctx->runtime);
  if (!snap) co_return json_error(500, snap.error().display());
  co_return items_reply(std::move(*snap));
}

std::optional<Reply> api_status(ServerContext& ctx, const Request&) { return paused_reply(ctx.plays().paused()); }

constexpr std::string_view kPlayPrefix = "/api/play/";

asio::awaitable<Reply> api_play(std::shared_ptr<ServerContext> ctx, const Request& req) {
  const auto& f = req.facts;
  auto plays = ctx->deps.plays;
  std::string id_or_name = text::percent_decode(f.path.substr(kPlayPrefix.size()));
  if (!text::is_valid_utf8(id_or_name)) co_return text_reply(400, "Invalid URL: the path segment is not valid UTF-8");
  // An exact id first, else the trimmed text compared case-insensitively with the names.
  std::optional<Item> card = plays->find_card(id_or_name, text::to_lower(text::trim(id_or_name)));
  if (!card) co_return json_error(404, fmt::format("unknown item: {}", id_or_name));
  auto source = source_of(f);
  const auto mark = ctx->frame_first.before_play();
  if (auto now = plays->play_card_now(*card, source)) {
    co_await ctx->frame_first.before_answer(mark);
    // Runs after the answer is written: the pool thread it wakes then competes with neither.
    auto ex = co_await asio::this_coro::executor;
    if (now->after) asio::post(ex, std::move(now->after));
    co_return outcome_reply(now->outcome);
  }
  std::function<Result<std::string>()> job = [plays, card = std::move(*card), source]() mutable {
    return plays->play_card(std::move(card), source);
  };
  auto outcome = co_await rt::on_blocking_pool<std::string>(ctx->runtime, job);
  co_return outcome_reply(outcome);
}

asio::awaitable<Reply> api_random(std::shared_ptr<ServerContext> ctx, const Request& req) {
  const auto& f = req.facts;
  auto plays = ctx->deps.plays;
  std::optional<std::string> tag = query_value(f, "tag");
  if (tag && tag->empty()) tag.reset();
  auto source = source_of(f);
  std::function<Result<std::string>()> job = [plays, tag, source] { return plays->play_random(tag, source); };
  auto outcome = co_await rt::on_blocking_pool<std::string>(ctx->runtime, job);
  co_return outcome_reply(outcome);
}

asio::awaitable<Reply> api_stop(std::shared_ptr<ServerContext> ctx, const Request&) {
  auto plays = ctx->deps.plays;
  std::function<Result<bool>()> job = [plays]() -> Result<bool> {
    plays->stop_all();
    return true;
  };
  auto done = co_await rt::on_blocking_pool<bool>(ctx->runtime, job);
  if (!done) co_return json_error(500, done.error().display());
  co_return json_reply(200, R"({"ok":true})");
}

asio::awaitable<Reply> api_pause(std::shared_ptr<ServerContext> ctx, const Request& req) {
  bool value = true;
  if (auto on = query_value(req.facts, "on")) {
    if (*on == "true") value = true;
    else if (*on == "false") value = false;
    else co_return bad_query("on: provided string was not `true` or `false`");
  }
  co_return co_await set_paused_response(std::move(ctx), value);
}

asio::awaitable<Reply> api_resume(std::shared_ptr<ServerContext> ctx, const Request&) {
  co_return co_await set_paused_response(std::move(ctx), false);
}

constexpr std::string_view kGet = "GET,HEAD";
constexpr std::string_view kGetPost = "GET,HEAD,POST";  // the same handler for GET and POST

constexpr ApiRoute kApiRoutes[] = {
    {.path = "/api/items", .methods = kGet, .at_once = api_items_at_once, .wait = api_items},
    {.path = "/api/status", .methods = kGet, .at_once = api_status},
    {.path = kPlayPrefix, .segment = true, .methods = kGetPost, .wait = api_play},
    {.path = "/api/random", .methods = kGetPost, .wait = api_random},
    {.path = "/api/stop", .methods = kGetPost, .wait = api_stop},
    {.path = "/api/pause", .methods = kGetPost, .wait = api_pause},
    {.path = "/api/resume", .methods = kGetPost, .wait = api_resume},
};
static_assert(std::ranges::all_of(kApiRoutes, [](const ApiRoute& r) { return r.at_once || r.wait; }),
              "an API route answers through one of its handlers");

}  // namespace

const ApiRoute* find_api_route(std::string_view path) {
  for (const auto& r : kApiRoutes) {
    if (!r.segment) {
      if (path == r.path) return &r;
    } else if (path.starts_with(r.path)) {
      std::string_view seg = path.substr(r.path.size());
      if (!seg.empty() && seg.find('/') == std::string_view::npos) return &r;
    }
  }
  return nullptr;
}

}  // namespace qb::server
