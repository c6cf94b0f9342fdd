/*
 * Builds search requests for Freesound and GIPHY, maps both answer shapes onto OnlineResult
 * records and turns a chosen record into a saved card. search_online reads the settings, settles
 * provider and key, sends one blocking request, checks the status and only then parses the body
 * with the parser for that provider. import_online works from the record alone: a GIPHY record
 * becomes a card that links to the picture, while a Freesound record is downloaded and staged
 * first. The functions keep no search state between calls, so a further page is a full request of
 * its own.
 */
#include "online/search.hpp"

#include <cmath>

#include "import/download.hpp"
#include "import/media.hpp"
#include "json/error.hpp"
#include "json/parse.hpp"
#include "json/record.hpp"
#include "net/http_client.hpp"
#include "net/service_config.hpp"
#include "online/search_json.hpp"
#include "store/data/store.hpp"
#include "text/percent.hpp"
#include "text/text.hpp"
#include "url/url.hpp"

namespace qb::online {

namespace {

// GIPHY's offset is computed from this while its limit is sent as the literal 24 below, so the two
// must change together or pages will overlap or leave gaps.
constexpr std::uint32_t kPageSize = 24;

// Names and values are both form-encoded, so the brackets, quotes and spaces of the Freesound
// filter stay within one value.
std::string query_string(std::initializer_list<std::pair<std::string_view, std::string>> pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) {
    if (!out.empty()) out += '&';
    out += text::form_urlencode(k) + "=" + text::form_urlencode(v);
  }
  return out;
}

// A missing member and one of another type both give an empty string, so one odd field does not
// cost the whole hit.
std::string string_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m && m->is_string() ? m->as_string() : std::string();
}

// Matches fragments of the licence address, so its scheme and version do not matter: one
// containing "/licenses/by/4.0/" gives CC-BY. A missing or unmatched licence gives "unknown".
std::string licence_of(const json::Value& hit) {
  std::string text = string_member(hit, "license");
  if (text.find("creativecommons.org/publicdomain/zero") != std::string::npos) return "CC0";
  if (text.find("/licenses/by-nc/") != std::string::npos) return "CC-BY-NC";
  if (text.find("/licenses/by/") != std::string::npos) return "CC-BY";
  return "unknown";
}

// Turns seconds into whole milliseconds, so 2.5 becomes 2500. A missing or non-numeric duration
// stays empty rather than becoming 0.
std::optional<std::uint32_t> duration_of(const json::Value& hit) {
  const json::Value* d = hit.find("duration");
  if (!d || !d->is_number()) return std::nullopt;
  double ms = std::round(d->as_number() * 1000);
  // The negated test also catches NaN, which a plain "ms <= 0" would let through to the cast.
  if (!(ms > 0)) return 0u;
  // Clamped before the cast, because converting a double beyond the range of the integer type is
  // undefined.
  if (ms >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(ms);
}

// Only a number held as u64 counts; every other kind reads as absent, and search_has_more then
// uses 0 or reports no further page.
std::optional<std::uint64_t> non_negative_int(const json::Value* v) {
  if (!v) return std::nullopt;
  if (v->kind() == json::Kind::u64) return v->as_u64();
  return std::nullopt;
}

// The causes of a client error without its outer context, which names the request address.
std::string without_address(const Error& e) {
  // With causes present the outer message is dropped and they are joined by ": ". Without causes
  // the message is all there is, so it is replaced by a fixed text if it contains the "url ("
  // marker.
  auto causes = e.causes();
  if (causes.empty()) return e.message().find("url (") == std::string::npos ? e.message() : "the request failed";
  std::string out;
  for (const auto& c : causes) out += (out.empty() ? "" : ": ") + c;
  return out;
}

const char* label_of(std::string_view provider) { return provider == "freesound" ? "Freesound" : "GIPHY"; }

}  // namespace

// Limits hits to 30 seconds, and to CC0 unless `any_license` is set. The key is part of the query,
// so the returned address must not be put into an error text.
std::string freesound_search_url(const net::ServiceConfig& services, std::string_view key, std::string_view query,
                                 std::uint32_t page, bool any_license) {
  std::string filter = "duration:[0 TO 30]";
  if (!any_license) filter += " license:\"Creative Commons 0\"";
  return services.freesound_base + "/search/text/?" +
         query_string({{"query", std::string(query)},
                       {"page", std::to_string(page)},
                       {"page_size", std::to_string(kPageSize)},
                       {"fields", "id,name,username,license,previews,duration,url"},
                       {"filter", filter},
                       {"token", std::string(key)}});
}

