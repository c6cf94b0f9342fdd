/*
 * Creates a library card from a web address. import_url sends a Twitch clip link to import_clip
 * and downloads any other address directly; both ways yield staged media and a license, which
 * become one card at the end. import_clip puts two GraphQL questions, one for the playback access
 * and one for title and broadcaster, then downloads the best quality offered. Failures travel back
 * as Result errors, and an answer of an unexpected shape is reported with the kChanged text.
 */
#include "import/clip.hpp"

#include <future>

#include "json/parse.hpp"
#include "json/write.hpp"
#include "net/http_client.hpp"
#include "net/service_config.hpp"
#include "store/data/store.hpp"
#include "text/percent.hpp"
#include "text/text.hpp"
#include "url/url.hpp"

namespace qb::import {

namespace {

constexpr std::string_view kChanged = "Twitch changed its API";

// The result points into v and is valid only as long as v is. A missing key gives nullptr, but a
// JSON null at the end of the path is returned as a value, so callers that care test for both.
const json::Value* at(const json::Value& v, std::initializer_list<std::string_view> keys) {
  const json::Value* cur = &v;
  for (auto k : keys) {
    cur = cur->find(k);
    if (!cur) return nullptr;
  }
  return cur;
}

std::string string_at(const json::Value& v, std::initializer_list<std::string_view> keys) {
  const json::Value* s = at(v, keys);
  return s && s->is_string() ? s->as_string() : std::string();
}

bool slug_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The first argument must end right after the slug key's colon: the slug is appended as a JSON
// string, and the two braces close the variables and the body.
std::string slug_body(std::string_view hash_or_query, std::string_view slug) {
  std::string out(hash_or_query);
  json::append_string(out, slug);
  out += "}}";
  return out;
}

// Names a persisted query by its hash instead of sending the query text, as metadata_body does.
std::string access_body(std::string_view slug) {
  return slug_body(
      R"({"extensions":{"persistedQuery":{"sha256Hash":"36b89d2507fce29e5ca551df756d27c1cfe079e2609642b4390aa4c35796eb11","version":1}},"operationName":"VideoAccessToken_Clip","variables":{"slug":)",
      slug);
}

std::string metadata_body(std::string_view slug) {
  return slug_body(
      R"({"query":"query($slug: ID!) { clip(slug: $slug) { title broadcaster { login } } }","variables":{"slug":)",
      slug);
}

Result<json::Value> graphql(const net::HttpClient& client, const net::ServiceConfig& services, std::string body) {
  net::HttpRequest req;
  req.method = net::Method::Post;
  req.url = services.clip_graphql_base;
  req.headers.emplace_back("Client-ID", services.clip_client_id);
  req.json(std::move(body));
  auto r = client.send_blocking(req);
  // The request's own text names the endpoint only, never the client id.
  if (!r) return fail(std::move(r.error()).context("contacting Twitch"));
  if (r->status < 200 || r->status > 299)
    return fail(std::string(kChanged) + " (HTTP " + net::status_line(r->status) + ")");
  auto v = json::parse(r->body);
  if (!v) return fail(v.error().to_error().context(std::string(kChanged)));
  // GraphQL can report errors in a 2xx answer, so the status alone is not enough. An explicit null
  // for errors is accepted, and data only has to be present.
  const json::Value* errors = v->find("errors");
  if ((errors && !errors->is_null()) || !v->find("data")) return fail(std::string(kChanged));
  return std::move(*v);
}

}  // namespace

std::optional<std::string> clip_slug_from_url(std::string_view address, std::string_view domain) {
  auto url = qb::url::parse_url(text::trim(address));
  if (!url || (url->scheme != "http" && url->scheme != "https") || domain.empty()) return std::nullopt;
  std::vector<std::string> segs;
  // Empty segments are dropped, so a trailing or doubled slash does not change the counts tested
  // below.
  for (auto& s : url->segments)
    if (!s.empty()) segs.push_back(std::move(s));
  const std::string d(domain), host = url->host.value_or("");
  std::optional<std::string> slug;
  if (host == "clips." + d) {
    if (segs.size() == 1 && segs[0] != "embed") slug = segs[0];
  } else if (host == d || host == "www." + d || host == "m." + d) {
    if (segs.size() == 3 && segs[1] == "clip") slug = segs[2];
  }
  if (!slug || slug->empty() || slug->size() > 120 || !std::all_of(slug->begin(), slug->end(), slug_char))
    return std::nullopt;
  return slug;
}

// Only the source URL is required. A quality or frame rate that cannot be used leaves the field at
// its default, so the entry still competes in parse_clip_access.
std::optional<ClipQuality> parse_clip_quality(const json::Value& entry) {
  const json::Value* src = entry.find("sourceURL");
  if (!src || !src->is_string() || src->as_string().empty()) return std::nullopt;
  ClipQuality q;
  q.source_url = src->as_string();
  if (const json::Value* v = entry.find("quality"); v && v->is_string()) {
    std::string_view s = v->as_string();
    if (s.starts_with('+')) s.remove_prefix(1);
    std::uint64_t n = 0;
    bool ok = !s.empty();
    for (char c : s) {
      // The test runs before n grows: from 429496729 another digit gives at most 4294967299, which
      // fits in n and is dropped after the loop if above 4294967295. A text such as 1080p is
      // refused at the p.
      if (c < '0' || c > '9' || n > 0xFFFFFFFFull / 10) {
        ok = false;
        break;
      }
      n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (ok && n <= 0xFFFFFFFFull) q.quality = static_cast<std::uint32_t>(n);
  }
  if (const json::Value* f = entry.find("frameRate"); f && f->is_number()) q.frame_rate = f->as_number();
  return q;
}

// An empty optional means there is no such clip, an error means the answer has an unexpected
// shape, and a string is the best quality's address with signature and token added.
Result<std::optional<std::string>> parse_clip_access(const json::Value& answer) {
  const json::Value* clip = at(answer, {"data", "clip"});
  if (!clip || clip->is_null()) return std::optional<std::string>{};
  const json::Value* sig = at(*clip, {"playbackAccessToken", "signature"});
  const json::Value* token = at(*clip, {"playbackAccessToken", "value"});
  const json::Value* list = clip->find("videoQualities");
  if (!sig || !sig->is_string() || !token || !token->is_string() || !list || !list->is_array())
    return fail(std::string(kChanged));
  std::optional<ClipQuality> best;
  for (const auto& e : list->as_array()) {
    auto q = parse_clip_quality(e);
    if (!q) continue;
    // Quality counts first, then frame rate: of 720 at 60, 1080 at 30 and 1080 at 60 the last
    // wins. On a full tie the later entry is kept.
    if (!best || q->quality > best->quality || (q->quality == best->quality && q->frame_rate >= best->frame_rate))
      best = std::move(q);
  }
  if (!best) return fail(std::string(kChanged));
  std::string out = best->source_url;
  // The source URL may already carry a query. Encoding the values below keeps an ampersand inside
  // the token from splitting it.
  out += out.find('?') == std::string::npos ? "?" : "&";
  out += "sig=" + text::form_urlencode(sig->as_string()) + "&token=" + text::form_urlencode(token->as_string());
  return std::optional<std::string>(std::move(out));
}

Result<ClipImport> import_clip(rt::Runtime& runtime, const store::Store& store, const net::ServiceConfig& services,
                               std::string_view address, std::string_view slug, const WebImportOptions& options) {
  net::HttpClientOptions http;
  http.timeout = options.graphql_whole;
  http.connect_timeout = options.graphql_connect;
  http.ca_file = options.download.ca_file;
  net::HttpClient client(runtime, std::move(http));
  // Both questions at once; the access answer decides first.
  auto meta_job = std::async(std::launch::async, [&] { return graphql(client, services, metadata_body(slug)); });
  auto access = graphql(client, services, access_body(slug));
  // The job uses client and slug by reference, so it is joined before any return.
  auto meta = meta_job.get();
  if (!access) return fail(std::move(access.error()));
  auto media_url = parse_clip_access(*access);
  if (!media_url) return fail(std::move(media_url.error()));
  // Tested before the metadata's error, so a missing clip is reported as such even when the second
  // request failed too.
  if (!*media_url) return fail("Twitch clip not found");
  if (!meta) return fail(std::move(meta.error()));
  std::string title = string_at(*meta, {"data", "clip", "title"});
  std::string login = string_at(*meta, {"data", "clip", "broadcaster", "login"});
  std::string name = clean_item_name(title);
  if (name.empty()) name = "Twitch clip";

  auto media = download_url_to_media(runtime, store, **media_url, name, options.download);
  if (!media) return fail(std::move(media.error()));
  if (media->kind != MediaType::video) {
    // The file is already staged and no card will name it, so it is removed before failing.
    remove_staged_file(store, media->file);
    return fail(std::string(kChanged) + " (clip is not a video)");
  }
  std::string channel = text::trim(store::store_get_settings(store).twitch.channel);
  // An empty channel would equal an empty login and mark the clip as own, so it is ruled out
  // first.
  bool own = !channel.empty() && text::ascii_iequals(channel, login);
  return ClipImport{std::move(*media), LicenseInfo{"url", login, own ? "own" : "unknown", std::string(address)}};
}

Result<Item> import_url(rt::Runtime& runtime, store::Store& store, const net::ServiceConfig& services,
                        std::string_view raw, const WebImportOptions& options) {
  const std::string address = text::trim(raw);
  DownloadedMedia media;
  LicenseInfo license;
  // A clip link that fails returns its error and is not retried as a plain download.
  if (auto slug = clip_slug_from_url(address, services.clip_site_domain)) {
    auto clip = import_clip(runtime, store, services, address, *slug, options);
    if (!clip) return fail(std::move(clip.error()));
    media = std::move(clip->media);
    license = std::move(clip->license);
  } else {
    auto got = download_url_to_media(runtime, store, address, std::nullopt, options.download);
    if (!got) return fail(std::move(got.error()));
    media = std::move(*got);
    license = attribution_unknown_license("url", address);
  }
  Item card = new_item_from_media(media.name, media.kind, std::move(media.specs));
  return add_staged_item(store, std::move(card), std::move(license));
}

}  // namespace qb::import
