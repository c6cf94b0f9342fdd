/*
 * Turns calls to the tip service into blocking HTTP requests, and their answers into a JSON value
 * or an ApiError. Requests go through streamer_api_request, which adds the credential, sorts the
 * answer by status and content type, and logs failures under one shared line limit. The streamer
 * and widget fetches build on it and compare the account key before and after the call, so an
 * answer that belongs to a previous account is not applied. WidgetsRefresher feeds timer ticks and
 * wake-ups into one paced runner that calls refresh_widgets.
 */
#include "live/rest.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <optional>

#include "json/json.hpp"
#include "json/keyed_text.hpp"
#include "log/log.hpp"
#include "net/http_client.hpp"
#include "status/semver.hpp"
#include "store/data/store.hpp"
#include "text/text.hpp"
#include "widget_feed/widget_feed.hpp"

namespace qb::json {
// The body of a failed answer: "error" a code text, or an object with the texts "code" and
// "message", as the service nests them; "message" beside it an optional text.
struct ErrorBody {
  Value error;
  std::string message;
  // Kept as a raw value, so floor_of decides which kinds of number count as a floor.
  Value floor;
};
// Ties the JSON keys to the members for read_text. A specialization has to stand in a namespace
// that encloses its template, which is why ErrorBody lives in qb::json.
template <>
struct Record<ErrorBody> {
  static constexpr std::string_view name = "ErrorBody";
  static constexpr auto fields = std::tuple{field("error", &ErrorBody::error), field("message", &ErrorBody::message),
                                            field("floor", &ErrorBody::floor)};
};
}  // namespace qb::json

