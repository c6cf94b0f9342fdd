#pragma once
// Files compiled into the executable (web pages, scripts, fonts), brotli-compressed; see
// cmake/embed.cmake for how a folder becomes a bundle.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qb::assets {

struct Entry {
  std::string_view path;  // "/index.html": the URL prefix, then the path inside the folder
  const unsigned char* data;
  std::size_t size;
  std::size_t raw_size;
};

struct Bundle {
  std::span<const Entry> entries;

  const Entry* find(std::string_view path) const;
  // The decompressed bytes of `path`, or nothing when the bundle lacks it.
  std::optional<std::string> read(std::string_view path) const;
};

std::string decompress(const Entry& e);
// A content type for a file name by its extension ("application/octet-stream" when unknown).
std::string_view content_type(std::string_view path);

}  // namespace qb::assets
