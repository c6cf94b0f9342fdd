/*
 * Asks the maker's service for the lowest version it accepts and tells the status hub when this
 * build must be upgraded. `start_release_policy_task` builds one client and a loop whose pool job
 * calls `request_once`, then arms a timer that starts the next job. Two answers can reach the hub:
 * a 426 goes through `check_upgrade_required`, and a 2xx has its `min_version` compared with the
 * compiled-in version.
 */
#include "release_policy/policy.hpp"

#include "json/parse.hpp"
#include "runtime/runtime.hpp"
#include "status/hub.hpp"
#include "status/semver.hpp"

namespace qb::release_policy {

std::string_view app_version() { return QUIBBET_VERSION; }

net::HttpClient maker_api_client(rt::Runtime& runtime, rt::Duration limit, std::string ca_file) {
  net::HttpClientOptions o;
  o.timeout = limit;
  o.default_headers = {{"x-quibbet-version", std::string(app_version())}};
  o.ca_file = std::move(ca_file);
  return net::HttpClient(runtime, std::move(o));
}

void check_upgrade_required(status::StatusHub* hub, unsigned status, const json::Value& body) {
  if (auto min = status::demanded_version(status, body)) status::status_require_upgrade(hub, *min);
}

void request_once(const net::HttpClient& client, const std::string& api_base, status::StatusHub* hub) {
  auto r = client.send_blocking(net::HttpRequest{.method = net::Method::Get, .url = api_base + "/api/app/latest"});
  if (!r) return;
  auto body = json::parse(r->body);
  if (!body) return;
  // Tested before the 2xx check below, which would otherwise drop the refusal.
  if (r->status == 426) {
    check_upgrade_required(hub, 426, *body);
    return;
  }
  if (r->status < 200 || r->status > 299 || !body->is_object()) return;
  const auto* min = body->find("min_version");
  if (min && min->is_string() && status::compare_versions(app_version(), min->as_string()))
    status::status_require_upgrade(hub, min->as_string());
}

void start_release_policy_task(rt::Runtime& runtime, std::string api_base, std::shared_ptr<status::StatusHub> hub,
                               rt::Duration every, std::string ca_file) {
  if (api_base.empty()) return;
  struct Loop : std::enable_shared_from_this<Loop> {
    // Not owned: the runtime must outlive the loop's jobs and timers.
    rt::Runtime* runtime;
    net::HttpClient client;
    std::string base;
    std::shared_ptr<status::StatusHub> hub;
    rt::Duration every;
    Loop(rt::Runtime& r, net::HttpClient c) : runtime(&r), client(std::move(c)) {}
    void attempt() {
      runtime->spawn_blocking([self = shared_from_this()] {
        request_once(self->client, self->base, self->hub.get());
        // Armed only after the request ends, so attempts never overlap: a 10 s request with a 300
        // s `every` puts starts about 310 s apart. The captured `self` keeps the loop alive
        // between attempts.
        self->runtime->timers().after(self->every, [self] { self->attempt(); });
      });
    }
  };
  auto loop = std::make_shared<Loop>(runtime, maker_api_client(runtime, std::chrono::seconds(15), std::move(ca_file)));
  loop->base = std::move(api_base);
  loop->hub = std::move(hub);
  loop->every = every;
  loop->attempt();
}

}  // namespace qb::release_policy