namespace qb::live {

namespace {

// The switch has no default, so a compiler can warn about a method added to RestMethod but not
// here; the last return covers values outside the enum.
net::Method net_method(RestMethod m) {
  switch (m) {
    case RestMethod::Get: return net::Method::Get;
    case RestMethod::Post: return net::Method::Post;
    case RestMethod::Put: return net::Method::Put;
    case RestMethod::Delete: return net::Method::Delete;
    case RestMethod::Patch: return net::Method::Patch;
  }
  return net::Method::Get;
}

// Accepts parameters after the type, as in "text/csv; charset=utf-8", but compares case exactly,
// so "Text/CSV" is read as JSON. A control or non-ASCII byte anywhere, tab excepted, also makes it
// not CSV.
bool is_csv(std::optional<std::string_view> type) {
  if (!type || type->size() < 8) return false;
  for (unsigned char c : *type)
    if ((c < 32 || c > 126) && c != '\t') return false;
  return type->substr(0, 8) == "text/csv";
}

}  // namespace

// Does nothing when the body demands no version or no require_upgrade port is wired.
void check_upgrade_required(LiveService& live, unsigned status, const json::Value& body) {
  auto min = status::demanded_version(status, body);
  if (min && live.ports().require_upgrade) live.ports().require_upgrade(*min);
}

namespace {

// A price floor as the service writes it: a whole number of minor units.
std::optional<std::int64_t> floor_of(const json::Value* v) {
  if (!v) return std::nullopt;
  // A value above the int64 maximum gives no floor instead of wrapping to a negative one: 500
  // stays 500, while 9223372036854775808 is dropped. Fractions and numbers written as text give
  // none either.
  if (v->kind() == json::Kind::u64 &&
      v->as_u64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(v->as_u64());
  if (v->kind() == json::Kind::i64) return v->as_i64();
  return std::nullopt;
}

struct BodyError {
  std::string code;
  std::string message;
  std::optional<std::int64_t> floor;
};

// The code, message and floor a failed answer's body gives; all empty when it cannot be read so.
BodyError read_error_body(std::string_view body) {
  auto read = json::read_text<json::ErrorBody>(body);
  if (!read) return {};
  const json::Value& error = read->error;
  // The floor beside "error" is the fallback; one nested inside the error object wins.
  auto outer_floor = floor_of(&read->floor);
  if (error.is_null()) return {"", read->message, outer_floor};
  if (error.is_string()) return {error.as_string(), read->message, outer_floor};
  if (!error.is_object()) return {};
  auto text = [&](std::string_view key) {
    const json::Value* v = error.find(key);
    return v && v->is_string() ? v->as_string() : std::string();
  };
  std::string message = text("message");
  auto inner_floor = floor_of(error.find("floor"));
  // Each part falls back by itself. {"error":{"code":"too_low","floor":500},"message":"Too small"}
  // gives code "too_low", the outer message "Too small" and floor 500.
  return {text("code"), message.empty() ? read->message : message, inner_floor ? inner_floor : outer_floor};
}

}  // namespace

// Picks code and message separately, so either may come from the body while the other comes from
// the status. A 503 with code "internal" becomes "server" but keeps the service's sentence; a 404
// with an unreadable body becomes "http_404" with the general refusal line.
ApiError api_error_from_response(unsigned status, std::string_view body) {
  auto [code, message, floor] = read_error_body(body);
  ApiError e;
  const bool unauthorized = status == 401 || status == 403;
  // A server's failure is worth trying again whatever word it gives: its own code word
  // ("internal") would read as a refusal of what was sent.
  if (status >= 500 && status <= 599) e.code = "server";
  else if (!code.empty()) e.code = std::move(code);
  else if (unauthorized) e.code = "unauthorized";
  else e.code = fmt::format("http_{}", status);
  // The service's own sentence when it gave one; else the window's line for the status.
  if (!message.empty()) e.message = std::move(message);
  else if (unauthorized) e.message = json::keyed_text("err.live.unauthorized");
  else e.message = json::keyed_text("err.live.refused", {{"status", std::to_string(status)}});
  e.floor = floor;
  return e;
}

namespace {

std::string_view method_word(RestMethod m) {
  switch (m) {
    case RestMethod::Get: return "GET";
    case RestMethod::Post: return "POST";
    case RestMethod::Put: return "PUT";
    case RestMethod::Delete: return "DELETE";
    case RestMethod::Patch: return "PATCH";
  }
  return "GET";
}

// The windows show the keyed line; what exactly went wrong goes to the log, one line per
// interval, since the service decides how often calls fail.
ApiError logged(LiveService& live, RestMethod method, std::string_view path, std::string_view detail, ApiError e) {
  // A failure the limit holds back is still counted: with five events since the last line, the
  // text ends in "(4 more failures since the last line)". The error is returned unchanged either
  // way, so callers can wrap it in their return.
  if (auto line = live.rest_lines.admit())
    log::warn("live", "live: {} {}: {}{}", method_word(method), path, detail,
              line->events > 1 ? fmt::format(" ({} more failures since the last line)", line->events - 1) : "");
  return e;
}

}  // namespace

// Blocks the calling thread until the answer or a network error is there, so it must not run on a
// thread that has to stay responsive. Failure comes back as an ApiError: "disabled" before
// anything is sent, "network" without an answer, otherwise what the status or the unreadable body
// gives.
RestResult streamer_api_request(LiveService& live, RestMethod method, std::string_view path,
                                const std::optional<json::Value>& body) {
  auto credential = device_authorization(live);
  auto base = live.ports().credentials ? live.ports().credentials->api_base() : std::nullopt;
  if (!credential || !base || !live.ports().http)
    return std::unexpected(ApiError{"disabled", json::keyed_text("err.live.disabled")});
  net::HttpRequest req;
  req.method = net_method(method);
  req.url = *base + std::string(path);
  req.headers.emplace_back("Authorization", *credential);
  if (body) req.json(json::to_compact(*body));
  auto answer = live.ports().http->send_blocking(req);
  if (!answer)
    return std::unexpected(logged(live, method, path, "Network error: " + answer.error().display(),
                                  ApiError{"network", json::keyed_text("err.live.network")}));
  bool csv = is_csv(answer->header("content-type"));
  // A 426 needs both steps: the demanded version is recorded here, then the status check below
  // still returns the answer as an error. A body that does not parse is passed on as a null value.
  if (answer->status == 426) {
    auto parsed = json::parse(answer->body);
    check_upgrade_required(live, 426, parsed ? *parsed : json::Value());
  }
  // Used for a 2xx answer whose body cannot be read. It shares the code "server" with the 5xx
  // answers, so callers treat both alike.
  const ApiError unreadable{"server", json::keyed_text("err.live.badAnswer")};
  if (answer->status < 200 || answer->status > 299)
    return std::unexpected(logged(live, method, path, "Server answered " + net::status_line(answer->status),
                                  api_error_from_response(answer->status, answer->body)));
  // CSV is not parsed: the whole text is returned as one JSON string. It is checked first because
  // a JSON string must hold valid UTF-8.
  if (csv) {
    if (!text::is_valid_utf8(answer->body))
      return std::unexpected(logged(live, method, path, "invalid utf-8 sequence in the CSV answer", unreadable));
    return json::Value(std::move(answer->body));
  }
  auto parsed = json::parse(answer->body);
  if (!parsed)
    return std::unexpected(
        logged(live, method, path, "Unexpected server answer: " + parsed.error().text(), unreadable));
  return std::move(*parsed);
}

RestResult fetch_streamer(LiveService& live) {
  // Taken before the request, so an account switch during the call shows as a different key. The
  // record is then still returned to the caller, but the tip address is left alone.
  auto before = current_account_key(live);
  auto r = streamer_api_request(live, RestMethod::Get, "/api/streamer");
  if (r && current_account_key(live) == before) set_tip_url_from_profile(live, *r);
  return r;
}

// The work behind streamer_refresh, run by its paced runner. The result is dropped here; a failed
// call has already been logged by the request.
void fetch_streamer_for_notice(LiveService& live) {
  // The event goes with each fetch, not each notice: the windows fetch the record on it too.
  if (live.ports().events) (void)live.ports().events->emit("streamer-changed", "null");
  (void)fetch_streamer(live);
}

void refresh_streamer_task(LiveService& live) {
  // Only asks the runner, so the caller does not wait for the fetch. The runner is set by
  // live_state_new; without it the call does nothing.
  if (live.streamer_refresh) live.streamer_refresh->ask();
}

std::optional<ApiError> refresh_widgets(LiveService& live) {
  // Held through the request and the publication, so a slower, older answer cannot be published
  // over a newer one. A second caller waits here for the whole call.
  std::lock_guard g(live.widgets_mu);
  auto before = current_account_key(live);
  auto r = streamer_api_request(live, RestMethod::Get, "/api/streamer/widgets");
  if (!r) return r.error();
  // Data fetched across an account switch is dropped and counts as success, not as an error.
  if (current_account_key(live) != before) return std::nullopt;
  json::Value data = std::move(*r);
  // Null is let through as well as an object; other kinds have no place for the "locale" key set
  // below.
  if (!data.is_object() && !data.is_null())
    return logged(live, RestMethod::Get, "/api/streamer/widgets", "the widget data is not an object",
                  ApiError{"server", json::keyed_text("err.live.badAnswer")});
  data["locale"] = store::store_get_settings(*live.ports().store).language;
  if (live.ports().widgets) live.ports().widgets->publish(json::to_compact(data));
  return std::nullopt;
}

// Owns the service strongly, while its callbacks hold weak pointers: dropping the refresher turns
// a late tick or wake-up into nothing instead of a use after free.
class WidgetsRefresher : public std::enable_shared_from_this<WidgetsRefresher> {
 public:
  explicit WidgetsRefresher(std::shared_ptr<LiveService> live) : live_(std::move(live)) {}

