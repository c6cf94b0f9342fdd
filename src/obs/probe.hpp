#pragma once
// The OBS probe (connect, ask the version, close), the obs_test command's body and the status
// refresh task that probes every 30 s while the streaming software is OBS.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "error/error.hpp"
#include "obs/context.hpp"
#include "status/status.hpp"
#include "store/settings/settings.hpp"

namespace qb::obs {

boost::asio::awaitable<Result<std::string>> obs_get_version(rt::Runtime& runtime, const ObsSettings& settings);
class Cutoff;

// obs_get_version within `limit`; expiry is the OBS time-out of that many seconds. A cut of
// `cutoff` ends it at once ("OBS probe abandoned").
boost::asio::awaitable<Result<std::string>> obs_probe(rt::Runtime& runtime, const ObsSettings& settings,
                                                      rt::Duration limit,
                                                      const std::shared_ptr<Cutoff>& cutoff = nullptr);
status::ServiceStatus log_obs_probe(const Result<std::string>& probe);

// "connecting", probe, publish; answers the version text, or the failure's key as the error.
boost::asio::awaitable<Result<std::string>> obs_test(const ObsContext& ctx);

// Runs until the returned handle is dropped (the application keeps it for its whole life).
std::shared_ptr<void> start_obs_refresh_status(ObsContext ctx);

}  // namespace qb::obs