// An empty query asks for the trending list, which takes no "q" parameter. `page` counts from 1
// and must not be 0: the unsigned subtraction would wrap. search_online raises 0 to 1 before
// calling.
std::string giphy_search_url(const net::ServiceConfig& services, std::string_view key, std::string_view query,
                             std::uint32_t page) {
  // Page 3 gives (3 - 1) * 24 = 48. The cast widens before the multiplication, so a large page
  // number does not overflow 32 bits.
  const std::string offset = std::to_string(static_cast<std::uint64_t>(page - 1) * kPageSize);
  std::string qs = query.empty() ? query_string({{"api_key", std::string(key)},
                                                 {"limit", "24"},
                                                 {"offset", offset},
                                                 {"rating", "pg-13"},
                                                 {"bundle", "messaging_non_clips"}})
                                 : query_string({{"api_key", std::string(key)},
                                                 {"q", std::string(query)},
                                                 {"limit", "24"},
                                                 {"offset", offset},
                                                 {"rating", "pg-13"},
                                                 {"bundle", "messaging_non_clips"}});
  return services.giphy_base + (query.empty() ? "/gifs/trending?" : "/gifs/search?") + qs;
}

// Ids may come as text or as a number; the number 1234 becomes "1234", and other kinds or a
// missing value give an empty string.
std::string format_search_value(const json::Value* v) {
  if (!v) return {};
  if (v->is_string()) return v->as_string();
  if (v->is_number()) return json::to_compact(*v);
  return {};
}

// Returns the first non-empty string found by following `first`, then `second`. A missing step
// turns `cur` null and the rest of that path is passed over without a lookup, so an absent, empty
// or non-string value falls through to the next path.
std::string json_path_string(const json::Value& v, std::initializer_list<std::string_view> first,
                             std::initializer_list<std::string_view> second) {
  for (auto path : {first, second}) {
    const json::Value* cur = &v;
    for (auto k : path) {
      cur = cur ? cur->find(k) : nullptr;
    }
    if (cur && cur->is_string() && !cur->as_string().empty()) return cur->as_string();
  }
  return {};
}

std::vector<OnlineResult> parse_freesound_results(const json::Value& answer) {
  std::vector<OnlineResult> out;
  const json::Value* results = answer.find("results");
  if (!results || !results->is_array()) return out;
  for (const auto& hit : results->as_array()) {
    std::string preview = json_path_string(hit, {"previews", "preview-hq-mp3"}, {"previews", "preview-hq-mp3"});
    // Without this preview there is nothing to play or import, so the hit is dropped and a page
    // may hold fewer than 24 results.
    if (preview.empty()) continue;
    // Filled by position, so the order must follow OnlineResult's members. The preview address
    // appears twice because it is also what import_online downloads.
    out.push_back({"freesound", format_search_value(hit.find("id")), string_member(hit, "name"),
                   string_member(hit, "username"), licence_of(hit), string_member(hit, "url"), preview, preview,
                   "sound", duration_of(hit)});
  }
  return out;
}

std::vector<OnlineResult> parse_giphy_results(const json::Value& answer) {
  std::vector<OnlineResult> out;
  const json::Value* data = answer.find("data");
  if (!data || !data->is_array()) return out;
  // Lets a hit without "images" go through the same lookups, which need a reference, instead of a
  // separate branch.
  static const json::Value null_images;
  for (const auto& hit : data->as_array()) {
    const json::Value* images = hit.find("images");
    const json::Value& imgs = images ? *images : null_images;
    // WebP is preferred, with "url" as the fallback. The full-size address is the one an import
    // uses, so a hit lacking both is dropped.
    std::string full = json_path_string(imgs, {"original", "webp"}, {"original", "url"});
    if (full.empty()) continue;
    std::string small = json_path_string(imgs, {"fixed_height_small", "webp"}, {"fixed_height_small", "url"});
    std::string user = string_member(hit, "username");
    // A missing small rendition falls back to the full one, and a missing user name to "GIPHY", so
    // neither field is left empty.
    out.push_back({"giphy", format_search_value(hit.find("id")), string_member(hit, "title"),
                   user.empty() ? "GIPHY" : user, "GIPHY", string_member(hit, "url"), small.empty() ? full : small,
                   full, "image", std::nullopt});
  }
  return out;
}

// Freesound has more pages while "next" is a non-empty string. GIPHY is worked out from counts:
// offset 48 plus count 24 is 72, so a total of 100 means more and a total of 72 does not. Without
// a usable total the answer is no.
bool search_has_more(std::string_view provider, const json::Value& answer) {
  if (provider == "freesound") {
    const json::Value* next = answer.find("next");
    return next && next->is_string() && !next->as_string().empty();
  }
  const json::Value* pagination = answer.find("pagination");
  if (!pagination) return false;
  std::uint64_t offset = non_negative_int(pagination->find("offset")).value_or(0);
  std::uint64_t count = non_negative_int(pagination->find("count")).value_or(0);
  auto total = non_negative_int(pagination->find("total_count"));
  return total && offset + count < *total;
}

