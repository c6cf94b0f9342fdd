/*
 * Turns account commands into requests through streamer_api_request or a helper of the live
 * service and passes the answer or error on. Ids that go into a path, and menu changes, are
 * checked first, so a bad one returns an ApiError without a request. In the other direction, the
 * onboarding address the service answers with must pass is_site_url before it is opened.
 */
#include "live/account.hpp"

#include <fmt/format.h>

#include "json/keyed_text.hpp"
#include "log/log.hpp"
#include "url/url.hpp"

namespace qb::live {

namespace {

// These characters need no escaping in a path, so an id that passes cannot add a slash or a query.
// The empty string passes too; callers rule it out themselves.
bool id_chars(std::string_view s) {
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  return true;
}

RestResult fail_with(std::string code, std::string message) {
  return std::unexpected(ApiError{std::move(code), std::move(message)});
}

json::Value email_body(const std::string& email) {
  json::Value b = json::Value::object();
  b["email"] = email;
  return b;
}

}  // namespace

bool is_site_url(std::string_view address, std::string_view domain) {
  // Read as the browser that opens it reads it ("https://evil.test\.site" is evil.test).
  auto url = qb::url::parse_url(address);
  // An empty domain, which state_for_app leaves when the site base has no host, matches nothing.
  if (!url || url->scheme != "https" || !url->username.empty() || !url->password.empty() || !url->host ||
      domain.empty())
    return false;
  std::string_view host = *url->host;
  // The dot keeps a mere suffix from matching: for domain a.test, x.a.test has a dot at index 8 -
  // 6 - 1 = 1 and passes, while xa.test has x at index 0 and fails.
  return host == domain ||
         (host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.');
}

RestResult streamer_get(LiveService& live) { return fetch_streamer(live); }

RestResult streamer_connect(LiveService& live, const std::function<Status(std::string_view)>& open_url) {
  auto r = streamer_api_request(live, RestMethod::Post, "/api/streamer/connect");
  if (!r) return r;
  const json::Value* url = r->find("url");
  // Only the service's own site is opened: the answer must not send the browser anywhere else.
  if (!url || !url->is_string() || !is_site_url(url->as_string(), live.ports().site_domain)) {
    log::warn("live", "live: the onboarding answer names no address of the service site");
    return fail_with("server", json::keyed_text("err.live.badAnswer"));
  }
  std::string address = url->as_string();
  // With no open_url nothing is opened, and the address is still returned.
  if (open_url)
    if (auto o = open_url(address); !o)
      return fail_with("open_failed", "Opening the browser failed: " + o.error().display());
  return json::Value(std::move(address));
}

RestResult streamer_save_profile(LiveService& live, const json::Value& profile) {
  // The account can change while the request runs. The tip address is taken over only if the key
  // is the same before and after, so one account's address is not set for another.
  auto before = current_account_key(live);
  auto r = streamer_api_request(live, RestMethod::Put, "/api/streamer/profile", profile);
  if (r && current_account_key(live) == before) set_tip_url_from_profile(live, *r);
  return r;
}

RestResult streamer_moderators(LiveService& live) {
  return streamer_api_request(live, RestMethod::Get, "/api/streamer/moderators");
}
RestResult streamer_moderator_add(LiveService& live, const std::string& email) {
  return streamer_api_request(live, RestMethod::Post, "/api/streamer/moderators", email_body(email));
}
RestResult streamer_moderator_remove(LiveService& live, const std::string& email) {
  return streamer_api_request(live, RestMethod::Delete, "/api/streamer/moderators", email_body(email));
}

RestResult streamer_refund_tip(LiveService& live, const std::string& tip_id) {
  if (tip_id.empty() || !id_chars(tip_id)) return fail_with("bad_tip", "Unknown tip");
  auto r = streamer_api_request(live, RestMethod::Post, fmt::format("/api/streamer/tips/{}/refund", tip_id));
  if (!r) return r;
  return json::Value();
}

RestResult streamer_today(LiveService& live, std::int64_t since) {
  return streamer_api_request(live, RestMethod::Get, fmt::format("/api/streamer/today?since={}", since));
}

// Without an id this asks for a list, where before 1700 gives /api/streams?limit=20&before=1700
// and csv has no effect. With id ls_a1 and csv set the path is /api/streams/ls_a1/csv, and before
// has no effect.
RestResult streams(LiveService& live, const std::optional<std::string>& id, std::optional<std::int64_t> before,
                   const std::optional<std::string>& title, bool csv) {
  std::string path;
  if (!id) {
    path = "/api/streams?limit=20";
    if (before) path += fmt::format("&before={}", *before);
  } else {
    if (!id->starts_with("ls_") || !id_chars(*id)) return fail_with("bad_id", "Invalid stream id");
    path = "/api/streams/" + *id + (csv ? "/csv" : "");
  }
  if (title) {
    json::Value body = json::Value::object();
    body["title"] = *title;
    return streamer_api_request(live, RestMethod::Patch, path, body);
  }
  return streamer_api_request(live, RestMethod::Get, path);
}

RestResult streamer_patch_menu(LiveService& live, const std::vector<MenuOp>& ops,
                               const std::optional<MenuSettings>& settings) {
  if (auto e = validate_menu_ops(ops)) return std::unexpected(*e);
  json::Value body = json::Value::object();
  body["ops"] = menu_ops_to_value(ops);
  // Without settings the key is left out of the body rather than sent as null.
  if (settings) body["settings"] = serialize_menu_settings(*settings);
  return streamer_api_request(live, RestMethod::Patch, "/api/streamer/menu", body);
}

RestResult live_widgets_refresh(LiveService& live) {
  if (auto e = refresh_widgets(live)) return std::unexpected(*e);
  return json::Value();
}

}  // namespace qb::live
