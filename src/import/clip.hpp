#pragma once
// Clip pages of the streaming site: recognising their addresses, asking the site's public
// GraphQL endpoint for the clip's best rendition and its signed address, and the URL import
// that turns either a clip page or a plain media link into one new card.

#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "import/download.hpp"
#include "json/value.hpp"

namespace qb::net {
struct ServiceConfig;
}

namespace qb::import {

// The slug of a clip page on `domain` ("clips.D/slug", "D/channel/clip/slug" and the "www."
// and "m." forms), or none.
std::optional<std::string> clip_slug_from_url(std::string_view address, std::string_view domain);

struct ClipQuality {
  std::string source_url;
  std::uint32_t quality = 0;
  double frame_rate = 0;
};
std::optional<ClipQuality> parse_clip_quality(const json::Value& entry);
// The signed media address of the best rendition; none when the site knows no such clip.
Result<std::optional<std::string>> parse_clip_access(const json::Value& answer);

struct WebImportOptions {
  DownloadLimits download;
  std::chrono::milliseconds graphql_whole{20'000};
  std::chrono::milliseconds graphql_connect{15'000};
};

struct ClipImport {
  DownloadedMedia media;
  LicenseInfo license;
};
Result<ClipImport> import_clip(rt::Runtime& runtime, const store::Store& store, const net::ServiceConfig& services,
                               std::string_view address, std::string_view slug, const WebImportOptions& options = {});

// The import_url work: trims the address, imports a clip page or downloads a plain link, and
// saves the new card.
Result<Item> import_url(rt::Runtime& runtime, store::Store& store, const net::ServiceConfig& services,
                        std::string_view address, const WebImportOptions& options = {});

}  // namespace qb::import
