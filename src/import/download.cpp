/*
 * Streams one http or https address into a part file in the staging folder, then renames it and
 * reads its media specs. The request's callbacks share local state with the function around them:
 * the head callback checks status, length and type and opens the file, and the chunk callback
 * counts and appends the bytes. Afterwards the order is flush, close, rename, folder flush, spec
 * check. Until the rename a failure leaves the cleanup to `PartFile`; after it, the renamed file
 * is removed explicitly.
 */
#include "import/download.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "files/files.hpp"
#include "ids/ids.hpp"
#include "net/http_client.hpp"
#include "net/service_config.hpp"
#include "store/data/store.hpp"
#include "text/percent.hpp"
#include "text/text.hpp"
#include "url/url.hpp"

namespace qb::import {

namespace {

bool visible_ascii(std::string_view v) {
  // Space (0x20) to tilde (0x7E) pass; tabs, DEL and bytes of multi-byte characters fail, and an
  // empty value passes.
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
      // The error code overload keeps a failed removal from throwing out of the destructor.
      std::error_code ec;
      fs::remove(path, ec);
    }
  }
};

}  // namespace

DownloadLimits download_limits(const net::ServiceConfig& services) {
  DownloadLimits limits;
  // Only the exemptions are replaced; `public_only` keeps its default of true.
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
  // A last segment "My%20Song.mp3" decodes to "My Song.mp3" and gives the stem "My Song". The raw
  // name later goes into the file name, while the cleaned one, or else the host, names the card.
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
  const fs::path staging = store::import_staging_dir(store);
  PartFile part;
  std::string ext;
  MediaType kind = MediaType::unsupported;
  std::uint64_t total = 0;
  net::HttpRequest req;
  req.url = url->href();
  req.on_head = [&](const net::HttpHead& head) -> Status {
    if (auto e = net::status_error(head)) return fail(std::move(*e));
    // A declared length over the limit ends the download before a file exists; a missing or
    // understated one is caught by the running total in `on_chunk`.
    if (head.content_length && *head.content_length > kMaxMediaBytes) return fail(std::string(kTooLarge));
    std::optional<std::string> typed;
    if (auto ct = head.header("content-type"); ct && visible_ascii(*ct)) typed = extension_for_content_type(*ct);
    ext = typed ? *typed : file_extension_lower(fs::path(file_name));
    kind = media_kind_for_extension(ext);
    if (kind == MediaType::unsupported) return fail(unsupported_type(ext));
    std::string id = ids::uuid_v4();
    std::erase(id, '-');
    // Made in the staging folder, as an import's files: a download cut short (a kill) leaves
    // nothing in the media folder, and the next start deletes what it finds there.
    if (auto d = store::prepare_import_staging(store); !d) return fail(std::move(d.error()));
    part.path = staging / (".download-" + id + ".part");
    part.fd = files::create_for_writing(part.path, 0600);
    if (part.fd < 0) {
      Error e = os_error(errno).context("creating " + part.path.string());
      // An empty path tells `PartFile` that there is nothing to remove, since this download
      // created no file.
      part.path.clear();
      return fail(std::move(e));
    }
    return {};
  };
  req.on_chunk = [&](std::string_view chunk) -> Status {
    total += chunk.size();
    // Checked before the write, so the chunk that crosses the limit never reaches the disk; a
    // total of exactly `kMaxMediaBytes` passes.
    if (total > kMaxMediaBytes) return fail(std::string(kTooLarge));
    if (int e = files::write_fd(part.fd, chunk, part.path)) return fail(os_error(e).context(writing(part.path)));
    return {};
  };
  auto sent = client.send_blocking(req);
  if (!sent) return fail(std::move(sent.error()));
  if (part.fd < 0) return fail("the server sent no answer head");
  // The data and then the folder entry are flushed before the caller's save names the file.
  if (int e = files::flush_fd(part.fd, part.path)) return fail(os_error(e).context(writing(part.path)));
  const int closed = ::close(part.fd);
  // Cleared before the result is checked, so the destructor cannot close the same number twice,
  // even when `close` failed.
  part.fd = -1;
  if (closed != 0) return fail(os_error(errno).context(writing(part.path)));

  std::string final_name = unique_media_file_name(raw_name, ext);
  if (int e = files::rename_file(part.path, staging / final_name))
    return fail(os_error(e).context("moving " + part.path.string()));
  // The part name no longer exists, so from here the failure paths remove `final_name` instead.
  part.keep = true;
  if (auto flushed = flush_new_media(staging, true); !flushed) {
    remove_staged_file(store, final_name);
    return fail(std::move(flushed.error()));
  }
  auto specs = checked_media_specs(staging, final_name, kind);
  if (!specs) {
    remove_staged_file(store, final_name);
    return fail(std::move(specs.error()));
  }
  return DownloadedMedia{std::move(final_name), std::move(card_name), kind, std::move(*specs)};
}

}  // namespace qb::import
