/*
 * Carries the proxies that net::web_view_proxy finds in the environment over to one WebKit
 * context. The outcome is one of three: settings left alone, proxies switched off, or a custom set
 * with its ignored hosts.
 */
#include "shell/web_proxy.hpp"

#include <webkit2/webkit2.h>

#include <cstdlib>
#include <vector>

#include "net/route.hpp"

namespace qb::shell {

void apply_web_view_proxy(WebKitWebContext* context) {
  auto proxy = net::web_view_proxy([](const char* name) -> const char* { return std::getenv(name); });
  // Nothing named: the desktop's own proxy settings, which keep loopback direct themselves.
  if (!proxy) return;
  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(context);
  // An answer that names no proxy differs from no answer: WebKit is told to connect directly.
  if (!proxy->fallback && !proxy->http && !proxy->https) {
    webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
    return;
  }
  // These pointers borrow the strings of proxy->ignore_hosts, so proxy must live until the
  // settings are built; the closing null marks the list's end.
  std::vector<const char*> ignore;
  for (const auto& host : proxy->ignore_hosts) ignore.push_back(host.c_str());
  ignore.push_back(nullptr);
  WebKitNetworkProxySettings* settings =
      webkit_network_proxy_settings_new(proxy->fallback ? proxy->fallback->c_str() : nullptr, ignore.data());
  if (proxy->http) webkit_network_proxy_settings_add_proxy_for_scheme(settings, "http", proxy->http->c_str());
  if (proxy->https) webkit_network_proxy_settings_add_proxy_for_scheme(settings, "https", proxy->https->c_str());
  webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
  webkit_network_proxy_settings_free(settings);
}

}  // namespace qb::shell
