/*
 * Finds embedded files by exact path and unpacks them with brotli on every read, keeping no
 * decompressed copy. Content types come from a separate table keyed by extension.
 */
#include "assets/assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace qb::assets {

const Entry* Bundle::find(std::string_view path) const {
  // An entry with null data is passed over as if absent.
  for (const auto& e : entries)
    if (e.data && e.path == path) return &e;
  return nullptr;
}

std::string decompress(const Entry& e) {
  std::string out(e.raw_size, '\0');
  std::size_t n = out.size();
  // The decoder takes n as the room available and sets it to the bytes written, so a raw_size
  // below the real size fails. Failure gives an empty string, which read() returns as a present
  // but empty file.
  if (BrotliDecoderDecompress(e.size, e.data, &n, reinterpret_cast<uint8_t*>(out.data())) !=
      BROTLI_DECODER_RESULT_SUCCESS)
    return {};
  out.resize(n);
  return out;
}

std::optional<std::string> Bundle::read(std::string_view path) const {
  const Entry* e = find(path);
  if (!e) return std::nullopt;
  return decompress(*e);
}

std::string_view content_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> types{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wav", "audio/wav"},
      {".mp3", "audio/mpeg"},
      {".webm", "video/webm"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  // The last dot counts, so "/app.min.js" looks up ".js"; matching is case-sensitive, and ".JS"
  // gets the default.
  auto dot = path.rfind('.');
  if (dot != std::string_view::npos) {
    auto ext = path.substr(dot);
    for (auto [e, t] : types)
      if (e == ext) return t;
  }
  return "application/octet-stream";
}

}  // namespace qb::assets
