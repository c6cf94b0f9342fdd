/*
 * Wires the application's parts into the ports that the live service works through, then hands
 * them to live_state_new. The HTTP client and the job spawner use the given runtime, which must
 * not be null and must outlive the service.
 */
#include "live/app.hpp"

#include "live/engine_port.hpp"
#include "net/http_client.hpp"
#include "net/service_config.hpp"
#include "runtime/runtime.hpp"
#include "status/hub.hpp"
#include "store/data/store.hpp"
#include "url/url.hpp"
#include "widget_feed/widget_feed.hpp"

namespace qb::live {

namespace {

// The host name of an "https://host[:port]/..." address; none for an address that is not one.
std::string host_of(std::string_view address) {
  auto url = qb::url::parse_url(address);
  return url && url->host ? *url->host : std::string();
}

}  // namespace

std::shared_ptr<LiveService> state_for_app(LiveAppParts parts) {
  const net::ServiceConfig& services = parts.services ? *parts.services : net::built_in_services();
  LivePorts p;
  p.events = parts.events;
  p.store = parts.store;
  p.credentials = std::make_shared<DeviceCredentials>(parts.data_dir, services.tip_api_base);
  p.engine = engine_alert_port(parts.engine);
  p.widgets = std::make_shared<qb::WidgetFeed>();
  p.runtime = parts.runtime;
  p.app_version = std::move(parts.app_version);
  net::HttpClientOptions http;
  http.timeout = std::chrono::seconds(20);
  // Reads p.app_version, so it has to come after the move out of parts above.
  http.default_headers = {{"x-quibbet-version", p.app_version}};
  p.http = std::make_shared<net::HttpClient>(*parts.runtime, http);
  p.send_tip_url = [overlay = parts.overlay](const std::string& url) {
    if (overlay) (void)overlay->send(OverlayTipUrl{.url = url});  // no page connected: nobody to tell
  };
  std::shared_ptr<status::StatusHub> hub = parts.status;
  p.require_upgrade = [hub](std::string_view min) { status::status_require_upgrade(hub.get(), min); };
  // Without a hub the process-wide cell is asked instead. An empty version counts as no
  // requirement.
  p.required_version = [hub]() -> std::optional<std::string> {
    auto v = hub ? hub->cell().value() : status::MinVersionCell::global().value();
    if (v && v->empty()) return std::nullopt;
    return v;
  };
  p.analytics = std::move(parts.analytics);
  p.count_stream_end = std::move(parts.count_stream_end);
  p.spawn = [rt = parts.runtime](std::function<void()> job) { rt->spawn_blocking(std::move(job)); };
  p.timers = &parts.runtime->timers();
  p.site_base = services.tip_site_base;
  while (p.site_base.ends_with('/')) p.site_base.pop_back();
  // If the base has no host this is empty, and streamer_connect then refuses every address.
  p.site_domain = host_of(p.site_base);
  return live_state_new(parts.data_dir, std::move(p));
}

}  // namespace qb::live
