#pragma once
// The maker's REST client and the minimum version the maker's service demands: the policy
// request at start-up and every 300 seconds, and the 426 "upgrade_required" refusal rule.
//
//   auto http = release_policy::maker_api_client(runtime, 20s);   // carries x-quibbet-version
//   release_policy::check_upgrade_required(hub, status, body);    // after any service answer

#include <memory>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "net/http_client.hpp"
#include "runtime/clock.hpp"

namespace qb::status {
class StatusHub;
}

namespace qb::release_policy {

// The application's version text, the "version" of config/app.json, compiled in.
std::string_view app_version();

// A client whose every request carries the version header and finishes within `limit`.
// `ca_file`: tests trust their loopback peer's CA.
net::HttpClient maker_api_client(rt::Runtime& runtime, rt::Duration limit, std::string ca_file = {});

// A 426 whose body's "error" is exactly "upgrade_required" demands its "min" (a text, else "").
void check_upgrade_required(status::StatusHub* hub, unsigned status, const json::Value& body);

// One policy request against `api_base` + "/api/app/latest"; silent on every failure.
void request_once(const net::HttpClient& client, const std::string& api_base, status::StatusHub* hub);

// The policy request at once and then every `every` after each attempt, for the life of the
// process. Does nothing when `api_base` is empty.
void start_release_policy_task(rt::Runtime& runtime, std::string api_base, std::shared_ptr<status::StatusHub> hub,
                               rt::Duration every = std::chrono::seconds(300), std::string ca_file = {});

}  // namespace qb::release_policy