Result<OnlineSearchReply> search_online(rt::Runtime& runtime, const store::Store& store,
                                        const net::ServiceConfig& services, std::string_view provider,
                                        std::string_view query, std::uint32_t page, bool any_license,
                                        const SearchOptions& options) {
  Settings settings = store::store_get_settings(store);
  const bool freesound = provider == "freesound";
  // Refused here because later choices test only `freesound` and would treat any other name as
  // GIPHY.
  if (!freesound && provider != "giphy") return fail("err.unknownProvider");
  std::string key = text::trim(freesound ? settings.freesound_key : settings.giphy_key);
  // The user's key wins; the configured one is used only when the user's is blank after trimming.
  if (key.empty()) key = freesound ? services.freesound_key : services.giphy_key;
  // Trims the configured key too, so one made of spaces fails the check below instead of being
  // sent.
  key = text::trim(key);
  if (key.empty()) return fail(std::string("Add your ") + label_of(provider) + " API key in Settings");
  const std::string q = text::trim(query);
  if (page == 0) page = 1;
  const std::string address =
      freesound ? freesound_search_url(services, key, q, page, any_license) : giphy_search_url(services, key, q, page);

  // One limit for the whole request, connecting included.
  net::HttpClientOptions http;
  http.timeout = options.whole;
  http.connect_timeout = options.whole;
  http.ca_file = options.ca_file;
  net::HttpClient client(runtime, std::move(http));
  net::HttpRequest req;
  req.url = address;
  auto r = client.send_blocking(req);
  if (!r) return fail("Search failed: " + without_address(r.error()));
  // Statuses are handled before parsing, so a refusal is not reported as invalid data.
  if (r->status == 401 || r->status == 403) return fail("API key rejected");
  // The provider follows the colon, as in "rate_limited:giphy", so the text tells which service
  // refused.
  if (r->status == 429) return fail("rate_limited:" + std::string(provider));
  if (r->status < 200 || r->status > 299) return fail("Search failed: HTTP " + net::status_line(r->status));
  auto answer = json::parse(r->body);
  if (!answer) return fail("Search returned invalid data: " + answer.error().text());
  OnlineSearchReply reply;
  reply.results = freesound ? parse_freesound_results(*answer) : parse_giphy_results(*answer);
  reply.has_more = search_has_more(provider, *answer);
  return reply;
}

std::string builtin_keys_json(const net::ServiceConfig& services) {
  return json::write_compact(BuiltinKeys{!services.freesound_key.empty(), !services.giphy_key.empty()});
}

std::string search_reply_json(const OnlineSearchReply& reply) { return json::write_compact(reply); }

json::Expected<OnlineResult> read_online_result(const json::Value& v) { return json::read_value<OnlineResult>(v); }

Result<Item> import_online(rt::Runtime& runtime, store::Store& store, const OnlineResult& hit,
                           const import::DownloadLimits& limits) {
  if (hit.provider == "giphy") {
    // The overlay loads this address itself, so only web addresses are kept.
    auto url = qb::url::parse_url(hit.download_url);
    if (!url || (url->scheme != "http" && url->scheme != "https"))
      return fail("Only http and https URLs are supported");
    std::string name = import::clean_item_name(hit.title);
    if (name.empty()) name = "GIF";
    import::MediaSpecs specs;
    specs.visual = import::default_visual_spec(visual_source::Url{hit.download_url, MediaKind::Image});
    Item card = import::new_item_from_media(name, import::MediaType::image, std::move(specs));
    card.emoji = "\xF0\x9F\x8E\x9E\xEF\xB8\x8F";  // U+1F39E U+FE0F
    card.license = LicenseInfo{"giphy", hit.author, "GIPHY", hit.page_url};
    return store::store_save_item(store, std::move(card));
  }
  if (hit.provider != "freesound") return fail(std::string(kUnknownProviderHead) + json::describe_string(hit.provider));
  auto media = import::download_url_to_media(runtime, store, hit.download_url, std::nullopt, limits);
  if (!media) return fail(std::move(media.error()));
  // The media type is known only after the download, when the file is already staged. No card will
  // own it, so it is removed before failing.
  if (media->kind != import::MediaType::audio) {
    import::remove_staged_file(store, media->file);
    return fail(std::string(kNotAudio));
  }
  std::string name = import::clean_item_name(hit.title);
  // The downloaded media's own name is used only when cleaning the hit's title leaves nothing.
  if (name.empty()) name = media->name;
  Item card = import::new_item_from_media(name, import::MediaType::audio, std::move(media->specs));
  card.emoji = "\xF0\x9F\x94\x8A";
  return import::add_staged_item(store, std::move(card),
                                 LicenseInfo{"freesound", hit.author, hit.license, hit.page_url});
}

}  // namespace qb::online