  // Separate from the constructor because weak_from_this yields an empty pointer until a
  // shared_ptr owns the object.
  void start() {
    std::weak_ptr<LiveService> live = live_;
    runs_ = rt::PacedRuns::make(live_->clock(), live_->ports().timers, live_->timings().refresh_gap,
                                live_->ports().spawn, [live] {
                                  if (auto l = live.lock())
                                    if (auto e = refresh_widgets(*l))
                                      log::warn("live", "live: widgets refresh: {}", e->message);
                                });
    std::weak_ptr<WidgetsRefresher> weak = weak_from_this();
    if (live_->ports().widgets)
      live_->ports().widgets->refresh_wakeup().set_waker([weak] {
        if (auto s = weak.lock()) s->on_wake();
      });
    // The origin of all ticks; it must be set before arm, which computes from it.
    first_ = live_->clock().now() + live_->timings().widgets_period;
    arm();
  }

 private:
  void arm() {
    // Due times are counted from the first tick, not from the last run, so delays do not add up.
    // With a 60 s period, a first tick that runs 0.3 s late arms the next one for 59.7 s. A due
    // time already past gives a zero delay, and the ticks catch up one by one.
    rt::Instant due = first_ + live_->timings().widgets_period * ticks_;
    rt::Duration delay =
        due > live_->clock().now() ? due.since_origin - live_->clock().now().since_origin : rt::Duration{0};
    std::weak_ptr<WidgetsRefresher> weak = weak_from_this();
    timer_ = live_->timers().after(delay, [weak] {
      if (auto s = weak.lock()) s->on_tick();
    });
  }

  void on_tick() {
    ++ticks_;
    // With no page connected the tick skips the request, but the timer is armed again regardless.
    if (live_->ports().widgets && live_->ports().widgets->socket_count() > 0) run();
    arm();
  }

  void on_wake() {
    // Takes the pending wake-up, so one already taken does not start another run.
    if (live_->ports().widgets && live_->ports().widgets->refresh_wakeup().try_take()) run();
  }

  // Wake-ups and ticks during a refresh or its gap make one more, not one each: a widget page
  // that reconnects over and over must not stack up REST calls.
  void run() { runs_->ask(); }

  std::shared_ptr<LiveService> live_;
  rt::Instant first_;
  std::int64_t ticks_ = 0;
  rt::TimerHandle timer_;
  std::shared_ptr<rt::PacedRuns> runs_;
};

// The caller must keep the returned pointer, since the timer and the waker hold only weak ones.
std::shared_ptr<WidgetsRefresher> run_widgets_refresh(std::shared_ptr<LiveService> live) {
  auto r = std::make_shared<WidgetsRefresher>(std::move(live));
  r->start();
  return r;
}

}  // namespace qb::live
