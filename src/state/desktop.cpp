#include "state/desktop.hpp"

#include "text/text.hpp"

namespace qb::state {

std::string settings_page_url(const std::optional<std::string>& tab) {
  std::string url = "index.html?window=settings";
  if (!tab) return url;
  // The tab goes into a query value: anything but unreserved characters is escaped so a tab
  // holding "&", "#" or "%" cannot change the address.
  static const char* hex = "0123456789ABCDEF";
  url += "&tab=";
  for (unsigned char c : *tab) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += hex[c >> 4];
      url += hex[c & 15];
    }
  }
  return url;
}

bool is_web_url(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  auto scheme = url.substr(0, colon);
  if (!text::ascii_iequals(scheme, "http") && !text::ascii_iequals(scheme, "https")) return false;
  auto rest = url.substr(colon + 1);
  return rest.size() > 2 && rest.substr(0, 2) == "//" && rest[2] != '/';
}

}  // namespace qb::state
