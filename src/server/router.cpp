// The route table: exact, case-sensitive paths behind the access rules, with the cross-origin
// layers of the API and the card media tree.

#include <fmt/format.h>

#include <algorithm>
#include <ranges>

#include <boost/asio/use_awaitable.hpp>

#include "server/assets.hpp"
#include "server/context.hpp"
#include "server/json_out.hpp"
#include "server/routes.hpp"
#include "server/widgets_http.hpp"

namespace qb::server {

namespace {

constexpr std::string_view kNoCache = "no-cache, no-store, must-revalidate";
constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kJs = "text/javascript; charset=utf-8";
constexpr std::string_view kCss = "text/css; charset=utf-8";

struct PageRoute {
  std::string_view path;
  std::string_view asset;  // file inside the pages folder
  std::string_view content_type;
  bool no_cache;
  // Pages that take a place of their kind's limit: another site framing them could fill every
  // place. OBS and the browser load them top-level.
  bool unframed = false;
};

constexpr PageRoute kPages[] = {
    {"/overlay", "overlay.html", kHtml, true, true},
    {"/overlay.js", "overlay.js", kJs, true},
    {"/overlay.css", "overlay.css", kCss, true},
    {"/text-effects.js", "text-effects.js", kJs, true},
    {"/qr.js", "qr.js", kJs, true},
    {"/text-effects.css", "text-effects.css", kCss, true},
    {"/assets/fonts/baloo2-latin.woff2", "fonts/baloo2-latin.woff2", "font/woff2", false},
    {"/assets/fonts/baloo2-latin-ext.woff2", "fonts/baloo2-latin-ext.woff2", "font/woff2", false},
    {"/assets/fonts/fx-inter.ttf", "fonts/fx-inter.ttf", "font/ttf", false},
    {"/assets/fonts/fx-mono.ttf", "fonts/fx-mono.ttf", "font/ttf", false},
    {"/assets/fonts/fx-marker.ttf", "fonts/fx-marker.ttf", "font/ttf", false},
    {"/remote", "remote.html", kHtml, true},
    // One widget page answers all three widget addresses.
    {"/widget/goal", "widget.html", kHtml, true, true},
    {"/widget/top", "widget.html", kHtml, true, true},
    {"/widget/recent", "widget.html", kHtml, true, true},
};

Reply not_found() {
  Reply r;
  r.status = 404;
  return r;
}

Reply method_not_allowed(std::string_view allow) {
  Reply r;
  r.status = 405;
  r.header("allow", std::string(allow));
  return r;
}

bool is_get_or_head(std::string_view m) { return m == "GET" || m == "HEAD"; }

bool takes(std::string_view methods, std::string_view method) {
  for (auto m : std::views::split(methods, ','))
    if (std::string_view(m) == method) return true;
  return false;
}

// The API's cross-origin layers and usage signal around the answers that need no waiting; the
// route's waiting handler, with the signal recorded, for a call that waits (route_request runs it).
Routed api_layers(ServerContext& ctx, const Request& req, const ApiRoute& route) {
  const auto& f = req.facts;
  if (f.method == "OPTIONS") {
    Reply r;
    r.header("access-control-allow-origin", "*");
    r.header("access-control-allow-methods", "GET");
    r.header("access-control-allow-headers", "x-trune-token");
    return r;
  }
  Reply r;
  if (!takes(route.methods, f.method)) {
    r = method_not_allowed(route.methods);
  } else {
    track_api_use(ctx.services(), *ctx.api_use, *ctx.settings->shared(), f);
    std::optional<Reply> now = route.at_once ? route.at_once(ctx, req) : std::nullopt;
    if (!now) return route.wait;
    r = std::move(*now);
  }
  r.header("access-control-allow-origin", "*");
  return r;
}

Reply media_layers(ServerContext& ctx, const Request& req, std::string_view rest) {
  const auto& f = req.facts;
  std::optional<std::string> allow_origin;
  if (auto origin = f.headers->find("origin")) {
    std::string local1 = fmt::format("http://127.0.0.1:{}", ctx.port);
    std::string local2 = fmt::format("http://localhost:{}", ctx.port);
    const bool own_window = std::ranges::find(kOwnWindowOrigins, *origin) != std::end(kOwnWindowOrigins);
    if (*origin == local1 || *origin == local2 || own_window) allow_origin = std::string(*origin);
  }
  Reply r;
  if (f.method == "OPTIONS") {
    r.header("access-control-allow-methods", "GET");
  } else {
    r = serve_file_tree(ctx.media_dir, rest, f);
  }
  if (allow_origin) r.header("access-control-allow-origin", *allow_origin);
  return r;
}

Reply page(const PageRoute& route, std::string_view method) {
  auto bytes = find_page_asset(route.asset);
  if (!bytes) return not_found();
  if (!is_get_or_head(method)) return method_not_allowed("GET,HEAD");
  Reply r;
  r.header("content-type", std::string(route.content_type));
  if (route.no_cache) r.header("cache-control", std::string(kNoCache));
  if (route.unframed) r.header("content-security-policy", "frame-ancestors 'none'");
  r.static_body = bytes->data() ? *bytes : std::string_view("", 0);
  return r;
}

// Every browser asks for it with every page: answered with no icon, kept for a day, so the
// browser source's log stays free of a failed request per load.
Reply favicon(std::string_view method) {
  if (!is_get_or_head(method)) return method_not_allowed("GET,HEAD");
  Reply r;
  r.status = 204;
  r.header("cache-control", "max-age=86400");
  return r;
}

// GET "/ws": the shared refusals, then the registry limit.
Reply overlay_ws_upgrade(const std::shared_ptr<ServerContext>& ctx, const Request& req) {
  if (auto refused = refuse_websocket_upgrade(*ctx, req)) return std::move(*refused);
  auto registration = register_overlay_client(ctx);
  if (!registration) return json_error(503, "too many overlay clients");
  Reply r;
  r.status = 101;
  r.upgrade = std::move(registration);
  return r;
}

}  // namespace

namespace {
Reply typed_reply(unsigned status, const char* type, std::string body) {
  Reply r;
  r.status = status;
  r.header("content-type", type);
  r.body = std::move(body);
  return r;
}
}  // namespace

Reply json_reply(unsigned status, std::string body) { return typed_reply(status, "application/json", std::move(body)); }
Reply text_reply(unsigned status, std::string body) {
  return typed_reply(status, "text/plain; charset=utf-8", std::move(body));
}

Reply json_error(unsigned status, std::string_view message) { return json_reply(status, json::error_body(message)); }

std::optional<Reply> refuse_websocket_upgrade(const ServerContext& ctx, const Request& req) {
  const auto& f = req.facts;
  if (f.method != "GET") return method_not_allowed("GET");
  if (!req.websocket_handshake) {
    Reply r = text_reply(426, "a WebSocket opening handshake is required");
    r.header("upgrade", "websocket");
    r.header("sec-websocket-version", "13");  // the one version served
    return r;
  }
  // A page of another site must not drive the overlay or read the widgets; a request without
  // Origin comes from no browser page and passes.
  if (auto origin = f.headers->find("origin"); origin && !origin_allowed(*origin, ctx.port))
    return json_error(403, "cross-site websocket");
  return std::nullopt;
}

Routed route_at_once(const std::shared_ptr<ServerContext>& ctx, const Request& req) {
  const auto& f = req.facts;
  // The access rules look at the raw path, before any routing or decoding.
  if (auto denied = check_access(*ctx->settings->shared(), ctx->failed, ctx->port, f))
    return json_error(denied->status, denied->message);

  if (const ApiRoute* api = find_api_route(f.path)) return api_layers(*ctx, req, *api);
  for (const auto& p : kPages)
    if (f.path == p.path) return page(p, f.method);
  if (f.path == "/favicon.ico") return favicon(f.method);
  if (f.path == "/widget/data") return widget_data(*ctx, f.method);
  if (f.path == "/widget/ws") return widget_ws_upgrade(ctx, req);
  if (f.path == "/ws") return overlay_ws_upgrade(ctx, req);
  if (f.path == "/media" || f.path.starts_with("/media/"))
    return media_layers(*ctx, req, f.path.substr(std::string_view("/media").size()));
  if (ctx->packs_media_dir && (f.path == "/packs/media" || f.path.starts_with("/packs/media/")))
    return serve_file_tree(*ctx->packs_media_dir, f.path.substr(std::string_view("/packs/media").size()), f);
  return not_found();
}

asio::awaitable<Reply> route_request(std::shared_ptr<ServerContext> ctx, const Request& req, WaitingHandler handler) {
  Reply r = co_await handler(std::move(ctx), req);
  r.header("access-control-allow-origin", "*");
  co_return r;
}

}  // namespace qb::server
