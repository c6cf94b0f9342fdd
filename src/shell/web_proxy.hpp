#pragma once
// The web view's proxies: those the environment names, with the app's own loopback pages always
// fetched directly (left to the desktop's proxy resolver, an http_proxy without no_proxy would
// send http://127.0.0.1:<port>/media/… to the proxy).

typedef struct _WebKitWebContext WebKitWebContext;

namespace qb::shell {

void apply_web_view_proxy(WebKitWebContext* context);

}  // namespace qb::shell
