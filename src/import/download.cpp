#include "import/download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "ids/ids.hpp"
#include "url/url.hpp"
#include "import/web_url.hpp"
#include "net/http_client.hpp"
#include "net/service_config.hpp"
#include "store/data/store.hpp"
#include "text/percent.hpp"
#include "text/text.hpp"

namespace qb::import {

namespace {

bool visible_ascii(std::string_view v) {
  for (unsigned char c : v)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

// The temporary file of one download; removed unless it was handed on.
struct PartFile {
  fs::path path;
  int fd = -1;
  bool keep = false;
  ~PartFile() {
    if (fd >= 0) ::close(fd);
    if (!path.empty() && !keep) {
      std::error_code ec;
      fs::remove(path, ec);
    }
  }
};

}  // namespace

DownloadLimits download_limits(const net::ServiceConfig& services) {
  DownloadLimits limits;
  limits.peers.exempt = services.exempt_local_peers;
  return limits;
}

Result<DownloadedMedia> download_url_to_media(rt::Runtime& runtime, const store::Store& store, std::string_view address,
                                              const std::optional<std::string>& preferred_name,
                                              const DownloadLimits& limits) {
  auto url = qb::url::parse_url(address);
  if (!url) return fail(std::move(url.error()).context("invalid URL " + std::string(address)));
  if (url->scheme != "http" && url->scheme != "https") return fail("Only http and https URLs are supported");

  // The name comes from the address as asked for, not the one redirects lead to.
  std::string file_name =
      url->segments.empty() ? std::string() : text::lossy_utf8(text::percent_decode(url->segments.back()));
  std::string raw_name = preferred_name ? *preferred_name : file_stem_text(fs::path(file_name));
  std::string card_name = clean_item_name(raw_name);
  if (card_name.empty()) card_name = url->host.value_or("");

  net::HttpClientOptions http;
  http.timeout = limits.whole;
  http.connect_timeout = limits.connect;
  http.max_redirects = limits.redirects;
  http.ca_file = limits.ca_file;
  http.peers = limits.peers;
  net::HttpClient client(runtime, std::move(http));
  PartFile part;
  std::string ext;
  MediaType kind = MediaType::unsupported;
  std::uint64_t total = 0;
  net::HttpRequest req;
  req.url = url->href();
  req.on_head = [&](const net::HttpHead& head) -> Status {
    if (auto e = net::status_error(head)) return fail(std::move(*e));
    if (head.content_length && *head.content_length > kMaxMediaBytes) return fail(std::string(kTooLarge));
    std::optional<std::string> typed;
    if (auto ct = head.header("content-type"); ct && visible_ascii(*ct)) typed = extension_for_content_type(*ct);
    ext = typed ? *typed : file_extension_lower(fs::path(file_name));
    kind = media_kind_for_extension(ext);
    if (kind == MediaType::unsupported) return fail(unsupported_type(ext));
    std::string id = ids::uuid_v4();
    std::erase(id, '-');
    part.path = store.media_dir() / (".download-" + id + ".part");
    part.fd = ::open(part.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (part.fd < 0) {
      Error e = os_error(errno).context("creating " + part.path.string());
      part.path.clear();
      return fail(std::move(e));
    }
    return {};
  };
  req.on_chunk = [&](std::string_view chunk) -> Status {
    total += chunk.size();
    if (total > kMaxMediaBytes) return fail(std::string(kTooLarge));
    while (!chunk.empty()) {
      ssize_t n = ::write(part.fd, chunk.data(), chunk.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(os_error(errno));
      }
      chunk.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  };
  auto sent = client.send_blocking(req);
  if (!sent) return fail(std::move(sent.error()));
  if (part.fd < 0) return fail("the server sent no answer head");
  if (::fsync(part.fd) != 0 || ::close(part.fd) != 0) {
    part.fd = -1;
    return fail(os_error(errno));
  }
  part.fd = -1;

  std::string final_name = unique_media_file_name(raw_name, ext);
  std::error_code ec;
  fs::rename(part.path, store.media_dir() / final_name, ec);
  if (ec) return fail(Error(ec.message()));
  part.keep = true;
  auto specs = checked_media_specs(store.media_dir(), final_name, kind);
  if (!specs) {
    remove_media_file(store, final_name);
    return fail(std::move(specs.error()));
  }
  return DownloadedMedia{std::move(final_name), std::move(card_name), kind, std::move(*specs)};
}

}  // namespace qb::import
