// The two media trees: files below a folder, read from disk at each request and streamed, with
// single byte ranges and conditional requests by modification time.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <ctime>

#include <fmt/format.h>

#include "server/context.hpp"
#include "server/routes.hpp"
#include "text/percent.hpp"
#include "text/text.hpp"

namespace qb::server {

namespace {

std::string_view content_type_for(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"png", "image/png"},        {"jpg", "image/jpeg"},    {"jpeg", "image/jpeg"},       {"gif", "image/gif"},
      {"webp", "image/webp"},      {"svg", "image/svg+xml"}, {"avif", "image/avif"},       {"bmp", "image/bmp"},
      {"ico", "image/x-icon"},     {"apng", "image/apng"},   {"mp3", "audio/mpeg"},        {"wav", "audio/wav"},
      {"ogg", "audio/ogg"},        {"oga", "audio/ogg"},     {"opus", "audio/opus"},       {"flac", "audio/flac"},
      {"m4a", "audio/mp4"},        {"aac", "audio/aac"},     {"caf", "audio/x-caf"},       {"weba", "audio/webm"},
      {"mp4", "video/mp4"},        {"m4v", "video/mp4"},     {"webm", "video/webm"},       {"mov", "video/quicktime"},
      {"mkv", "video/x-matroska"}, {"ogv", "video/ogg"},     {"json", "application/json"}, {"txt", "text/plain"},
      {"woff2", "font/woff2"},     {"ttf", "font/ttf"},      {"otf", "font/otf"},          {"woff", "font/woff"},
      {"html", "text/html"},       {"css", "text/css"},      {"js", "text/javascript"},
  };
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext = text::ascii_lower(name.substr(dot + 1));
  for (auto [e, t] : kTypes)
    if (e == ext) return t;
  return "application/octet-stream";
}

std::string http_date(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

std::optional<std::time_t> parse_http_date(std::string_view s) {
  std::tm tm{};
  std::string str(s);
  const char* end = strptime(str.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (!end || *end) return std::nullopt;
  return timegm(&tm);
}

// The path below the mount point as components; none when it must not be served. Splits on
// both separators and refuses "..", roots, NUL and ":" (drive prefixes) in any component.
std::optional<std::vector<std::string>> safe_components(std::string_view rest) {
  while (rest.starts_with('/')) rest.remove_prefix(1);
  std::string decoded = text::percent_decode(rest);
  if (!text::is_valid_utf8(decoded)) return std::nullopt;
  if (decoded.starts_with('/') || decoded.starts_with('\\')) return std::nullopt;
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= decoded.size()) {
    std::size_t sep = decoded.find_first_of("/\\", start);
    std::string_view comp =
        std::string_view(decoded).substr(start, sep == std::string::npos ? std::string::npos : sep - start);
    if (comp == "..") return std::nullopt;
    if (comp.find('\0') != std::string_view::npos || comp.find(':') != std::string_view::npos) return std::nullopt;
    if (!comp.empty() && comp != ".") parts.emplace_back(comp);
    if (sep == std::string::npos) break;
    start = sep + 1;
  }
  if (parts.empty()) return std::nullopt;
  return parts;
}

struct ByteRange {
  std::uint64_t first, last;
};

// A single "bytes=" range; none for a malformed or multiple-range header (answered 416).
std::optional<ByteRange> parse_range(std::string_view header, std::uint64_t size) {
  if (!header.starts_with("bytes=")) return std::nullopt;
  std::string_view spec = header.substr(6);
  while (!spec.empty() && spec.front() == ' ') spec.remove_prefix(1);
  while (!spec.empty() && spec.back() == ' ') spec.remove_suffix(1);
  if (spec.find(',') != std::string_view::npos) return std::nullopt;
  std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto num = [](std::string_view s) -> std::optional<std::uint64_t> {
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
  };
  std::string_view a = spec.substr(0, dash), b = spec.substr(dash + 1);
  ByteRange r{};
  if (a.empty()) {
    auto n = num(b);
    if (!n || *n == 0 || size == 0) return std::nullopt;
    r.first = *n >= size ? 0 : size - *n;
    r.last = size - 1;
  } else {
    auto first = num(a);
    if (!first) return std::nullopt;
    if (*first >= size) return std::nullopt;
    r.first = *first;
    if (b.empty()) {
      r.last = size - 1;
    } else {
      auto last = num(b);
      if (!last || *last < *first) return std::nullopt;
      r.last = std::min(*last, size - 1);
    }
  }
  return r;
}

// The file `parts` name below `root`, or -1 with errno set. A symbolic link on the way, or as the
// file itself, counts as absent (ELOOP or ENOTDIR).
int open_below(const std::filesystem::path& root, const std::vector<std::string>& parts) {
  int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (std::size_t i = 0; dir >= 0 && i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (last ? O_NONBLOCK | O_NOCTTY : O_DIRECTORY);
    int next = ::openat(dir, parts[i].c_str(), flags);
    const int saved = errno;
    ::close(dir);
    errno = saved;
    dir = next;
  }
  return dir;
}

}  // namespace

Reply serve_file_tree(const std::filesystem::path& root, std::string_view rest, const RequestFacts& req) {
  Reply r;
  if (req.method != "GET" && req.method != "HEAD") {
    r.status = 405;
    r.header("allow", "GET,HEAD");
    return r;
  }
  auto parts = safe_components(rest);
  if (!parts) {
    r.status = 404;
    return r;
  }
  std::filesystem::path file = root;
  for (const auto& p : *parts) file /= p;

  // Opened component by component without following links, so nothing the folder links to is
  // served; O_NONBLOCK so a FIFO or device placed there cannot hold the network thread, which
  // then finds it is no regular file.
  int fd = open_below(root, *parts);
  if (fd < 0) {
    r.status = (errno == ENOENT || errno == ENOTDIR || errno == EACCES || errno == ELOOP || errno == ENAMETOOLONG ||
                errno == ENXIO || errno == EISDIR)
                   ? 404
                   : 500;
    return r;
  }
  auto holder = std::shared_ptr<int>(new int(fd), [](int* p) {
    ::close(*p);
    delete p;
  });
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    r.status = 404;
    return r;
  }
  auto size = static_cast<std::uint64_t>(st.st_size);
  std::time_t mtime = st.st_mtim.tv_sec;

  // Card media share the API's origin: a served SVG or HTML file must not run script there.
  r.header("content-security-policy", "sandbox");
  r.header("x-content-type-options", "nosniff");
  r.header("accept-ranges", "bytes");
  r.header("last-modified", http_date(mtime));

  if (auto ius = req.headers->find("if-unmodified-since")) {
    if (auto t = parse_http_date(*ius); t && mtime > *t) {
      r.status = 412;
      return r;
    }
  }
  if (auto ims = req.headers->find("if-modified-since")) {
    if (auto t = parse_http_date(*ims); t && mtime <= *t) {
      r.status = 304;
      return r;
    }
  }

  r.header("content-type", std::string(content_type_for(file.filename().string())));
  if (auto range = req.headers->find("range")) {
    auto br = parse_range(*range, size);
    if (!br) {
      r.status = 416;
      r.header("content-range", fmt::format("bytes */{}", size));
      return r;
    }
    r.status = 206;
    r.header("content-range", fmt::format("bytes {}-{}/{}", br->first, br->last, size));
    r.file = FileSlice{holder, br->first, br->last - br->first + 1};
    return r;
  }
  r.file = FileSlice{holder, 0, size};
  return r;
}

}  // namespace qb::server
