#pragma once
// Freesound and GIPHY search: the requests with the key (the user's own, else the build's),
// the answers mapped onto one hit record, and turning a chosen hit into a card. No error text
// ever carries a key: the request address holds it, so address-naming texts are cut.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "import/download.hpp"
#include "json/error.hpp"
#include "json/value.hpp"
#include "store/item/records.hpp"

namespace qb::net {
struct ServiceConfig;
}
namespace qb::rt {
class Runtime;
}
namespace qb::store {
class Store;
}

namespace qb::online {

struct OnlineResult {
  std::string provider;
  std::string id;
  std::string title;
  std::string author;
  std::string license;
  std::string page_url;
  std::string preview_url;
  std::string download_url;
  std::string kind;
  std::optional<std::uint32_t> duration_ms;
  bool operator==(const OnlineResult&) const = default;
};

struct OnlineSearchReply {
  std::vector<OnlineResult> results;
  bool has_more = false;
};

struct SearchOptions {
  std::chrono::milliseconds whole{10'000};
  std::string ca_file;
};

std::string freesound_search_url(const net::ServiceConfig& services, std::string_view key, std::string_view query,
                                 std::uint32_t page, bool any_license);
std::string giphy_search_url(const net::ServiceConfig& services, std::string_view key, std::string_view query,
                             std::uint32_t page);
std::vector<OnlineResult> parse_freesound_results(const json::Value& answer);
std::vector<OnlineResult> parse_giphy_results(const json::Value& answer);
bool search_has_more(std::string_view provider, const json::Value& answer);
std::string json_path_string(const json::Value& v, std::initializer_list<std::string_view> first,
                             std::initializer_list<std::string_view> second);
std::string format_search_value(const json::Value* v);

// Blocking: run it on the blocking pool.
Result<OnlineSearchReply> search_online(rt::Runtime& runtime, const store::Store& store,
                                        const net::ServiceConfig& services, std::string_view provider,
                                        std::string_view query, std::uint32_t page, bool any_license,
                                        const SearchOptions& options = {});
// {"freesound":bool,"giphy":bool}: whether this build carries a default key for each.
// Whether the build carries a key of its own for each provider.
struct BuiltinKeys {
  bool freesound = false;
  bool giphy = false;
};
std::string builtin_keys_json(const net::ServiceConfig& services);

// The import's own refusals: a provider other than "giphy" and "freesound" (the quoted provider
// follows), and a Freesound download that is a picture or a video.
inline constexpr std::string_view kUnknownProviderHead = "Unsupported online provider ";
inline constexpr std::string_view kNotAudio = "Freesound download is not an audio file";

// A GIPHY hit needs no network; a Freesound hit's sound is downloaded. Blocking.
Result<Item> import_online(rt::Runtime& runtime, store::Store& store, const OnlineResult& hit,
                           const import::DownloadLimits& limits = {});

std::string search_reply_json(const OnlineSearchReply& reply);
// The `result` argument's reader.
json::Expected<OnlineResult> read_online_result(const json::Value& v);

}  // namespace qb::online
