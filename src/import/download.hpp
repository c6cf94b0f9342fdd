#pragma once
// Fetching one media file from an http or https address into the imports' staging folder, from
// which the card's save moves it into the media folder: the size limit (`kMaxMediaBytes`) holds while the bytes
// arrive, the type comes from the Content-Type or else from the address, and the card name from
// the preferred name, the file name or the host.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "import/media.hpp"
#include "net/peer_address.hpp"

namespace qb::rt {
class Runtime;
}
namespace qb::net {
struct ServiceConfig;
}

namespace qb::import {

struct DownloadedMedia {
  std::string file;  // bare name in the staging folder, flushed: `add_staged_item` saves and moves it
  std::string name;  // the new card's name
  MediaType kind = MediaType::audio;
  MediaSpecs specs;
};

struct DownloadLimits {
  std::chrono::milliseconds connect{15'000};
  std::chrono::milliseconds whole{60'000};
  unsigned redirects = 10;
  std::string ca_file;  // extra trusted roots (tests)
  // The address comes from outside: this machine and its network are never reached.
  net::PeerPolicy peers{.public_only = true, .exempt = {}};
};

// The default limits, with the loopback servers a test's `services` lets downloads reach.
DownloadLimits download_limits(const net::ServiceConfig& services);

// Blocking: run it on the blocking pool. `address` is used as given (callers trim it). A file
// the caller does not keep goes with `remove_staged_file`.
Result<DownloadedMedia> download_url_to_media(rt::Runtime& runtime, const store::Store& store, std::string_view address,
                                              const std::optional<std::string>& preferred_name,
                                              const DownloadLimits& limits = {});

}  // namespace qb::import
