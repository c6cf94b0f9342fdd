#include "engine/media_url.hpp"

#include <fmt/format.h>

#include <optional>

#include "url/url.hpp"

namespace qb::engine {

Result<std::string> media_url(std::string_view server_base, std::string_view file_name) {
  // Every play of a server names the same base: its parse is kept, per thread, as the text that
  // goes before the encoded name.
  struct Head {
    std::string base, text;
  };
  thread_local std::optional<Head> kept;
  if (!kept || kept->base != server_base) {
    auto url = qb::url::parse_url(server_base);
    if (!url) return fail(std::move(url.error()).context(fmt::format("bad server base {}", server_base)));
    if (url->opaque) return fail(fmt::format("server base {} cannot hold a path", server_base));
    url->pop_if_empty();
    url->push_segment("media");
    if (url->query || url->fragment) {  // they follow the name: nothing to keep
      url->push_segment(file_name);
      return url->href();
    }
    url->segments.emplace_back();  // the name's place: the head ends in "/media/"
    kept = Head{std::string(server_base), url->href()};
  }
  return kept->text + url::encode_segment(file_name);
}

}  // namespace qb::engine
